/*
 * Reads, writes and sets aside the state file with plain POSIX calls. readStateFile loads the
 * whole file before parsing and tells a missing file apart from one that fails to open, read or
 * parse, or is empty. writeStateFile writes a sibling ".tmp" file, syncs it, renames it over the
 * path and syncs the folder. setAsideUnreadable renames a damaged file to the first free
 * ".unreadable" name without replacing earlier ones.
 */
#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tarvolen::sim {
namespace {

// The folder to sync after a rename. Example: "data/state.json" gives "data", a bare name gives
// ".", and "/state.json" gives "/".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than asked, so it loops. EINTR is retried, and a result of 0 counts
// as failure so the loop cannot spin forever.
bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

StateRead readStateFile(const std::string& path, Json& state, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is Missing; any other open error is Unreadable with its reason.
        if (errno == ENOENT) return StateRead::Missing;
        error = std::strerror(errno);
        return StateRead::Unreadable;
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return StateRead::Unreadable;
        }
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // An empty file counts as unreadable rather than going to the parser.
    if (text.empty()) {
        error = "the file is empty";
        return StateRead::Unreadable;
    }
    try {
        // `state` is assigned only after the parse succeeds, so on failure the caller's value is
        // left as it was.
        state = Json::parse(text);
    } catch (const std::exception& e) {
        error = e.what();
        return StateRead::Unreadable;
    }
    return StateRead::Read;
}

std::string setAsideUnreadable(const std::string& path, std::string& error) {
    for (int n = 1; n <= 10000; ++n) {
        // Tries path.unreadable first, then path.unreadable.2 up to .10000.
        const std::string aside = path + ".unreadable" + (n == 1 ? std::string() : "." + std::to_string(n));
        // The name is taken only when free, in one step: a copy kept before is never replaced.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        // EINVAL or ENOSYS means the one-step rename is not supported here; any other error ends
        // the search.
        if (errno != EINVAL && errno != ENOSYS) {
            error = std::strerror(errno);
            return {};
        }
        // A file system without the one-step form: the free name is looked for first.
        struct stat st;
        // lstat, so a name held even by a dangling symbolic link counts as taken.
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (::rename(path.c_str(), aside.c_str()) == 0) return aside;
        error = std::strerror(errno);
        return {};
    }
    error = "every name for it is taken";
    return {};
}

bool writeStateFile(const std::string& path, const std::string& text, std::string& error) {
    const std::string temp = path + ".tmp";
    // O_TRUNC clears a temporary file left by an earlier failed write.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + std::strerror(errno);
        return false;
    }
    // The data is synced before the rename, so the name never points at contents not yet on the
    // disk.
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        error = "cannot write " + temp + ": " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the folder is best effort: a failure here still returns true.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace tarvolen::sim
