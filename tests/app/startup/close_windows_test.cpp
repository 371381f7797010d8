// The shut-down's closing of the other windows when closing one window takes others with it (the
// main window its menus, which are top-level widgets of their own).
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "app/startup/frm_log.h"
#include "app/startup/startup_host.h"
#include "core/base/log.h"
#include "support/temp_dir.h"

namespace tarvolen::app::startup {
namespace {

// A window that unloads at once when closed, taking its menus with it.
class WindowWithMenus final : public QWidget {
  public:
    WindowWithMenus() {
        setObjectName("frm_Main");
        for (int i = 0; i < 20; ++i) menus_ << new QMenu(this);
    }
    QList<QPointer<QMenu>> menus() const {
        QList<QPointer<QMenu>> list;
        for (QMenu* m : menus_) list << m;
        return list;
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        for (QMenu* m : menus_) delete m;
        menus_.clear();
    }

  private:
    QList<QMenu*> menus_;
};

TEST(ShutdownWindows, WindowsTakenAlongByAnotherAreNotTouchedAgain) {
    test::TempDir dir{"tarvolen-close-windows"};
    core::OpenLog(dir.path() / "LogTarvolen.txt");
    {
        frm_Log status;
        AppStartup host(&status);
        auto* main = new WindowWithMenus;
        const auto menus = main->menus();
        QWidget other;
        other.setObjectName("frm_Statistic");
        main->show();
        other.show();

        host.closeOtherWindows();
        for (const auto& m : menus) EXPECT_TRUE(m.isNull());
        EXPECT_FALSE(main->isVisible());
        EXPECT_FALSE(other.isVisible());
        delete main;
    }
    core::closeLog();
}

}  // namespace
}  // namespace tarvolen::app::startup
