// The four windows on a fixture, drawn: a failed check paints its boxes light red and
// the walking figures show on the About window. Grabbed to PNGs when
// TARVOLEN_SCREENSHOT_DIR names a folder.

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>

#include "app/gui/grid.h"
#include "app/options/frm_about.h"
#include "app/options/frm_options.h"
#include "app/options/frm_options_api.h"
#include "app/options/frm_options_download.h"
#include "app/options/options_look.h"
#include "options_fixture.h"

namespace tarvolen::test {
namespace {

void keep(const QImage& shot, const char* name) {
    const QByteArray dir = qgetenv("TARVOLEN_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(shot.save(QDir(QString::fromLocal8Bit(dir)).filePath(name)));
    }
}

// A point of the box away from its text (right-aligned numbers, left-aligned texts).
QColor blank(QWidget* window, QLineEdit* box) {
    const QImage shot = window->grab().toImage();
    const int dx = box->alignment() & Qt::AlignRight ? -box->width() / 3 : box->width() / 3;
    return shot.pixelColor(box->mapTo(window, box->rect().center() + QPoint(dx, 0)));
}

TEST_F(OptionsWindowsTest, ScreenshotsOfTheFourWindows) {
    db->exec("update tbl_EventTypes set Countries=null, MarketTypes=null");
    db->exec(
        "update tbl_EventTypes set Countries='IE,GB', MarketTypes='PLACE,WIN' where Name='Horse Racing'");
    db->exec(
        "update tbl_EventTypes set Countries='81,228', MarketTypes='MATCH_ODDS,WINNER' where Name='Soccer'");
    core::options::StageCommittedScope(*db);

    auto* options = open<app::options::frm_Options>("frm_Options");
    options->txt_option(4)->setText("1999");
    options->btn_Options_Click(0);
    options->lstEvents()->setCurrentIndex(options->lstEvents()->gridModel()->index(0, 0));
    EXPECT_EQ(blank(options, options->txt_option(4)), app::options::kFailedBoxColour);
    keep(options->grab().toImage(), "frm_Options.png");

    auto* api = open<app::options::frm_Options_API>("frm_Options_API", "api_standard");
    api->Text2(3)->setText("0");
    api->Text2(5)->setText("25");
    api->btn_Search_Click(0);
    EXPECT_EQ(blank(api, api->Text2(5)), app::options::kFailedBoxColour);
    keep(api->grab().toImage(), "frm_Options_API.png");
    api->close();

    auto* download = open<app::options::frm_Options_Download>("frm_Options_Download", "Horse Racing");
    keep(download->grab().toImage(), "frm_Options_Download.png");
    download->close();

    FixedClock evenSecond(42);
    app::options::frm_About about(evenSecond);
    about.show();
    for (int i = 0; i < 60; ++i) about.Timer1_Timer();
    const QImage shot = about.grab().toImage();
    const QRect lead = about.img(0)->geometry();
    EXPECT_EQ(lead.top(), 8);
    // The figure's box shows its dark green where the sheet is transparent, or the figure.
    EXPECT_NE(shot.pixelColor(lead.topLeft()), QColor(176, 184, 27));
    keep(shot, "frm_About.png");
}

}  // namespace
}  // namespace tarvolen::test
