#include "app/service/clock_timer.h"

#include <QTimer>

namespace tarvolen::app::service {

void QtClockTimer::setEnabled(bool on) {
    enabled_ = on;
    apply();
}

void QtClockTimer::setInterval(int ms) {
    interval_ = ms;
    apply();
}

void QtClockTimer::apply() {
    if (enabled_ && interval_ > 0) {
        t_->setInterval(interval_);
        if (!t_->isActive()) t_->start();
    } else {
        t_->stop();
    }
}

}  // namespace tarvolen::app::service
