/*
 * Application::notify gives each event dispatched on the window thread a wait bound. Timer events
 * get the short tick limit and user input gets the command limit, held in a local for the whole
 * dispatch. A DbBusy that escapes a handler is logged, reported and treated as handled.
 * ProgramClosesWindows is a counted guard; while any exists, close events are not user input, and
 * unsaved layouts are collected in gNotSaved. BoundWindowThreadWaits switches all of this on or
 * off and installs the wait-cursor notice.
 */
#include "app/gui/database_waits.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <optional>
#include <string>

#include "core/base/log.h"
#include "core/db/connection.h"

namespace tarvolen::app::gui {

namespace {

bool gBounded = false;   // window thread only
int gProgramCloses = 0;  // ProgramClosesWindows alive
QStringList gNotSaved;   // windows whose layouts were not saved while the program closed them

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            return true;
        case QEvent::Close:
            // A Close counts as user input only while no ProgramClosesWindows exists; during a
            // program-driven close it keeps the bound already in force.
            return gProgramCloses == 0;
        default:
            return false;
    }
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    if (!gBounded) return QApplication::notify(receiver, event);
    // The limit object lives until notify returns, so it covers the handler and anything it runs,
    // including a nested dialog loop. An event of any other type gets no new limit.
    std::optional<core::db::WaitLimit> bound;
    if (event->type() == QEvent::Timer)
        bound.emplace(kTimerWriteWait, core::db::WaitLimit::Kind::Tick, kTimerOwnWriteWait);
    else if (isUserInput(event->type()))  // also inside a timer's work that opened a dialog
        bound.emplace(kCommandWriteWait, core::db::WaitLimit::Kind::Command);
    try {
        return QApplication::notify(receiver, event);
    } catch (const core::db::DbBusy& e) {
        // A handler without an error trap of its own: its work is not done, the program goes on.
        core::WriteLog(std::string("ERROR: ") + e.what());
        TellDatabaseBusy(e);
        // Returning true marks the event as handled.
        return true;
    }
}

ProgramClosesWindows::ProgramClosesWindows() {
    // With nested guards, only the first one created clears the list, and only the last one
    // destroyed clears it again.
    if (gProgramCloses++ == 0) gNotSaved.clear();
}

ProgramClosesWindows::~ProgramClosesWindows() {
    if (--gProgramCloses == 0) gNotSaved.clear();
}

QStringList ProgramClosesWindows::notSaved() const {
    return gNotSaved;
}

bool NoteLayoutNotSaved(const std::exception& e, const QString& window) {
    // Only a DbBusy during a program close is noted. Each window appears once, in the order first
    // noted.
    if (gProgramCloses == 0 || !dynamic_cast<const core::db::DbBusy*>(&e)) return false;
    if (!gNotSaved.contains(window)) gNotSaved << window;
    return true;
}

void BoundWindowThreadWaits(bool on) {
    gBounded = on;
    core::db::WaitLimit::setThreadDefault(on ? std::optional(kCommandWriteWait) : std::nullopt);
    if (!on) {
        core::db::WaitLimit::setThreadNotice(nullptr);
        return;
    }
    // Override cursors stack in Qt, so each waiting-true notice must be matched by a waiting-false
    // notice.
    core::db::WaitLimit::setThreadNotice([](bool waiting) {
        if (waiting)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}

bool TellDatabaseBusy(const std::exception& e, QWidget* owner) {
    const auto* busy = dynamic_cast<const core::db::DbBusy*>(&e);
    // A busy error raised during a timer tick is not shown and returns false, as does any other
    // exception.
    if (!busy || busy->duringTick()) return false;
    QMessageBox::warning(owner ? owner : QApplication::activeWindow(), "Tarvolen",
                         QString::fromUtf8(e.what()));
    return true;
}

}  // namespace tarvolen::app::gui
