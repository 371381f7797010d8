// Pictures of the main window for a person to look at: written only when
// TARVOLEN_SCREENSHOT_DIR names a folder (run under Xvfb with QT_QPA_PLATFORM=xcb for a real
// screen, or offscreen).
#include <QDir>
#include <QPixmap>
#include <QScreen>

#include "main_window_fixture.h"

namespace tarvolen::test {
namespace {

TEST_F(MainWindowTest, Screenshots) {
    const QString folder = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "TARVOLEN_SCREENSHOT_DIR not set";
    addMarket("2030-03-14 13:30:00", "Ascot");
    addMarket("2030-03-14 14:05:00", "Kempton");
    addMarket("2030-03-15 15:10:00", "Leopardstown");
    auto* w = open();
    w->activateWindow();
    // Without a window manager a maximised window keeps its normal size: fill the screen.
    w->setGeometry(w->screen()->geometry());
    QApplication::processEvents();
    w->grab().save(QDir(folder).filePath("main_window.png"));
    const QSize small(800, 600);
    w->showNormal();
    w->resize(small);
    QApplication::processEvents();
    w->grab().save(QDir(folder).filePath("main_window_small.png"));
}

}  // namespace
}  // namespace tarvolen::test
