// The About window: the version, the route by the second it opens at, the refresh
// pause lifted on closing, and the link through the desktop's opener.

#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/options/frm_about.h"
#include "options_fixture.h"

namespace tarvolen::test {
namespace {

using app::options::frm_About;

class UrlOpener final : public QObject {
    Q_OBJECT
  public slots:
    void open(const QUrl& url) { opened << url.toString(); }

  public:
    QStringList opened;
};

TEST_F(OptionsWindowsTest, AboutWalksAlongTheTopAtAnEvenSecondAndClosingLiftsThePause) {
    core::startup::Global().GuiRefreshPaused = true;  // as the main window's About item sets it
    FixedClock even(42);
    auto* w = new frm_About(even);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    EXPECT_EQ(w->windowTitle(), "About Tarvolen");
    EXPECT_EQ(w->findChild<QLabel*>("Label1_1")->text(), "Version " TARVOLEN_VERSION);
    EXPECT_EQ(w->Timer1()->interval(), 100);
    EXPECT_TRUE(w->Timer1()->isActive());
    EXPECT_FALSE(w->img(0)->isVisible());
    w->Timer1_Timer();
    EXPECT_TRUE(w->img(0)->isVisible());
    EXPECT_EQ(w->img(0)->geometry(), QRect(-78, 8, 16, 7));
    EXPECT_EQ(w->img(6)->geometry().top(), 8);
    EXPECT_TRUE(core::startup::Global().GuiRefreshPaused);
    w->close();
    EXPECT_FALSE(core::startup::Global().GuiRefreshPaused);

    FixedClock odd(43);
    frm_About bottom(odd);
    bottom.Timer1_Timer();
    EXPECT_EQ(bottom.img(0)->geometry().top(), 193);
}

TEST_F(OptionsWindowsTest, AboutLinkReachesTheDesktopOpenerOnce) {
    UrlOpener opener;
    QDesktopServices::setUrlHandler("https", &opener, "open");
    frm_About w;
    w.show();
    auto* link = w.findChild<QLabel*>("Label2");
    QTest::mouseClick(link, Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("https");
    EXPECT_EQ(opener.opened, QStringList{app::options::kMakerPage});
}

}  // namespace
}  // namespace tarvolen::test

#include "about_window_test.moc"
