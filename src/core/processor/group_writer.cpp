#include "core/processor/group_writer.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <semaphore>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/db/connection.h"

namespace tarvolen::core::processor {

namespace {

struct Item {
    const std::function<void(db::Connection&)>* work = nullptr;
    std::exception_ptr error;
    // A caller waits on `done`; a posted item owns its work and is told through `then`.
    std::binary_semaphore done{0};
    std::function<void(db::Connection&)> owned;
    std::function<void(std::exception_ptr)> then;
    bool posted = false;
};

// The writers by database file.
std::shared_mutex gWritersMutex;
std::map<std::string, JobWriter*, std::less<>>& writers() {
    static std::map<std::string, JobWriter*, std::less<>> map;
    return map;
}

void runAlone(db::Connection& db, Item& item) {
    try {
        db::Transaction tx(db);
        (*item.work)(db);
        tx.commit();
    } catch (...) {
        item.error = std::current_exception();
    }
}

// Writes a batch in one transaction. Should one piece fail, the transaction is
// undone and each piece written in one of its own, so a failure costs only the
// failing piece (the pieces read before they write: running one again after an
// undo gives the same result).
void runBatch(db::Connection& db, std::vector<Item*>& batch) {
    if (batch.size() == 1) {
        runAlone(db, *batch.front());
        return;
    }
    try {
        db::Transaction tx(db);
        for (Item* item : batch) (*item->work)(db);
        tx.commit();
        return;
    } catch (...) {
        // Undone (the transaction's destructor rolled it back): once more, one by one.
    }
    for (Item* item : batch) runAlone(db, *item);
}

}  // namespace

struct JobWriter::Impl {
    std::unique_ptr<db::Connection> conn;
    std::string file;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Item*> pending;
    bool stopping = false;
    std::atomic<long long> commits{0};
    std::thread thread;

    void main() {
        pthread_setname_np(pthread_self(), "job writer");
        std::vector<Item*> batch;
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return stopping || !pending.empty(); });
            if (pending.empty()) break;  // stopping, and everything written
            batch.swap(pending);
            lock.unlock();
            runBatch(*conn, batch);
            ++commits;
            // The hand-overs of jobs the batch queued ran with its commit; now the callers go on.
            for (Item* item : batch) {
                if (!item->posted) {
                    item->done.release();
                    continue;
                }
                try {
                    item->then(item->error);
                } catch (...) {
                    // What is told after the commit cannot undo it.
                }
                delete item;
            }
            batch.clear();
            lock.lock();
        }
    }
};

JobWriter::JobWriter(std::unique_ptr<db::Connection> connection) : impl_(std::make_unique<Impl>()) {
    impl_->conn = std::move(connection);
    impl_->conn->writeFirst();  // each of its commits carries many jobs
    impl_->file = impl_->conn->fileName();
    impl_->thread = std::thread([this] { impl_->main(); });
    std::unique_lock lock(gWritersMutex);
    writers()[impl_->file] = this;
}

JobWriter::~JobWriter() {
    {
        std::unique_lock lock(gWritersMutex);
        auto it = writers().find(impl_->file);
        if (it != writers().end() && it->second == this) writers().erase(it);
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->cv.notify_one();
    impl_->thread.join();
}

void JobWriter::write(const std::function<void(db::Connection&)>& work) {
    Item mine;
    mine.work = &work;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending.push_back(&mine);
    }
    impl_->cv.notify_one();
    mine.done.acquire();
    if (mine.error) std::rethrow_exception(mine.error);
}

void JobWriter::post(std::function<void(db::Connection&)> work,
                     std::function<void(std::exception_ptr)> then) {
    auto* item = new Item;
    item->owned = std::move(work);
    item->work = &item->owned;
    item->then = std::move(then);
    item->posted = true;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending.push_back(item);
    }
    impl_->cv.notify_one();
}

long long JobWriter::commits() const {
    return impl_->commits.load();
}

void WriteInTurn(db::Connection& own, const std::function<void(db::Connection&)>& work) {
    if (!own.inTransaction()) {
        // Writers come and go with their broker only: the shared lock is held
        // while the work is handed over, so the writer cannot go away meanwhile.
        std::shared_lock lock(gWritersMutex);
        auto it = writers().find(own.fileName());
        if (it != writers().end()) {
            it->second->write(work);
            return;
        }
    }
    Item mine;
    mine.work = &work;
    runAlone(own, mine);
    if (mine.error) std::rethrow_exception(mine.error);
}

void WriteInTurnThen(db::Connection& own, std::function<void(db::Connection&)> work,
                     std::function<void(std::exception_ptr)> then) {
    if (!own.inTransaction()) {
        std::shared_lock lock(gWritersMutex);
        auto it = writers().find(own.fileName());
        if (it != writers().end()) {
            it->second->post(std::move(work), std::move(then));
            return;
        }
    }
    Item mine;
    mine.work = &work;
    runAlone(own, mine);
    if (then) then(mine.error);
    if (mine.error) std::rethrow_exception(mine.error);
}

}  // namespace tarvolen::core::processor
