#pragma once
// A window's periodic read on a thread of its own, so that a timer tick on the GUI thread only
// starts it and later applies what it read. The read runs on a connection of its own to the
// application database (opened on that thread at its first read; it sees committed snapshots, as
// every reader does), one read at a time: a tick while a read is in flight or its result still
// waits to be applied starts none. The result comes back to the GUI thread as a queued call on the
// owner. A read's failure reaches the GUI thread as the same exception, thrown where the result
// would have been applied. forget() drops what is in flight (a search that reads at once makes a
// slower tick's result stale); an owner that is gone gets nothing, and never waits for a read in
// flight: the read ends on its own, on its thread.

#include <QObject>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::app::gui {

// Lives as long as its owner (a member of it).
class BackgroundRead final {
  public:
    // With `below`, the reading thread runs below the process's other threads (a long read that
    // can wait for the window thread and the trading: RunBelowOthers).
    explicit BackgroundRead(QObject* owner, bool below = false);
    // A read in flight is not waited for: its result is dropped, and its thread is joined on a pool
    // thread once it ends (a read asked to stop ends soon, but one running below a busy machine's
    // other threads may wait a while for a processor to notice).
    ~BackgroundRead();
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    // Starts `read` on the reading thread, with a connection to the database file of `appDb`,
    // unless a read is in flight or waits to be applied (false then). `apply` gets the result on
    // the GUI thread; `failed` gets the read's exception there (it may rethrow it).
    template <class T>
    bool start(core::db::Connection& appDb, std::function<T(core::db::Connection&)> read,
               std::function<void(T&)> apply, std::function<void(std::exception_ptr)> failed) {
        return post(appDb,
                    [read = std::move(read), apply = std::move(apply), failed = std::move(failed)](
                        core::db::Connection* c, std::exception_ptr openError) -> std::function<void()> {
                        try {
                            if (openError) std::rethrow_exception(openError);
                            auto result = std::make_shared<T>(read(*c));
                            return [apply, result] { apply(*result); };
                        } catch (...) {
                            return [failed, e = std::current_exception()] { failed(e); };
                        }
                    });
    }

    // What is in flight is dropped when it arrives; a new read may start at once.
    void forget();
    // Whether a read is in flight or its result waits to be applied.
    bool busy() const;
    // Returns once no read runs on the reading thread (its result may still wait in the GUI
    // thread's event queue): for tests and benchmarks.
    void waitIdle();

  private:
    // Runs on the reading thread (with the connection, or the failure to open it) and gives what
    // the GUI thread is to run.
    using Task = std::function<std::function<void()>(core::db::Connection*, std::exception_ptr)>;
    bool post(core::db::Connection& appDb, Task task);
    // What the reading thread shares with the object: the thread keeps it past the object's end.
    struct Shared;
    static void loop(const std::shared_ptr<Shared>& s);

    bool below_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace tarvolen::app::gui
