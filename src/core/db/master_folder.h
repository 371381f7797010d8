#pragma once
// The "master connection": an object for the folder that holds the database
// files, not a SQL connection. It answers whether the folder can be used,
// whether a database exists, creates one (never over an existing file), drops
// one (only a file this run created) and compacts one. Database `name` lives
// in `{folder}/{name}.db`.

#include <string>
#include <string_view>

#include "core/db/connection.h"

namespace tarvolen::core::db {

// The outcome of MasterFolder::check(): ok, or the error number (errno) and its description.
struct FolderStatus {
    bool ok = true;
    int errorNumber = 0;
    std::string message;
    explicit operator bool() const noexcept { return ok; }
};

class MasterFolder final {
  public:
    explicit MasterFolder(std::string folder);

    const std::string& folder() const noexcept { return folder_; }

    // Whether the folder exists, is a folder and a file can be created in it.
    FolderStatus check() const;

    // `{folder}/{name}.db`. A name that is empty, "." or "..", or holds "/" or
    // a NUL would point outside the folder: DbError.
    std::string databasePath(std::string_view name) const;

    bool databaseExists(std::string_view name) const;

    // Creates an empty database in WAL mode. Fails when the file exists.
    void createDatabase(std::string_view name);

    // Deletes the database file (and its -wal and -shm files). Refused for a
    // file that this run of the program did not create (any MasterFolder
    // object of the run counts, since each reconnection makes a new one).
    void dropDatabase(std::string_view name);

    // Rebuilds the file without its free pages (VACUUM) and empties the WAL.
    void compact(std::string_view name, const OpenOptions& options = {});

  private:
    std::string folder_;
};

}  // namespace tarvolen::core::db
