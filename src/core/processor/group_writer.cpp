#include "core/processor/group_writer.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "core/db/connection.h"

namespace tarvolen::core::processor {

namespace {

struct Item {
    const std::function<void(db::Connection&)>* work;
    std::exception_ptr error;
    bool done = false;
    bool lead = false;  // handed the lead: write what is queued
    std::condition_variable cv;
};

struct Group {
    std::mutex mutex;
    std::vector<Item*> pending;
    bool leading = false;
};

Group& group() {
    static Group g;
    return g;
}

// Runs a batch in one transaction; each item in its own savepoint.
void runBatch(db::Connection& db, std::vector<Item*>& batch) {
    try {
        db::Transaction tx(db);
        for (Item* item : batch) {
            try {
                db::Transaction one(db);
                (*item->work)(db);
                one.commit();
            } catch (...) {
                item->error = std::current_exception();
            }
        }
        tx.commit();
    } catch (...) {
        // The transaction could not begin or commit: none of the batch stands.
        auto error = std::current_exception();
        for (Item* item : batch) {
            if (!item->error) item->error = error;
        }
    }
}

}  // namespace

void WriteInTurn(db::Connection& own, const std::function<void(db::Connection&)>& work) {
    Group& g = group();
    Item mine{&work};
    std::unique_lock lock(g.mutex);
    g.pending.push_back(&mine);
    if (g.leading) {
        // Someone writes: wait until our work is written or the lead is handed to us.
        mine.cv.wait(lock, [&] { return mine.done || mine.lead; });
        if (mine.done) {
            lock.unlock();
            if (mine.error) std::rethrow_exception(mine.error);
            return;
        }
    }
    g.leading = true;
    // Lead: write what is queued (our own work among it) on our connection.
    std::vector<Item*> batch;
    batch.swap(g.pending);
    lock.unlock();
    runBatch(own, batch);
    lock.lock();
    // Only the threads of this batch and the next leader are woken.
    for (Item* item : batch) {
        item->done = true;
        if (item != &mine) item->cv.notify_one();
    }
    if (!g.pending.empty()) {
        Item* next = g.pending.front();
        next->lead = true;
        next->cv.notify_one();
    } else {
        g.leading = false;
    }
    lock.unlock();
    if (mine.error) std::rethrow_exception(mine.error);
}

}  // namespace tarvolen::core::processor
