#pragma once
// What the analysis windows share: the hourglass while a command works, the timers whose
// interval 0 or less means stopped, and the error trap of a window's handlers.

#include <QGuiApplication>
#include <QString>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "app/gui/window_helpers.h"
#include "core/base/log.h"

namespace tarvolen::app::records {

using WaitCursor = gui::BusyCursor;

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Starts the timer at `ms`, or stops it when `ms` is 0 or less.
inline void SetTimer(QTimer* t, int64_t ms) {
    if (ms > 0)
        t->start(int(std::min<int64_t>(ms, INT32_MAX)));
    else
        t->stop();
}
// Sets the interval without starting a stopped timer (a profile applied to an open window).
inline void SetTimerInterval(QTimer* t, int64_t ms) {
    if (ms <= 0) {
        t->stop();
        return;
    }
    t->setInterval(int(std::min<int64_t>(ms, INT32_MAX)));
}

// Runs a handler's step. With error trapping on, a failure is logged as "ERROR: (<window>)
// <what>: <reason>" and the handler goes on; with it off the failure propagates.
inline bool Trapped(const char* window, const char* what, const std::function<void()>& step) {
    return gui::TrappedStep(window, what, step);
}

}  // namespace tarvolen::app::records
