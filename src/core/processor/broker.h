#pragma once
// The in-process broker: 32 job queues with readers started on demand.
//
// Committed jobs arrive through the routing hand-over (routing.h). A job whose
// DateStart lies ahead waits in a delay heap and is queued when it is due. Each
// queue starts readers while jobs wait, up to its limit (25; one on queues 13,
// 14 and 15, which therefore run in order); a reader that finds nothing for the
// idle time ends. Each reader thread has its own Connection, opened from the
// program's connection factory, and runs each job it takes through the run
// function (the queue's activation procedure).
//
// A job is never lost and never handed to two readers while the broker runs:
// it is handed over once after its insert commits, and at start the broker
// takes the jobs that were committed but never started (marking those a crash
// left half run as failed, "ERROR aborted"). Jobs that no routing trigger
// handed over (inserted by another process, such as the sqlite3 shell) are
// found by a look at the table every `pickupInterval`: one that is still not
// handed over at the next look is taken, so within two intervals.
//
// The readers' own writes (start, closing, bookkeeping) go through one writer
// thread per database (group_writer.h), which the broker runs.
//
// Time is read from the clock of the options (the program's clock): the delay
// heap, the look for jobs no one handed over and the readers' idle time follow
// it, so a test moves it instead of waiting.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/processor/routing.h"

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::processor {

// One job as a reader takes it.
struct Delivery {
    int64_t id = 0;
    int queue = 0;
    bool held = false;  // it waited in the delay heap for its DateStart
    // The broker counts the job as running while any copy of this is held: a
    // run that leaves its last writes to the job writer keeps a copy with them,
    // so the job ends (for hold(), stop() and a second hand-over) once they are
    // committed, while its reader already takes its next job.
    std::shared_ptr<void> running;
    // Called by the run once the job's start is committed and its handler is
    // about to run (calling it again does nothing). Until then the reader only
    // waits for the job writer and counts as about to be free: a queue starts
    // another reader only while few of its readers (four) are in that state, so
    // a burst of short jobs does not start a thread and a connection per waiting
    // job.
    // A run that never calls it counts as starting until it returns.
    std::function<void()> started;
};

class JobWriter;

struct BrokerOptions {
    // Opens a connection on the application database (one per reader thread,
    // one for the writer, one for the look for jobs no one handed over; each is
    // used by one thread only).
    std::function<std::unique_ptr<db::Connection>()> openConnection;
    // Runs one job on the reader's connection: the queue's activation procedure
    // (MakeActivation() with its defaults when left empty).
    std::function<void(db::Connection&, const Delivery&)> run;
    // A reader that finds no job for this long ends.
    std::chrono::milliseconds idleTimeout{60000};
    // How often the table is looked at for jobs that no one handed over.
    std::chrono::milliseconds pickupInterval{500};
    // The jobs an earlier run left waiting whose process this names are held at start
    // until releaseHeld(): those that call the exchange must wait for the login (empty:
    // none is held).
    std::function<bool(std::string_view process)> holdAtStart;
    const Clock* clock = nullptr;  // nullptr: the program's clock
};

class Broker final : public JobSink {
  public:
    explicit Broker(BrokerOptions options);
    ~Broker() override;  // stops
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Starts taking the jobs of the database the factory opens: marks the jobs
    // a crash left half run as "ERROR aborted", queues the committed jobs that
    // never started, then every job handed over. Throws when the database
    // cannot be read. Starting a running broker does nothing.
    void start();
    // Stops taking work and waits for the running jobs to end; what waited is
    // dropped (a later start takes it from the table again).
    void stop();
    // The same, waiting for the running jobs (their readers and their closing writes) only
    // until `until`: false when some still run then (a call the exchange has not answered, a
    // write that another program's lock holds back). The broker must then outlive them: the
    // program ends without them, as a killed one would, and the next start marks them aborted.
    bool stop(std::chrono::steady_clock::time_point until);
    bool running() const;

    // A new broker identity: stops taking work, lets running jobs finish
    // within `bound`, discards every waiting job and marks each job that never
    // ran as failed ("ERROR aborted"), then takes work again. Returns true when
    // every running job ended within the bound.
    bool newBrokerIdentity(std::chrono::milliseconds bound);

    // For the data reset, which empties the job table and restarts its ids:
    // hold() stops taking work, lets running jobs finish within `bound` and
    // discards what waited (also what arrives while held); resume() takes work
    // again. hold returns true when every running job ended within the bound.
    bool hold(std::chrono::milliseconds bound);
    void resume();
    // The shut-down's half of a new broker identity, after hold(): marks each job that never
    // ran as failed ("ERROR aborted") in one write, or, when the database cannot be written,
    // leaves them to the next start, which marks them before it takes any. The broker stays held.
    void markDiscarded();
    // The ids of the jobs being run (in order).
    std::vector<int64_t> runningJobIds() const;

    // Hands the jobs held at start (BrokerOptions::holdAtStart) to their queues; from
    // then on none is held until the next start. Returns how many were released.
    int releaseHeld();
    // The ids of the jobs held at start and not yet released.
    std::vector<int64_t> heldJobs() const;

    // Jobs waiting to be taken (in the queues and the delay heap): the System
    // Monitor's "Processes Queue".
    int queueDepth() const;
    // Jobs waiting on one queue (not counting the delay heap).
    int queueDepth(int queue) const;
    // Jobs being run right now.
    int runningJobs() const;
    // Reader threads alive on one queue.
    int readers(int queue) const;
    // Of those, the ones waiting for a job.
    int idleReaders(int queue) const;
    // Looks at the table for jobs no one handed over, so far.
    long long looks() const;

    // The hand-over (called after the inserting transaction committed).
    void deliver(int64_t id, int queue,
                 std::optional<std::chrono::system_clock::time_point> notBefore) override;

  private:
    enum class State { Stopped, Starting, Running, Held };
    // A reader waiting for work, on its own condition variable, so that the
    // next job wakes the reader that went idle last.
    struct IdleReader {
        std::condition_variable cv;
        enum class State { Busy, Listed, Called } state = State::Busy;
    };
    struct Queue {
        std::deque<Delivery> ready;
        int readers = 0;
        int called = 0;    // readers taken from idleReaders for a job, not yet awake
        int starting = 0;  // readers waiting for their job's start to be committed
        // Last idle last. Waking the last one leaves the others idle, so that
        // the readers a burst started end after their idle time even while a
        // trickle of jobs goes on: woken in turn, each would keep its thread
        // and its connection for good.
        std::vector<IdleReader*> idleReaders;
        std::condition_variable cv;  // readers still opening their connection
    };
    struct Delayed {
        std::chrono::system_clock::time_point due;
        uint64_t seq;
        Delivery job;
        bool operator>(const Delayed& o) const { return due != o.due ? due > o.due : seq > o.seq; }
    };

    void deliverLocked(int64_t id, int queue, std::optional<std::chrono::system_clock::time_point> notBefore);
    void dispatchLocked(const Delivery& job, std::optional<std::chrono::system_clock::time_point> notBefore);
    void enqueueLocked(const Delivery& job);
    // Wakes every reader of `q`, idle or opening its connection (a stop, the
    // clock moved by hand).
    static void wakeQueueLocked(Queue& q);
    void spawnLocked(int queue);
    void readerMain(int queue);
    void timerMain();
    void discardWaitingLocked();
    bool drainLocked(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds bound);
    void markAborted(const std::vector<int64_t>& ids, bool neverStartedToo);
    bool stopUntil(const std::optional<std::chrono::steady_clock::time_point>& until);
    void pickUp(std::unique_ptr<db::Connection>& conn);
    void wakeAll();
    void ended(int64_t id);

    BrokerOptions options_;
    const Clock& clock_;
    int clockWatch_ = 0;
    std::string file_;
    std::unique_ptr<JobWriter> writer_;
    mutable std::mutex mutex_;
    std::condition_variable timerCv_;
    std::condition_variable drainCv_;
    State state_ = State::Stopped;
    bool stopping_ = false;
    Queue queues_[kQueueCount];
    std::priority_queue<Delayed, std::vector<Delayed>, std::greater<>> delayed_;
    uint64_t seq_ = 0;
    int running_ = 0;
    std::vector<std::pair<int64_t, int>> startBuffer_;  // handed over while starting
    std::vector<std::optional<std::chrono::system_clock::time_point>> startBufferNotBefore_;
    std::vector<int64_t> discarded_;
    // Jobs held at start: counted as waiting (in inFlight_) until released or discarded.
    struct HeldJob {
        int64_t id;
        int queue;
        std::optional<std::chrono::system_clock::time_point> notBefore;
    };
    std::vector<HeldJob> held_;
    // Ids waiting or running: a second hand-over of one of them is ignored, so
    // no job runs twice at once whatever path delivered it.
    std::unordered_set<int64_t> inFlight_;
    // Ids the broker took from the table itself (at start, or as not handed
    // over), with when: a hand-over of one of them still on its way is ignored.
    std::unordered_map<int64_t, std::chrono::system_clock::time_point> pickedUp_;
    // The look for jobs no one handed over: every id up to `watermark_` is
    // accounted for; `handed_` holds the ids above it that were handed over,
    // `sighted_` those the last look found not handed over.
    int64_t watermark_ = 0;
    std::unordered_set<int64_t> handed_;
    std::unordered_set<int64_t> sighted_;
    std::chrono::system_clock::time_point nextPickup_{};
    long long looks_ = 0;
    bool lookFailing_ = false;  // its error is logged once, not at every look
    int liveThreads_ = 0;       // reader threads (detached) not yet ended
    std::thread timer_;
};

}  // namespace tarvolen::core::processor
