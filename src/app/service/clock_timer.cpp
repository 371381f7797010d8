#include "app/service/clock_timer.h"

#include <QTimer>

namespace tarvolen::app::service {

// Enabling a timer that runs leaves it running: the main clock enables the trigger clock at every
// tick, and a restart each time would keep an interval longer than the main clock's from ever
// coming round.
void QtClockTimer::setEnabled(bool on) {
    enabled_ = on;
    if (!on || interval_ <= 0) {
        t_->stop();
    } else if (!t_->isActive()) {
        t_->start(interval_);
    }
}

// A new interval counts from now (a running QTimer restarts with it): a clock paces itself by
// setting its next interval at the end of its tick.
void QtClockTimer::setInterval(int ms) {
    interval_ = ms;
    if (interval_ <= 0) {
        t_->stop();
    } else if (enabled_) {
        t_->start(interval_);
    } else {
        t_->setInterval(interval_);
    }
}

}  // namespace tarvolen::app::service
