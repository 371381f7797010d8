#include "app/gui/background_read.h"

#include <QMetaObject>

#include "core/db/connection.h"

namespace tarvolen::app::gui {

namespace {

// The reading connection's page cache: enough for the windows' reads, far below the application
// connection's.
constexpr int kReadCacheKiB = 32 * 1024;

}  // namespace

BackgroundRead::BackgroundRead(QObject* owner) : owner_(owner) {}

BackgroundRead::~BackgroundRead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void BackgroundRead::forget() {
    ++generation_;
    pending_ = false;
}

void BackgroundRead::waitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !running_ && !task_; });
}

bool BackgroundRead::post(core::db::Connection& appDb, Task task) {
    if (pending_) return false;
    pending_ = true;
    {
        std::lock_guard lock(mutex_);
        task_ = std::move(task);
        file_ = appDb.fileName();
        taskGeneration_ = generation_;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
    wake_.notify_one();
    return true;
}

void BackgroundRead::loop() {
    std::unique_ptr<core::db::Connection> conn;
    std::string connFile;
    while (true) {
        Task task;
        std::string file;
        unsigned generation = 0;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || task_; });
            if (stop_) return;
            task = std::move(task_);
            task_ = nullptr;
            file = file_;
            generation = taskGeneration_;
            running_ = true;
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
        // Runs on the owner's thread (dropped with the owner); only the latest generation applies.
        QMetaObject::invokeMethod(
            owner_,
            [this, generation, deliver = std::move(deliver)] {
                if (generation != generation_) return;
                pending_ = false;
                deliver();
            },
            Qt::QueuedConnection);
        {
            std::lock_guard lock(mutex_);
            running_ = false;
        }
        idle_.notify_all();
    }
}

}  // namespace tarvolen::app::gui
