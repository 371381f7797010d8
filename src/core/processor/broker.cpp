#include "core/processor/broker.h"

#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/processor/activation.h"

namespace tarvolen::core::processor {

namespace {

constexpr const char* kMarkHalfRun =
    "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 0, result_txt = 'ERROR aborted' "
    "WHERE Started IS NOT NULL AND ifnull(completed, 0) = 0 AND result IS NULL";
constexpr const char* kMarkNeverStarted =
    "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 0, result_txt = 'ERROR aborted' "
    "WHERE Started IS NULL AND ifnull(completed, 0) = 0 AND result IS NULL";
constexpr const char* kMarkOne =
    "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 0, result_txt = 'ERROR aborted' "
    "WHERE ID = ? AND Started IS NULL AND ifnull(completed, 0) = 0 AND result IS NULL";

bool neverWaits(std::string_view process) {
    return equalsNoCase(process, "sp_main") || equalsNoCase(process, "trigbet");
}

}  // namespace

Broker::Broker(BrokerOptions options) : options_(std::move(options)) {
    if (!options_.run) options_.run = MakeActivation();
}

Broker::~Broker() { stop(); }

bool Broker::running() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Stopped;
}

void Broker::start() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::Stopped) return;
        // Wait for readers of an earlier run still closing down.
        state_ = State::Starting;
        stopping_ = false;
        startBuffer_.clear();
        startBufferNotBefore_.clear();
    }
    struct Pending {
        int64_t id;
        int queue;
        std::optional<TimePoint> notBefore;
    };
    std::vector<Pending> found;
    try {
        auto conn = options_.openConnection();
        file_ = conn->fileName();
        // From here on every commit is handed over (buffered until the scan is done).
        SetJobSink(file_, this);
        conn->exec(kMarkHalfRun);
        auto st = conn->prepare(
            "SELECT ID, priority, queue, parameters2, process, DateStart FROM tbl_SysRetrieve2 "
            "WHERE Started IS NULL AND ifnull(completed, 0) = 0 AND result IS NULL ORDER BY ID");
        while (st.step()) {
            auto queue = st.getOptInt64(2);
            if (queue && (*queue < 0 || *queue >= kQueueCount)) continue;  // refused at insert since
            int64_t id = st.getInt64(0);
            Pending p{id, RouteQueue(id, st.getOptInt64(1), queue, st.getText(3)), std::nullopt};
            if (!neverWaits(st.getText(4))) {
                if (auto ds = st.getOptText(5)) p.notBefore = ParseJobTimestamp(*ds);
            }
            found.push_back(std::move(p));
        }
    } catch (...) {
        if (!file_.empty()) SetJobSink(file_, nullptr);
        std::lock_guard lock(mutex_);
        state_ = State::Stopped;
        throw;
    }

    std::lock_guard lock(mutex_);
    timer_ = std::thread(&Broker::timerMain, this);
    state_ = State::Running;
    scanned_.clear();
    inFlight_.clear();
    for (const auto& p : found) {
        scanned_.insert(p.id);
        dispatchLocked(Delivery{p.id, p.queue, false}, p.notBefore);
    }
    for (std::size_t i = 0; i < startBuffer_.size(); ++i) {
        auto [id, queue] = startBuffer_[i];
        if (!scanned_.count(id)) dispatchLocked(Delivery{id, queue, false}, startBufferNotBefore_[i]);
    }
    startBuffer_.clear();
    startBufferNotBefore_.clear();
}

void Broker::stop() {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Stopped && liveThreads_ == 0 && !timer_.joinable()) return;
    }
    if (!file_.empty()) SetJobSink(file_, nullptr);
    std::unique_lock lock(mutex_);
    state_ = State::Stopped;
    stopping_ = true;
    discardWaitingLocked();
    discarded_.clear();  // a later start takes them from the table again
    for (auto& q : queues_) q.cv.notify_all();
    timerCv_.notify_all();
    drainCv_.wait(lock, [&] { return liveThreads_ == 0; });
    lock.unlock();
    if (timer_.joinable()) timer_.join();
}

void Broker::deliver(int64_t id, int queue, std::optional<std::chrono::system_clock::time_point> notBefore) {
    if (queue < 0 || queue >= kQueueCount) return;
    std::lock_guard lock(mutex_);
    switch (state_) {
        case State::Stopped:
            return;
        case State::Starting:
            startBuffer_.emplace_back(id, queue);
            startBufferNotBefore_.push_back(notBefore);
            return;
        case State::Held:
            discarded_.push_back(id);
            return;
        case State::Running:
            if (scanned_.erase(id)) return;  // the scan took it already
            dispatchLocked(Delivery{id, queue, false}, notBefore);
            return;
    }
}

void Broker::dispatchLocked(const Delivery& job, std::optional<std::chrono::system_clock::time_point> notBefore) {
    if (!inFlight_.insert(job.id).second) return;  // already waiting or running
    if (notBefore) {
        auto now = std::chrono::system_clock::now();
        if (*notBefore > now) {
            Delivery held = job;
            held.held = true;
            auto due = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(*notBefore - now);
            delayed_.push(Delayed{due, seq_++, held});
            timerCv_.notify_one();
            return;
        }
    }
    enqueueLocked(job);
}

void Broker::enqueueLocked(const Delivery& job) {
    Queue& q = queues_[job.queue];
    q.ready.push_back(job);
    if (q.idle > 0) q.cv.notify_one();
    if (int(q.ready.size()) > q.idle && q.readers < ReaderLimit(job.queue)) {
        ++q.readers;
        ++liveThreads_;
        try {
            std::thread(&Broker::readerMain, this, job.queue).detach();
        } catch (const std::exception& e) {
            --q.readers;
            --liveThreads_;
            core::WriteLog(std::string("ERROR: cannot start a reader for queue ") +
                           std::to_string(job.queue) + ": " + e.what());
        }
    }
}

void Broker::readerMain(int queueNo) {
    Queue& q = queues_[queueNo];
    std::unique_ptr<db::Connection> conn;
    bool reported = false;
    while (!conn) {
        try {
            conn = options_.openConnection();
        } catch (const std::exception& e) {
            if (!reported) {
                core::WriteLog(std::string("ERROR: queue reader ") + std::to_string(queueNo) +
                               " cannot open the database: " + e.what());
                reported = true;
            }
            std::unique_lock lock(mutex_);
            if (stopping_ || q.ready.empty() ||
                q.cv.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; })) {
                --q.readers;
                --liveThreads_;
                drainCv_.notify_all();
                return;
            }
        }
    }

    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) break;
        if (!q.ready.empty()) {
            Delivery job = q.ready.front();
            q.ready.pop_front();
            ++running_;
            lock.unlock();
            try {
                options_.run(*conn, job);
            } catch (const std::exception& e) {
                core::WriteLog("ERROR: job " + std::to_string(job.id) + " on queue " +
                               std::to_string(queueNo) + ": " + e.what());
            } catch (...) {
                core::WriteLog("ERROR: job " + std::to_string(job.id) + " on queue " +
                               std::to_string(queueNo) + ": unknown error");
            }
            lock.lock();
            inFlight_.erase(job.id);
            if (--running_ == 0) drainCv_.notify_all();
            continue;
        }
        ++q.idle;
        bool got = q.cv.wait_for(lock, options_.idleTimeout, [&] { return stopping_ || !q.ready.empty(); });
        --q.idle;
        if (!got) break;
    }
    --q.readers;
    lock.unlock();
    conn.reset();
    lock.lock();
    --liveThreads_;
    drainCv_.notify_all();
    // Nothing of the broker is touched after this unlock: stop() may be destroying it.
    lock.unlock();
}

void Broker::timerMain() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (delayed_.empty()) {
            timerCv_.wait(lock);
            continue;
        }
        auto due = delayed_.top().due;
        if (std::chrono::steady_clock::now() >= due) {
            Delivery job = delayed_.top().job;
            delayed_.pop();
            if (state_ == State::Running) {
                enqueueLocked(job);
            } else {
                discarded_.push_back(job.id);
                inFlight_.erase(job.id);
            }
            continue;
        }
        timerCv_.wait_until(lock, due);
    }
}

void Broker::discardWaitingLocked() {
    for (auto& q : queues_) {
        for (const auto& job : q.ready) {
            discarded_.push_back(job.id);
            inFlight_.erase(job.id);
        }
        q.ready.clear();
    }
    while (!delayed_.empty()) {
        discarded_.push_back(delayed_.top().job.id);
        inFlight_.erase(delayed_.top().job.id);
        delayed_.pop();
    }
}

bool Broker::drainLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound) {
    return drainCv_.wait_for(lock, bound, [&] { return running_ == 0; });
}

bool Broker::hold(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (state_ == State::Stopped) return true;
    state_ = State::Held;
    discardWaitingLocked();
    return drainLocked(lock, bound);
}

void Broker::resume() {
    std::lock_guard lock(mutex_);
    if (state_ == State::Held) state_ = State::Running;
    discarded_.clear();
}

bool Broker::newBrokerIdentity(std::chrono::milliseconds bound) {
    bool drained = hold(bound);
    markAborted({}, true);
    std::vector<int64_t> ids;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Held) state_ = State::Running;
        ids.swap(discarded_);
    }
    markAborted(ids, false);
    return drained;
}

void Broker::markAborted(const std::vector<int64_t>& ids, bool neverStartedToo) {
    if (!neverStartedToo && ids.empty()) return;
    try {
        auto conn = options_.openConnection();
        db::Transaction tx(*conn);
        if (neverStartedToo) conn->exec(kMarkNeverStarted);
        for (int64_t id : ids) conn->execute(kMarkOne, id);
        tx.commit();
    } catch (const std::exception& e) {
        core::WriteLog(std::string("ERROR: cannot mark the discarded jobs as aborted: ") + e.what());
    }
}

int Broker::queueDepth() const {
    std::lock_guard lock(mutex_);
    std::size_t n = delayed_.size();
    for (const auto& q : queues_) n += q.ready.size();
    return int(n);
}

int Broker::queueDepth(int queue) const {
    if (queue < 0 || queue >= kQueueCount) return 0;
    std::lock_guard lock(mutex_);
    return int(queues_[queue].ready.size());
}

int Broker::runningJobs() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int Broker::readers(int queue) const {
    if (queue < 0 || queue >= kQueueCount) return 0;
    std::lock_guard lock(mutex_);
    return queues_[queue].readers;
}

}  // namespace tarvolen::core::processor
