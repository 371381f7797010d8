// The window registry: single and keyed windows, arguments and retargeting, the
// one log line for a window nobody registered, and the hooks that reach only an
// open window.

#include "app/gui/window_registry.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <string>
#include <vector>

#include "app/gui/window_helpers.h"
#include "core/base/log.h"
#include "support/qt/stand_in_window.h"

namespace tarvolen::test {
namespace {

using app::gui::OpenArgs;
using app::gui::WindowRegistry;

void closeAndUnload(QWidget* w) {
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class WindowRegistryTest : public ::testing::Test {
  protected:
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName().startsWith("frm_")) w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    WindowRegistry registry;
};

TEST_F(WindowRegistryTest, KeyedWindowOpensOneInstancePerKey) {
    const QString editor = "frm_StrategiesCfg";
    int made = 0;
    RegisterStandIn(registry, editor, &made, WindowRegistry::Instances::PerKey);
    auto args = [](const QString& key, const QString& text = {}) {
        OpenArgs a;
        a.key = key;
        a.strategyId = key.toLongLong();
        a.text = text;
        return a;
    };

    QWidget* five = registry.open(editor, args("5"));
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->objectName(), editor);
    EXPECT_TRUE(five->isVisible());
    EXPECT_EQ(StandIn(five)->args.strategyId, 5);
    EXPECT_EQ(registry.open(editor, args("5")), five);  // the open editor comes back
    QWidget* seven = registry.open(editor, args("7"));
    EXPECT_NE(seven, five);
    EXPECT_EQ(made, 2);

    // Strategies not stored yet have no key: each open is a new editor, findable once keyed.
    QWidget* fresh1 = registry.open(editor, args("", "<strategy a/>"));
    QWidget* fresh2 = registry.open(editor, args("", "<strategy b/>"));
    EXPECT_NE(fresh1, fresh2);
    EXPECT_EQ(StandIn(fresh2)->args.text, "<strategy b/>");
    EXPECT_EQ(registry.find(editor, ""), nullptr);
    registry.setKey(fresh1, "9");
    EXPECT_EQ(registry.open(editor, args("9")), fresh1);
    EXPECT_EQ(made, 4);
    EXPECT_EQ(registry.openInstances(editor), (QList<QWidget*>{five, seven, fresh1, fresh2}));

    // Closing unloads the editor; the next open of its strategy makes a new one.
    QPointer<QWidget> gone = five;
    closeAndUnload(five);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(registry.find(editor, "5"), nullptr);
    EXPECT_NE(registry.open(editor, args("5")), nullptr);
    EXPECT_EQ(made, 5);
    EXPECT_EQ(registry.openInstances(editor).size(), 4);
}

TEST_F(WindowRegistryTest, SingleWindowIsRaisedAndRetargetedBySecondOpen) {
    int made = 0;
    RegisterStandIn(registry, "frm_Bets", &made);
    OpenArgs trade11;
    trade11.tradeId = 11;
    QWidget* w = registry.open("frm_Bets", trade11);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(StandIn(w)->args.tradeId, 11);
    EXPECT_TRUE(StandIn(w)->calls.isEmpty());  // a new window takes its arguments from the factory

    w->showMinimized();
    OpenArgs trade12;
    trade12.tradeId = 12;
    EXPECT_EQ(registry.open("frm_Bets", trade12), w);
    EXPECT_EQ(StandIn(w)->args.tradeId, 12);
    EXPECT_FALSE(w->isMinimized());
    // Without arguments (the tray, a View menu) the open window is only brought back.
    EXPECT_EQ(registry.open("frm_Bets"), w);
    EXPECT_EQ(registry.get("frm_Bets"), w);
    EXPECT_EQ(StandIn(w)->calls, QStringList{"retarget"});
    EXPECT_EQ(made, 1);
    EXPECT_EQ(registry.find("frm_Bets"), w);
}

TEST_F(WindowRegistryTest, UnregisteredNameWritesOneLogLineAndOpensNothing) {
    std::vector<std::string> lines;
    const int sink = core::addLogSink([&](const core::LogEvent& e) { lines.emplace_back(e.text); });
    EXPECT_FALSE(registry.isRegistered("frm_Trades"));
    EXPECT_EQ(registry.open("frm_Trades"), nullptr);
    EXPECT_EQ(registry.get("frm_Trades"), nullptr);
    EXPECT_EQ(registry.open("frm_Trades", OpenArgs{}), nullptr);
    EXPECT_EQ(registry.find("frm_Trades"), nullptr);  // looking is not asking: no line
    EXPECT_EQ(registry.open("frm_Statistic"), nullptr);
    core::removeLogSink(sink);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"The window frm_Trades is not available in this program.",
                                        "The window frm_Statistic is not available in this program."}));
    EXPECT_FALSE(app::gui::IsFormLoaded("frm_Trades"));

    RegisterStandIn(registry, "frm_Trades");
    EXPECT_TRUE(registry.isRegistered("frm_Trades"));
    QWidget* w = registry.open("frm_Trades");
    ASSERT_NE(w, nullptr);
    // Forgetting the factory (a test swapping stand-ins) leaves the open window findable.
    registry.unregisterWindow("frm_Trades");
    EXPECT_FALSE(registry.isRegistered("frm_Trades"));
    EXPECT_EQ(registry.find("frm_Trades"), w);
}

TEST_F(WindowRegistryTest, HooksReachOnlyTheOpenWindowThatOwnsThem) {
    int made = 0;
    RegisterStandIn(registry, "frm_Main", &made);
    RegisterStandIn(registry, "frm_Monitor", &made);
    registry.registerWindow("frm_Ladder", [](const OpenArgs&) { return new QWidget; });  // owns no hook
    auto allHooks = [&] {
        registry.reloadMainWindow(true);
        registry.reloadMainStrategies();
        registry.refreshMainWindow();
        registry.reloadMainHotButtons(1);
        registry.showMonitorServiceState(true);
        registry.applyRefreshTimers();
    };
    allHooks();
    EXPECT_EQ(made, 0);  // a hook never opens a window

    QWidget* main = registry.open("frm_Main");
    QWidget* monitor = registry.open("frm_Monitor");
    registry.open("frm_Ladder");
    allHooks();
    EXPECT_EQ(StandIn(main)->calls,
              (QStringList{"reload after reset", "strategies", "refresh", "hot buttons 1", "timers"}));
    EXPECT_EQ(StandIn(monitor)->calls, (QStringList{"running", "timers"}));

    closeAndUnload(main);
    StandIn(monitor)->calls.clear();
    allHooks();
    EXPECT_EQ(StandIn(monitor)->calls, (QStringList{"running", "timers"}));
    EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

// A rebuild unloads the open window and opens a fresh one; with none open it opens nothing.
TEST(WindowRegistryReload, UnloadsTheOpenWindowAndOpensItAfresh) {
    app::gui::WindowRegistry registry;
    int made = 0;
    RegisterStandIn(registry, "frm_Main", &made);
    EXPECT_EQ(registry.reload("frm_Main"), nullptr);
    EXPECT_EQ(made, 0);
    QPointer<QWidget> first = registry.open("frm_Main");
    QWidget* second = registry.reload("frm_Main");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    EXPECT_EQ(made, 2);
    EXPECT_EQ(registry.find("frm_Main"), second);
    EXPECT_TRUE(second->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    second->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tarvolen::test
