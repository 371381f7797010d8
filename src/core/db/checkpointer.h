#pragma once
// Copies the write-ahead log back into the database file on a connection and a
// thread of its own, so that no writer's commit waits for it. Connections
// opened with OpenOptions::checkpointer pointing here ask for a checkpoint once
// the log passes ~1000 pages; the checkpoint is passive (it never waits for
// readers, and what it cannot copy now goes with a later one).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvolen::core::db {

class Connection;

class Checkpointer final {
  public:
    // Opens its own connection to `databaseFile` and starts its thread. Throws DbError.
    explicit Checkpointer(const std::string& databaseFile);
    // Stops the thread after a last checkpoint when one was asked for.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // Asks for a checkpoint soon; returns at once (called from a committing connection's WAL hook).
    void request() noexcept;
    // Checkpoints run so far.
    uint64_t checkpoints() const;

  private:
    void run();

    std::unique_ptr<Connection> conn_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool asked_ = false;
    bool stopping_ = false;
    uint64_t done_ = 0;
    std::thread thread_;
};

}  // namespace tarvolen::core::db
