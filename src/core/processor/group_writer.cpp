#include "core/processor/group_writer.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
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

// How long work no caller waits for (a closing) may wait for other work to
// ride with.
constexpr auto kPostedDelay = std::chrono::milliseconds(2);
// How long work a caller waits for (a start) waits for more callers to join
// it, unless this many have.
constexpr auto kGatherFor = std::chrono::microseconds(150);
constexpr int kGatherCallers = 4;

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

}  // namespace

struct JobWriter::Impl {
    std::unique_ptr<db::Connection> conn;
    std::string file;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Item*> pending;
    std::multimap<std::chrono::steady_clock::time_point, Item*> later;  // posted for a time ahead
    int callersWaiting = 0;                             // pending items whose caller waits for the commit
    int lastCallers = 0;                                // callers the last commit that had any had
    std::chrono::steady_clock::time_point postedSince;  // when `pending` last filled from empty
    bool stopping = false;
    std::atomic<long long> commits{0};
    std::thread thread;

    // Writes what is queued in one transaction. The transaction is begun
    // before the work is taken: what is queued while it waits for the writer
    // lock rides in the same commit. Should one piece fail, the transaction is
    // undone and each piece written in one of its own, so a failure costs only
    // the failing piece (the pieces read before they write: running one again
    // after an undo gives the same result).
    void writeQueued(std::vector<Item*>& batch) {
        auto take = [&] {
            std::lock_guard lock(mutex);
            batch.swap(pending);
            if (callersWaiting > 0) lastCallers = callersWaiting;
            callersWaiting = 0;
        };
        bool begun = false;
        std::exception_ptr error;
        try {
            db::Transaction tx(*conn);
            begun = true;
            take();
            for (Item* item : batch) (*item->work)(*conn);
            tx.commit();
            return;
        } catch (...) {
            error = std::current_exception();  // undone by the transaction's destructor
        }
        if (!begun) take();
        if (begun && batch.size() == 1) {
            batch.front()->error = error;
            return;
        }
        for (Item* item : batch) runAlone(*conn, *item);
    }

    // The work posted for a time ahead that is due, or all of it once the writer stops (one last
    // try: what fails then is told so, and nothing is posted any more).
    void takeDueLocked() {
        const auto now = std::chrono::steady_clock::now();
        while (!later.empty() && (stopping || later.begin()->first <= now)) {
            if (pending.empty()) postedSince = now;
            pending.push_back(later.begin()->second);
            later.erase(later.begin());
        }
    }

    void main() {
        pthread_setname_np(pthread_self(), "job writer");
        std::vector<Item*> batch;
        std::unique_lock lock(mutex);
        for (;;) {
            const auto ready = [&] { return stopping || !pending.empty(); };
            if (later.empty())
                cv.wait(lock, ready);
            else
                cv.wait_until(lock, later.begin()->first, ready);
            takeDueLocked();
            if (pending.empty()) {
                if (stopping) break;  // everything written
                continue;
            }
            const bool busy = lastCallers > 1;  // the last commit with callers had several
            if (callersWaiting == 0 && busy) {
                // Only work no one waits for (closings) while starts keep coming:
                // it rides with the next start, or goes alone once it has waited
                // a moment. Fewer, fuller commits leave SQLite's lock to the
                // program's other writers. On a quiet broker it goes at once.
                cv.wait_until(lock, postedSince + kPostedDelay,
                              [&] { return stopping || callersWaiting > 0; });
            }
            if (!stopping && callersWaiting > 0 && callersWaiting < kGatherCallers && busy) {
                // A caller waits (a start) while others keep coming: a moment for
                // more to join it, for the same reason. A lone start on a quiet
                // broker goes at once.
                cv.wait_until(lock, std::chrono::steady_clock::now() + kGatherFor,
                              [&] { return stopping || callersWaiting >= kGatherCallers; });
            }
            lock.unlock();
            writeQueued(batch);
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
    bool wake = false;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->pending.push_back(&mine);
        // The writer waits for a first caller, or for enough of them.
        wake = ++impl_->callersWaiting == 1 || impl_->callersWaiting == kGatherCallers;
    }
    if (wake) impl_->cv.notify_one();
    mine.done.acquire();
    if (mine.error) std::rethrow_exception(mine.error);
}

namespace {

Item* postedItem(std::function<void(db::Connection&)> work, std::function<void(std::exception_ptr)> then) {
    auto* item = new Item;
    item->owned = std::move(work);
    item->work = &item->owned;
    item->then = std::move(then);
    item->posted = true;
    return item;
}

}  // namespace

void JobWriter::post(std::function<void(db::Connection&)> work,
                     std::function<void(std::exception_ptr)> then) {
    Item* item = postedItem(std::move(work), std::move(then));
    bool first = false;
    {
        std::lock_guard lock(impl_->mutex);
        first = impl_->pending.empty();
        if (first) impl_->postedSince = std::chrono::steady_clock::now();
        impl_->pending.push_back(item);
    }
    if (first) impl_->cv.notify_one();  // else the writer is awake, or waits for pending work already
}

bool JobWriter::postAt(std::chrono::steady_clock::time_point due, std::function<void(db::Connection&)> work,
                       std::function<void(std::exception_ptr)> then) {
    Item* item = postedItem(std::move(work), std::move(then));
    bool first = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping) {
            delete item;
            return false;
        }
        first = impl_->later.empty() || due < impl_->later.begin()->first;
        impl_->later.emplace(due, item);
    }
    if (first) impl_->cv.notify_one();  // the writer's wait ends sooner
    return true;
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

bool WriteLaterInTurn(const std::string& file, std::chrono::milliseconds after,
                      std::function<void(db::Connection&)> work,
                      std::function<void(std::exception_ptr)> then) {
    std::shared_lock lock(gWritersMutex);
    auto it = writers().find(file);
    if (it == writers().end()) return false;
    return it->second->postAt(std::chrono::steady_clock::now() + after, std::move(work), std::move(then));
}

}  // namespace tarvolen::core::processor
