#include "app/gui/background_read.h"

#include <QMetaObject>
#include <QThreadPool>

#include "core/base/processors.h"
#include "core/db/connection.h"

namespace tarvolen::app::gui {

namespace {

// The reading connection's page cache: enough for the windows' reads, far below the application
// connection's.
constexpr int kReadCacheKiB = 32 * 1024;

}  // namespace

struct BackgroundRead::Shared {
    // GUI thread only.
    bool pending = false;
    unsigned generation = 0;  // bumped by forget()
    bool gone = false;        // the object is gone: what was posted is dropped
    // Under mutex.
    std::mutex mutex;
    std::condition_variable wake, idle;
    Task task;
    std::string file;
    unsigned taskGeneration = 0;
    bool running = false, stop = false;
    QObject* owner = nullptr;
};

BackgroundRead::BackgroundRead(QObject* owner, bool below)
    : below_(below), shared_(std::make_shared<Shared>()) {
    shared_->owner = owner;
}

BackgroundRead::~BackgroundRead() {
    bool reading = false;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        reading = shared_->running;
        shared_->task = nullptr;
    }
    shared_->gone = true;
    shared_->wake.notify_all();
    shared_->idle.notify_all();
    if (!thread_.joinable()) return;
    QThreadPool* pool = reading ? QThreadPool::globalInstance() : nullptr;
    if (!pool) {
        thread_.join();  // an idle thread ends at once
        return;
    }
    pool->start([thread = std::make_shared<std::thread>(std::move(thread_))] { thread->join(); });
}

void BackgroundRead::forget() {
    ++shared_->generation;
    shared_->pending = false;
}

bool BackgroundRead::busy() const {
    return shared_->pending;
}

void BackgroundRead::waitIdle() {
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [this] { return !shared_->running && !shared_->task; });
}

bool BackgroundRead::post(core::db::Connection& appDb, Task task) {
    Shared& s = *shared_;
    if (s.pending) return false;
    s.pending = true;
    {
        std::lock_guard lock(s.mutex);
        s.task = std::move(task);
        s.file = appDb.fileName();
        s.taskGeneration = s.generation;
    }
    if (!thread_.joinable())
        thread_ = std::thread([s = shared_, below = below_] {
            if (below) core::RunBelowOthers();
            loop(s);
        });
    s.wake.notify_one();
    return true;
}

void BackgroundRead::loop(const std::shared_ptr<Shared>& s) {
    std::unique_ptr<core::db::Connection> conn;
    std::string connFile;
    while (true) {
        Task task;
        std::string file;
        unsigned generation = 0;
        {
            std::unique_lock lock(s->mutex);
            s->wake.wait(lock, [&] { return s->stop || s->task; });
            if (s->stop) return;
            task = std::move(s->task);
            s->task = nullptr;
            file = s->file;
            generation = s->taskGeneration;
            s->running = true;
        }
        std::exception_ptr openError;
        try {
            if (!conn || connFile != file) {
                conn.reset();
                conn = core::db::Connection::open(file, {.cacheSizeKiB = kReadCacheKiB, .oneThread = true});
                connFile = file;
            }
        } catch (...) {
            conn.reset();
            openError = std::current_exception();
        }
        std::function<void()> deliver = task(conn.get(), openError);
        task = nullptr;
        {
            std::lock_guard lock(s->mutex);
            // Runs on the owner's thread; only the latest generation applies. Posted under the
            // lock, and only while the object lives: the owner outlives it.
            if (!s->stop)
                QMetaObject::invokeMethod(
                    s->owner,
                    [s, generation, deliver = std::move(deliver)] {
                        if (s->gone || generation != s->generation) return;
                        s->pending = false;
                        deliver();
                    },
                    Qt::QueuedConnection);
            s->running = false;
        }
        // What an object that is gone no longer takes goes here, on this thread.
        deliver = nullptr;
        s->idle.notify_all();
    }
}

}  // namespace tarvolen::app::gui
