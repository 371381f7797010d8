#pragma once
// One running program per program folder: a lock held on a file in the folder
// for as long as the program runs. The system drops the lock when the process
// ends, however it ends, so a crashed run never blocks the next start.

#include <filesystem>
#include <memory>
#include <string_view>

namespace tarvolen::core::startup {

inline constexpr std::string_view kAlreadyRunningText =
    "ERROR: Tarvolen is already running. Only one istance of the program can run at one time. Cannot "
    "continue.";

class InstanceLock final {
  public:
    enum class Result { Acquired, AlreadyRunning, Unavailable };
    // Takes the lock on `programFolder`/tarvolen.lock. `lock` is set on Acquired;
    // Unavailable means the lock file cannot be made (the caller goes on: there
    // is then no way to tell, and refusing to start would be worse).
    static Result acquire(const std::filesystem::path& programFolder, std::unique_ptr<InstanceLock>& lock);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace tarvolen::core::startup
