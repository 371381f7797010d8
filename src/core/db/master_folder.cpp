/*
 * Manages database files inside one folder through system calls and SQLite connections. A
 * process-wide set, guarded by a mutex, records the canonical path of each database created in
 * this run. createDatabase adds a path only after the new file opens, and dropDatabase deletes
 * only files found in the set. Each operation first turns the name into a path with databasePath,
 * which rejects names that would lead out of the folder. Errors are thrown as DbError with a
 * SQLite code and a message naming the database.
 */
#include "core/db/master_folder.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

namespace tarvolen::core::db {

namespace fs = std::filesystem;

namespace {

// Files created by this run, by canonical path: the only ones a drop may delete.
std::mutex createdMutex;
std::set<std::string>& createdFiles() {
    static std::set<std::string> files;
    return files;
}

// Paths are compared in canonical form, so two spellings of one file share an entry; when
// weakly_canonical fails, the absolute path with its dot parts folded is used instead.
std::string canonicalText(const std::string& path) {
    std::error_code ec;
    auto p = fs::weakly_canonical(path, ec);
    return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

void removeIfThere(const std::string& path, const std::string& what) {
    // A file that is already gone (ENOENT) is not an error; errno is copied before the message is
    // built.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        int e = errno;
        throw DbError(SQLITE_IOERR, what + ": cannot delete '" + path + "': " + std::strerror(e));
    }
}

}  // namespace

MasterFolder::MasterFolder(std::string folder) : folder_(std::move(folder)) {}

FolderStatus MasterFolder::check() const {
    auto failed = [this](int e, const std::string& why) {
        return FolderStatus{false, e, "The data folder '" + folder_ + "' " + why};
    };
    struct stat st {};
    // The checks run in order: the folder is set, can be reached, is a folder, and is writable.
    if (folder_.empty()) return failed(ENOENT, "is not set");
    if (::stat(folder_.c_str(), &st) != 0) {
        int e = errno;
        return failed(e, std::string("cannot be reached: ") + std::strerror(e));
    }
    if (!S_ISDIR(st.st_mode)) return failed(ENOTDIR, "is not a folder");
    // Permission bits do not tell the whole story (read-only mounts, ACLs): try it.
    std::string probe = (fs::path(folder_) / ".tarvolen-probe-XXXXXX").string();
    int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        int e = errno;
        return failed(e, std::string("is not writable: ") + std::strerror(e));
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

std::string MasterFolder::databasePath(std::string_view name) const {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        throw DbError(SQLITE_MISUSE, "Invalid database name '" +
                                         std::string(name.substr(0, name.find('\0'))) +
                                         "': it must be a plain file name");
    }
    return (fs::path(folder_) / (std::string(name) + ".db")).string();
}

bool MasterFolder::databaseExists(std::string_view name) const {
    struct stat st {};
    return ::stat(databasePath(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void MasterFolder::createDatabase(std::string_view name) {
    const std::string path = databasePath(name);
    const std::string what = "Cannot create database '" + std::string(name) + "'";
    // O_EXCL makes the open fail whenever the file already exists, even one that appeared a moment
    // earlier, so an existing database is never overwritten.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        int e = errno;
        if (e == EEXIST) throw DbError(SQLITE_CANTOPEN, what + ": the file '" + path + "' already exists");
        throw DbError(SQLITE_CANTOPEN, what + ": cannot create '" + path + "': " + std::strerror(e));
    }
    ::close(fd);
    // If opening fails, the empty file and any -wal and -shm files are removed before the error is
    // rethrown.
    try {
        // SQLite discards a WAL left beside a zero-byte file, so an earlier file's log never leaks in.
        auto conn = Connection::open(path);  // sets WAL mode on the new file
    } catch (...) {
        ::unlink(path.c_str());
        ::unlink((path + "-wal").c_str());
        ::unlink((path + "-shm").c_str());
        throw;
    }
    // The path is recorded only after the open succeeds, so a failed create never becomes
    // droppable.
    std::lock_guard lock(createdMutex);
    createdFiles().insert(canonicalText(path));
}

void MasterFolder::dropDatabase(std::string_view name) {
    const std::string path = databasePath(name);
    const std::string what = "Cannot drop database '" + std::string(name) + "'";
    if (!databaseExists(name)) throw DbError(SQLITE_NOTFOUND, what + ": '" + path + "' does not exist");
    const std::string key = canonicalText(path);
    // The lock is held through all the deletions, so no other thread can record or drop the same
    // file in between.
    std::lock_guard lock(createdMutex);
    if (!createdFiles().count(key)) {
        throw DbError(SQLITE_PERM,
                      what + ": '" + path + "' was not created by this run of the program, so it is kept");
    }
    removeIfThere(path, what);
    // The entry is removed once the main file is deleted, so a failure on the -wal or -shm file
    // still leaves the database dropped.
    createdFiles().erase(key);
    removeIfThere(path + "-wal", what);
    removeIfThere(path + "-shm", what);
}

void MasterFolder::compact(std::string_view name, const OpenOptions& options) {
    const std::string path = databasePath(name);
    const std::string what = "Cannot compact database '" + std::string(name) + "'";
    if (!databaseExists(name)) throw DbError(SQLITE_NOTFOUND, what + ": '" + path + "' does not exist");
    OpenOptions o = options;
    // Whatever the caller passed, the file must already exist and must be opened writable for
    // VACUUM.
    o.create = false;
    o.readOnly = false;
    try {
        auto conn = Connection::open(path, o);
        conn->exec("VACUUM");
        // After VACUUM, the checkpoint copies the rewritten pages into the file and truncates the
        // WAL to zero bytes.
        conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const DbError& e) {
        // Keeps the SQLite code and puts the database's name in front of the message.
        throw DbError(e.code(), what + ": " + e.what());
    }
}

}  // namespace tarvolen::core::db
