#pragma once
// How the window thread waits for the database's write lock. Another program
// (a user's script, a backup, a spreadsheet's link) may hold that lock for as
// long as it likes; the windows must go on meanwhile. Once start-up is over:
// - work started by a timer waits at most kTimerWriteWait and then skips its
//   turn (the next tick tries again);
// - these bounds count only while another program holds the lock: behind the
//   program's own writers a write waits its turn, unless the one holding the
//   lock has held it for kTimerOwnWriteWait (a long write of the program's own):
//   a timer's work then skips its turn too, so that the windows (and the
//   service's clocks, which say so in the main window's title) go on meanwhile;
// - a user's command waits at most kCommandWriteWait, with the wait cursor,
//   then fails with "The database is busy ..." (core::db::DbBusy), which the
//   window's error trap reports, keeping what was typed.
// Long waits of every connection are written to the log by the database layer.

#include <QApplication>
#include <QStringList>
#include <chrono>
#include <exception>

class QWidget;

namespace tarvolen::app::gui {

inline constexpr std::chrono::milliseconds kTimerWriteWait{100};
inline constexpr std::chrono::milliseconds kTimerOwnWriteWait{1000};
inline constexpr std::chrono::milliseconds kCommandWriteWait{5000};

// The program's application object: gives each event the window thread
// handles the bound that fits it (a timer's or a user's).
class Application final : public QApplication {
  public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// On: the window thread's waits are bounded as above (after start-up). Off:
// they wait without limit again (start-up and shut-down, which must finish).
void BoundWindowThreadWaits(bool on);

// While one lives, the windows closed on the window thread are the program's doing, not the
// user's (the shut-down closing them): their close events keep the bound of what closes them.
class ProgramClosesWindows {
  public:
    ProgramClosesWindows();
    ~ProgramClosesWindows();
    ProgramClosesWindows(const ProgramClosesWindows&) = delete;
    ProgramClosesWindows& operator=(const ProgramClosesWindows&) = delete;
    // The windows whose layouts were not saved (NoteLayoutNotSaved), in the order noted.
    QStringList notSaved() const;
};

// For a window's unload trap: when the program is closing the windows (ProgramClosesWindows)
// and `e` says another program holds the database's write lock, notes that `window`'s layout
// was not saved and returns true; the window then writes nothing to the log itself (an error's
// advice to try again is no use while the program ends): whoever closes the windows says once
// which layouts were not saved, and why. Else false: the window reports `e` as it would.
bool NoteLayoutNotSaved(const std::exception& e, const QString& window);

// For an error trap that shows nothing itself: when `e` is a user's command
// that found the database busy, says so in a box over `owner` (the active
// window when null) and returns true. A timer's busy turn is not shown.
bool TellDatabaseBusy(const std::exception& e, QWidget* owner = nullptr);

}  // namespace tarvolen::app::gui
