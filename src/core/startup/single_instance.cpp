/*
 * Takes an exclusive, non-blocking flock on a lock file in the program folder. The InstanceLock
 * object owns the open descriptor, so the lock lasts until that object is destroyed and closes it.
 */
#include "core/startup/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tarvolen::core::startup {

InstanceLock::Result InstanceLock::acquire(const std::filesystem::path& programFolder,
                                           std::unique_ptr<InstanceLock>& lock) {
    const auto file = programFolder / "tarvolen.lock";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        // EWOULDBLOCK means another process holds the lock; any other flock failure gives no
        // answer either way, so it is reported as Unavailable.
        return err == EWOULDBLOCK ? Result::AlreadyRunning : Result::Unavailable;
    }
    lock.reset(new InstanceLock(fd));
    return Result::Acquired;
}

InstanceLock::~InstanceLock() {
    ::close(fd_);
}

}  // namespace tarvolen::core::startup
