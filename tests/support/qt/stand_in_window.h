#pragma once
// A stand-in for a registered window: records how it was opened and which of the
// program's window hooks reached it.

#include <QStringList>
#include <QWidget>

#include "app/gui/window_registry.h"

namespace tarvolen::test {

class StandInWindow final : public QWidget, public app::gui::RegisteredWindow {
  public:
    explicit StandInWindow(const app::gui::OpenArgs& args) : args(args) {}
    void retarget(const app::gui::OpenArgs& a) override {
        args = a;
        calls << "retarget";
    }
    void prepareToShow() override { calls << "prepare"; }
    void reloadMainWindow(bool afterReset) override {
        calls << (afterReset ? "reload after reset" : "reload");
    }
    void reloadMainStrategies() override { calls << "strategies"; }
    void refreshMainWindow() override { calls << "refresh"; }
    void reloadMainHotButtons(int pressedButton) override {
        calls << QString("hot buttons %1").arg(pressedButton);
    }
    void showMonitorServiceState(bool running) override { calls << (running ? "running" : "stopped"); }
    void applyRefreshTimers() override { calls << "timers"; }
    QString shownDay() const override { return day; }
    void showDay(const QString& d) override { calls << "day " + d; }

    app::gui::OpenArgs args;  // as the last open handed them on
    QStringList calls;
    QString day;  // what shownDay answers
};

// Registers `name` with a factory of stand-ins; `made` counts the windows it made.
inline void RegisterStandIn(
    app::gui::WindowRegistry& registry, const QString& name, int* made = nullptr,
    app::gui::WindowRegistry::Instances instances = app::gui::WindowRegistry::Instances::Single) {
    registry.registerWindow(
        name,
        [made](const app::gui::OpenArgs& args) -> QWidget* {
            if (made) ++*made;
            return new StandInWindow(args);
        },
        instances);
}

inline StandInWindow* StandIn(QWidget* w) {
    return dynamic_cast<StandInWindow*>(w);
}

}  // namespace tarvolen::test
