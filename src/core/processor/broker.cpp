#include "core/processor/broker.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/base/clock.h"
#include "core/base/job_time.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/processor/activation.h"
#include "core/processor/group_writer.h"
#include "core/processor/processor.h"

namespace tarvolen::core::processor {

namespace {

// The marks of jobs closed without their run's answer: Aborted 1 tells the database's triggers (a
// cancel or a move of a bet closed so gives the bet back in the same write).
constexpr const char* kMarkHalfRun =
    "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 0, result_txt = 'ERROR aborted', Aborted = 1 "
    "WHERE Started IS NOT NULL AND ifnull(completed, 0) = 0 AND result IS NULL";
constexpr const char* kMarkNeverStarted =
    "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 0, result_txt = 'ERROR aborted', Aborted = 1 "
    "WHERE Started IS NULL AND ifnull(completed, 0) = 0 AND result IS NULL";
constexpr const char* kMarkOne =
    "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 0, result_txt = 'ERROR aborted', Aborted = 1 "
    "WHERE ID = ? AND Started IS NULL AND ifnull(completed, 0) = 0 AND result IS NULL";
constexpr const char* kMarkNeverStartedUpTo =
    "UPDATE tbl_SysRetrieve2 SET completed = 1, result = 0, result_txt = 'ERROR aborted', Aborted = 1 "
    "WHERE ID <= ? AND Started IS NULL AND ifnull(completed, 0) = 0 AND result IS NULL";
// The committed jobs that never started, above an id.
constexpr const char* kWaitingJobs =
    "SELECT ID, priority, queue, parameters2, process, DateStart FROM tbl_SysRetrieve2 "
    "WHERE ID > ?1 AND ID <= ?2 AND Started IS NULL AND ifnull(completed, 0) = 0 AND result IS NULL ORDER BY "
    "ID";
constexpr const char* kLastJob = "SELECT ifnull(max(ID), 0) FROM tbl_SysRetrieve2";

// How long the broker remembers a job it took itself, against a late hand-over.
constexpr auto kPickedUpMemory = std::chrono::seconds(60);
// Readers of one queue that may wait for their job's start to be committed at
// once before the queue starts no further one: the job writer commits all their
// starts together, so a few keep it busy, while a burst of short jobs still does
// not start a thread and a connection per waiting job.
constexpr int kStartingReaders = 4;

bool neverWaits(std::string_view process) {
    return equalsNoCase(process, "sp_main") || equalsNoCase(process, "trigbet");
}

struct Found {
    int64_t id;
    int queue;
    std::optional<TimePoint> notBefore;
    std::string process;
};

// The jobs of `st` (kWaitingJobs) as the routing would have queued them.
std::vector<Found> readWaiting(db::Statement& st) {
    std::vector<Found> found;
    while (st.step()) {
        auto queue = st.getOptInt64(2);
        if (queue && (*queue < 0 || *queue >= kQueueCount)) continue;  // refused at insert since
        int64_t id = st.getInt64(0);
        Found f{id, RouteQueue(id, st.getOptInt64(1), queue, st.getText(3)), std::nullopt, st.getText(4)};
        if (!neverWaits(st.getText(4))) {
            if (auto ds = st.getOptText(5)) f.notBefore = ParseJobTimestamp(*ds);
        }
        found.push_back(std::move(f));
    }
    st.reset();
    return found;
}

// A new broker identity that cannot mark the jobs it discarded (another program holds the
// database's write lock for longer than the shut-down waits) leaves, beside the database, the
// highest job id they may have: the next start marks the jobs up to it that never started as
// aborted before it takes any, as the identity would have, so none runs late or stays open.
std::filesystem::path discardedNote(const std::string& file) {
    return file.empty() ? std::filesystem::path() : std::filesystem::path(file + "-discarded-jobs");
}

std::optional<int64_t> readDiscardedNote(const std::filesystem::path& note) {
    if (note.empty()) return std::nullopt;
    std::ifstream in(note);
    long long upTo = 0;
    if (!(in >> upTo) || upTo <= 0) return std::nullopt;
    return upTo;
}

// Keeps the higher of this id and an earlier note's (one not yet taken by a start).
void writeDiscardedNote(const std::filesystem::path& note, int64_t upTo) {
    if (note.empty()) return;
    upTo = std::max(upTo, readDiscardedNote(note).value_or(0));
    const std::filesystem::path part = note.string() + ".part";
    {
        std::ofstream out(part, std::ios::trunc);
        out << upTo << "\n";
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + part.string());
    }
    std::filesystem::rename(part, note);
}

}  // namespace

Broker::Broker(BrokerOptions options)
    : options_(std::move(options)), clock_(options_.clock ? *options_.clock : Clock::program()) {
    if (!options_.run) options_.run = MakeActivation({.clock = &clock_});
}

Broker::~Broker() {
    stop();
}

bool Broker::running() const {
    std::lock_guard lock(mutex_);
    return state_ != State::Stopped;
}

void Broker::wakeAll() {
    std::lock_guard lock(mutex_);
    for (auto& q : queues_) wakeQueueLocked(q);
    timerCv_.notify_all();
}

void Broker::wakeQueueLocked(Queue& q) {
    q.cv.notify_all();
    for (IdleReader* r : q.idleReaders) r->cv.notify_one();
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
    std::vector<Found> found;
    int64_t last = 0;
    try {
        auto conn = options_.openConnection();
        file_ = conn->fileName();
        ForgetJobSettings(file_);  // a new database may stand where an earlier one was
        writer_ = std::make_unique<JobWriter>(options_.openConnection());
        // From here on every commit is handed over (buffered until the scan is done).
        SetJobSink(file_, this);
        conn->exec(kMarkHalfRun);
        if (const auto upTo = readDiscardedNote(discardedNote(file_))) {
            conn->execute(kMarkNeverStartedUpTo, *upTo);
            const int marked = conn->changes();
            std::error_code ignored;
            std::filesystem::remove(discardedNote(file_), ignored);
            core::WriteLog("The jobs the last new broker identity discarded but could not mark: " +
                           std::to_string(marked) + " marked aborted now (up to job " +
                           std::to_string(*upTo) + ")");
        }
        db::Transaction snapshot(*conn, db::Transaction::Mode::Deferred);
        last = conn->queryInt(kLastJob).value_or(0);
        auto& st = conn->cached(kWaitingJobs);
        st.bindAll(int64_t(0), last);
        found = readWaiting(st);
        snapshot.commit();
    } catch (...) {
        if (!file_.empty()) SetJobSink(file_, nullptr);
        writer_.reset();
        std::lock_guard lock(mutex_);
        state_ = State::Stopped;
        throw;
    }
    clockWatch_ = clock_.watch([this] { wakeAll(); });

    std::lock_guard lock(mutex_);
    state_ = State::Running;
    inFlight_.clear();
    pickedUp_.clear();
    handed_.clear();
    sighted_.clear();
    watermark_ = last;
    const auto now = clock_.now();
    nextPickup_ = now + options_.pickupInterval;
    held_.clear();
    for (const auto& f : found) {
        pickedUp_[f.id] = now;
        if (options_.holdAtStart && options_.holdAtStart(f.process)) {
            // Waiting, but not on a queue: no look at the table takes it meanwhile.
            inFlight_.insert(f.id);
            held_.push_back(HeldJob{f.id, f.queue, f.notBefore});
            continue;
        }
        dispatchLocked(Delivery{f.id, f.queue, false}, f.notBefore);
    }
    for (std::size_t i = 0; i < startBuffer_.size(); ++i) {
        auto [id, queue] = startBuffer_[i];
        if (!pickedUp_.count(id)) {
            if (id > watermark_) handed_.insert(id);
            dispatchLocked(Delivery{id, queue, false}, startBufferNotBefore_[i]);
        }
    }
    startBuffer_.clear();
    startBufferNotBefore_.clear();
    timer_ = std::thread(&Broker::timerMain, this);
}

void Broker::stop() {
    stopUntil(std::nullopt);
}

bool Broker::stop(std::chrono::steady_clock::time_point until) {
    return stopUntil(until);
}

bool Broker::stopUntil(const std::optional<std::chrono::steady_clock::time_point>& until) {
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::Stopped && liveThreads_ == 0 && !timer_.joinable() && !writer_) return true;
    }
    if (!file_.empty()) SetJobSink(file_, nullptr);
    std::unique_lock lock(mutex_);
    state_ = State::Stopped;
    stopping_ = true;
    discardWaitingLocked();
    discarded_.clear();  // a later start takes them from the table again
    for (auto& q : queues_) wakeQueueLocked(q);
    timerCv_.notify_all();
    if (until) {
        // Real time: the shut-down's limit. The jobs' closing writes count too, so that the
        // writer has none of them left when it is stopped below.
        if (!drainCv_.wait_until(lock, *until, [&] { return liveThreads_ == 0 && running_ == 0; }))
            return false;  // the timer, the writer and the readers stay: they still serve those jobs
    } else {
        drainCv_.wait(lock, [&] { return liveThreads_ == 0; });
    }
    lock.unlock();
    if (timer_.joinable()) timer_.join();
    clock_.unwatch(clockWatch_);
    clockWatch_ = 0;
    writer_.reset();  // after the readers: their last writes are done
    return true;
}

void Broker::deliver(int64_t id, int queue, std::optional<std::chrono::system_clock::time_point> notBefore) {
    if (queue < 0 || queue >= kQueueCount) return;
    // The idle reader is woken under the lock: its condition variable is its
    // own, and it may leave its wait (its time up, the clock moved) and go
    // once the lock is let go.
    std::lock_guard lock(mutex_);
    deliverLocked(id, queue, notBefore);
}

void Broker::deliverLocked(int64_t id, int queue,
                           std::optional<std::chrono::system_clock::time_point> notBefore) {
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
            if (pickedUp_.erase(id)) return;  // the broker took it from the table already
            if (id > watermark_) handed_.insert(id);
            dispatchLocked(Delivery{id, queue, false}, notBefore);
            return;
    }
}

void Broker::dispatchLocked(const Delivery& job,
                            std::optional<std::chrono::system_clock::time_point> notBefore) {
    if (!inFlight_.insert(job.id).second) return;  // already waiting or running
    if (notBefore && *notBefore > clock_.now()) {
        Delivery held = job;
        held.held = true;
        delayed_.push(Delayed{*notBefore, seq_++, held});
        timerCv_.notify_one();
        return;
    }
    enqueueLocked(job);
}

void Broker::enqueueLocked(const Delivery& job) {
    Queue& q = queues_[job.queue];
    q.ready.push_back(job);
    if (!q.idleReaders.empty()) {
        IdleReader* last = q.idleReaders.back();
        q.idleReaders.pop_back();
        last->state = IdleReader::State::Called;
        ++q.called;
        last->cv.notify_one();
    }
    spawnLocked(job.queue);
}

void Broker::spawnLocked(int queue) {
    Queue& q = queues_[queue];
    // Jobs wait that no idle reader will take, and few readers wait for their
    // start's commit (they are about to be free).
    if (q.ready.size() <= q.idleReaders.size() + std::size_t(q.called) || q.starting >= kStartingReaders ||
        q.readers >= ReaderLimit(queue))
        return;
    ++q.readers;
    ++liveThreads_;
    try {
        std::thread(&Broker::readerMain, this, queue).detach();
    } catch (const std::exception& e) {
        --q.readers;
        --liveThreads_;
        core::WriteLog(std::string("ERROR: cannot start a reader for queue ") + std::to_string(queue) + ": " +
                       e.what());
    }
}

void Broker::readerMain(int queueNo) {
    pthread_setname_np(pthread_self(), ("job queue " + std::to_string(queueNo)).c_str());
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
            // A real second before trying again: the file system, not a timer of the program.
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
            ++q.starting;
            const int64_t id = job.id;
            job.running = std::shared_ptr<void>(nullptr, [this, id](void*) { ended(id); });
            auto once = std::make_shared<std::atomic<bool>>(false);
            job.started = [this, queueNo, once] {
                if (once->exchange(true)) return;
                std::lock_guard guard(mutex_);
                --queues_[queueNo].starting;
                spawnLocked(queueNo);
            };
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
            job.started();
            job.running.reset();  // ends the job unless its last writes still wait for their commit
            lock.lock();
            continue;
        }
        const auto idleUntil = clock_.now() + options_.idleTimeout;
        IdleReader me;
        bool got = true;
        for (;;) {
            if (me.state == IdleReader::State::Called) {
                me.state = IdleReader::State::Busy;
                --q.called;
                if (!q.ready.empty()) break;  // the job it was called for
            }
            if (stopping_) break;
            // Woken otherwise (the clock moved, a spurious wake-up): the jobs
            // the called readers will take are theirs.
            if (int(q.ready.size()) > q.called) break;
            if (clock_.now() >= idleUntil) {
                got = false;
                break;
            }
            if (me.state == IdleReader::State::Busy) {
                q.idleReaders.push_back(&me);
                me.state = IdleReader::State::Listed;
            }
            clock_.waitUntil(me.cv, lock, idleUntil);
        }
        if (me.state == IdleReader::State::Listed) {
            std::erase(q.idleReaders, &me);
        }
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

void Broker::ended(int64_t id) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(id);
    if (--running_ == 0) drainCv_.notify_all();
}

void Broker::timerMain() {
    pthread_setname_np(pthread_self(), "job timer");
    std::unique_ptr<db::Connection> pickupConn;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = clock_.now();
        if (!delayed_.empty() && now >= delayed_.top().due) {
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
        if (now >= nextPickup_) {
            nextPickup_ = now + options_.pickupInterval;
            if (state_ == State::Running) {
                lock.unlock();
                pickUp(pickupConn);
                lock.lock();
            }
            ++looks_;
            continue;
        }
        auto until = nextPickup_;
        if (!delayed_.empty()) until = std::min(until, delayed_.top().due);
        clock_.waitUntil(timerCv_, lock, until);
    }
    lock.unlock();
    pickupConn.reset();
}

void Broker::pickUp(std::unique_ptr<db::Connection>& conn) {
    std::vector<Found> found;
    int64_t last = 0;
    int64_t from = 0;
    {
        std::lock_guard lock(mutex_);
        from = watermark_;
    }
    try {
        if (!conn) conn = options_.openConnection();
        // The highest id first: every job up to it is committed (writers take
        // ids in the order they commit), so none can appear below it later.
        last = conn->queryInt(kLastJob).value_or(0);
        if (last < from) {
            // The ids were restarted (the table emptied): look from the start.
            from = 0;
            std::lock_guard lock(mutex_);
            watermark_ = 0;
            handed_.clear();
            sighted_.clear();
        }
        if (last <= from) return;
        auto& st = conn->cached(kWaitingJobs);
        st.bindAll(from, last);
        found = readWaiting(st);
    } catch (const std::exception& e) {
        conn.reset();
        if (!lookFailing_)
            core::WriteLog(std::string("ERROR: the job broker cannot read the job table: ") + e.what());
        lookFailing_ = true;
        return;
    }
    lookFailing_ = false;

    std::lock_guard lock(mutex_);
    if (state_ != State::Running || watermark_ != from) return;
    const auto now = clock_.now();
    std::unordered_set<int64_t> sighted;
    int64_t lowest = 0;
    for (const auto& f : found) {
        if (handed_.count(f.id) || inFlight_.count(f.id)) continue;
        if (sighted_.count(f.id)) {
            // Not handed over since the last look: no trigger will, take it.
            pickedUp_[f.id] = now;
            dispatchLocked(Delivery{f.id, f.queue, false}, f.notBefore);
            continue;
        }
        // Its hand-over may be on its way (committed a moment ago): look again next time.
        sighted.insert(f.id);
        if (!lowest) lowest = f.id;
    }
    sighted_.swap(sighted);
    watermark_ = lowest ? lowest - 1 : last;
    std::erase_if(handed_, [&](int64_t id) { return id <= watermark_; });
    std::erase_if(pickedUp_, [&](const auto& p) { return now - p.second > kPickedUpMemory; });
}

int Broker::releaseHeld() {
    std::lock_guard lock(mutex_);
    std::vector<HeldJob> jobs;
    jobs.swap(held_);
    if (state_ != State::Running) {
        // Stopped or held meanwhile: what waited was dropped with the rest.
        for (const auto& h : jobs) inFlight_.erase(h.id);
        return 0;
    }
    for (const auto& h : jobs) {
        inFlight_.erase(h.id);
        dispatchLocked(Delivery{h.id, h.queue, false}, h.notBefore);
    }
    return int(jobs.size());
}

std::vector<int64_t> Broker::heldJobs() const {
    std::lock_guard lock(mutex_);
    std::vector<int64_t> ids;
    for (const auto& h : held_) ids.push_back(h.id);
    return ids;
}

void Broker::discardWaitingLocked() {
    for (const auto& h : held_) {
        discarded_.push_back(h.id);
        inFlight_.erase(h.id);
    }
    held_.clear();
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
    // Real time: how long a shut-down or a reset waits for running jobs.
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
    // The data reset restarts the ids: the look for jobs no one handed over starts afresh.
    watermark_ = 0;
    handed_.clear();
    sighted_.clear();
}

void Broker::markDiscarded() {
    std::vector<int64_t> ids;
    {
        std::lock_guard lock(mutex_);
        ids.swap(discarded_);
    }
    markAborted(ids, true);
}

std::vector<int64_t> Broker::runningJobIds() const {
    std::vector<int64_t> ids;
    {
        std::lock_guard lock(mutex_);
        // In flight and not waiting (in a queue or the delay heap): running.
        std::unordered_set<int64_t> waiting;
        for (const auto& q : queues_)
            for (const auto& job : q.ready) waiting.insert(job.id);
        for (auto delayed = delayed_; !delayed.empty(); delayed.pop()) waiting.insert(delayed.top().job.id);
        for (int64_t id : inFlight_)
            if (!waiting.count(id)) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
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
    std::unique_ptr<db::Connection> conn;
    std::string why;  // when it is that the database cannot be written now, not a fault
    try {
        conn = options_.openConnection();
        db::Transaction tx(*conn);
        if (neverStartedToo) conn->exec(kMarkNeverStarted);
        for (int64_t id : ids) conn->execute(kMarkOne, id);
        tx.commit();
        return;
    } catch (const db::DbBusy&) {
        why = ": another program holds the database";
    } catch (const std::exception& e) {
        core::WriteLog(std::string("ERROR: cannot mark the discarded jobs as aborted: ") + e.what());
    }
    // Left to the next start. The highest id there is: every job that never started was
    // discarded; a read needs no write lock.
    int64_t upTo = ids.empty() ? 0 : *std::max_element(ids.begin(), ids.end());
    {
        std::lock_guard lock(mutex_);
        upTo = std::max(upTo, watermark_);
        for (int64_t id : inFlight_) upTo = std::max(upTo, id);
        for (int64_t id : handed_) upTo = std::max(upTo, id);
    }
    try {
        if (!conn) conn = options_.openConnection();
        upTo = std::max(upTo, conn->queryInt(kLastJob).value_or(0));
    } catch (const std::exception&) {
        // The ids the broker knows stand in.
    }
    if (upTo <= 0) return;
    try {
        writeDiscardedNote(discardedNote(file_), upTo);
        core::WriteLog(
            "The discarded jobs stay open until the next start, which marks them aborted (up to job " +
            std::to_string(upTo) + ")" + why);
    } catch (const std::exception& e) {
        core::WriteLog(std::string("ERROR: cannot leave the discarded jobs to the next start: ") + e.what());
    }
}

int Broker::queueDepth() const {
    std::lock_guard lock(mutex_);
    std::size_t n = delayed_.size() + held_.size();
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

long long Broker::looks() const {
    std::lock_guard lock(mutex_);
    return looks_;
}

int Broker::readers(int queue) const {
    if (queue < 0 || queue >= kQueueCount) return 0;
    std::lock_guard lock(mutex_);
    return queues_[queue].readers;
}

int Broker::idleReaders(int queue) const {
    if (queue < 0 || queue >= kQueueCount) return 0;
    std::lock_guard lock(mutex_);
    return int(queues_[queue].idleReaders.size());
}

}  // namespace tarvolen::core::processor
