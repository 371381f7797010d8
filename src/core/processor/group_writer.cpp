#include "core/processor/group_writer.h"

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
    const std::function<void(db::Connection&)>* work;
    std::exception_ptr error;
    std::binary_semaphore done{0};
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
            for (Item* item : batch) item->done.release();
            batch.clear();
            lock.lock();
        }
    }
};

JobWriter::JobWriter(std::unique_ptr<db::Connection> connection) : impl_(std::make_unique<Impl>()) {
    impl_->conn = std::move(connection);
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
    Item mine{&work};
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending.push_back(&mine);
    }
    impl_->cv.notify_one();
    mine.done.acquire();
    if (mine.error) std::rethrow_exception(mine.error);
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
    Item mine{&work};
    runAlone(own, mine);
    if (mine.error) std::rethrow_exception(mine.error);
}

}  // namespace tarvolen::core::processor
