#include "core/db/checkpointer.h"

#include <sqlite3.h>

#include "core/db/connection.h"

namespace tarvolen::core::db {

Checkpointer::Checkpointer(const std::string& databaseFile)
    : conn_(Connection::open(databaseFile)), thread_([this] { run(); }) {}

Checkpointer::~Checkpointer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Checkpointer::request() noexcept {
    {
        std::lock_guard lock(mutex_);
        asked_ = true;
    }
    wake_.notify_one();
}

uint64_t Checkpointer::checkpoints() const {
    std::lock_guard lock(mutex_);
    return done_;
}

void Checkpointer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return asked_ || stopping_; });
        if (!asked_) return;
        asked_ = false;
        lock.unlock();
        // A failed checkpoint (the file busy, a disk error) leaves the log as it is for the next one.
        sqlite3_wal_checkpoint_v2(conn_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        ++done_;
    }
}

}  // namespace tarvolen::core::db
