/*
 * Turns log write failures into a message box. The constructor registers a log sink that reacts
 * only to events carrying a write error, and the destructor removes it. The shared State holds the
 * show function and a re-entrancy flag. The sink reaches State through a weak pointer, calling
 * present directly on the GUI thread or queuing it to the application object from any other
 * thread.
 */
#include "app/startup/log_error_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <string>

#include "core/base/log.h"

namespace tarvolen::app::startup {

struct LogErrorBox::State {
    ShowFn show;
    bool showing = false;  // touched on the GUI thread only

    void present(const QString& description) {
        // A modal box runs a nested event loop in which queued failures can arrive; the flag drops
        // them instead of opening a second box.
        if (showing) return;
        showing = true;
        show(description);
        showing = false;
    }
};

LogErrorBox::LogErrorBox(ShowFn show) : state_(std::make_shared<State>()) {
    state_->show = show ? std::move(show) : [](const QString& description) {
        QMessageBox::critical(nullptr, "Tarvolen", description);
    };
    // Queued calls hold only this weak pointer, so one delivered after the LogErrorBox is
    // destroyed finds nothing and does nothing.
    std::weak_ptr<State> weak = state_;
    sinkId_ = core::addLogSink([weak](const core::LogEvent& e) {
        if (e.writeError.empty() || !qApp) return;
        const QString description =
            QString::fromUtf8(e.writeError.data(), static_cast<int>(e.writeError.size()));
        if (QThread::currentThread() == qApp->thread()) {
            if (auto state = weak.lock()) state->present(description);
            return;
        }
        QMetaObject::invokeMethod(
            qApp,
            [weak, description] {
                if (auto state = weak.lock()) state->present(description);
            },
            Qt::QueuedConnection);
    });
}

LogErrorBox::~LogErrorBox() {
    core::removeLogSink(sinkId_);
}

}  // namespace tarvolen::app::startup
