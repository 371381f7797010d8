#pragma once
// Creating the application database on the first start.
//
// The database is one SQLite file in the server-instance folder. When it is
// missing, CreateDatabase creates the file exclusively and runs every block of
// the installation script on it inside one transaction, logging one line per
// block. A failed block rolls the transaction back and deletes the new file
// again (unless the installation setting skip_drop_database is "1"), so a
// failed creation leaves nothing half made. A file that existed before this
// start is never changed, recreated or deleted here.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::db {
class Connection;
class MasterFolder;
}  // namespace tarvolen::core::db

namespace tarvolen::core::startup {

// What the creation needs of the folder that holds the database (the master
// connection). Every operation throws std::exception on failure.
class DatabaseFolder {
  public:
    virtual ~DatabaseFolder() = default;
    // Whether the database file exists.
    virtual bool exists(const std::string& name) = 0;
    // Creates the empty database file; fails when it exists already.
    virtual void create(const std::string& name) = 0;
    // A connection on the database (the usual per-connection set-up applied).
    virtual std::unique_ptr<db::Connection> open(const std::string& name) = 0;
    // A connection that cannot write (reading the schema version of a file that
    // may have to be refused unchanged). By default the ordinary one.
    virtual std::unique_ptr<db::Connection> openForReading(const std::string& name) { return open(name); }
    // Deletes a database file that this run created (with its WAL companions).
    virtual void drop(const std::string& name) = 0;
};

// The installation settings the creation reads.
struct CreationSettings {
    std::string dbusr;                              // INI dbusr
    std::string ntusername;                         // INI whoami, else the effective user
    std::optional<std::string> startConfiguration;  // INI start_configuration (0 to 4)
    bool skipDropDatabase = false;                  // INI skip_drop_database is "1"
};
CreationSettings CreationSettingsFromIni();

// The database name: INI dbname, or "TarvolenDB" when that is empty or missing.
std::string DatabaseNameFromIni();
// A database name must be letters, digits and underscores (it is also a file name).
bool IsValidDatabaseName(std::string_view name);

// 1 when the database exists, 0 when not, -1 when the test itself failed or
// the name is not valid (an "ERROR:" line is logged). Logs "Checking for
// Tarvolen database" before and "DatabaseExists=" with the answer after.
int DatabaseExists(DatabaseFolder& folder, const std::string& name);

// 1 when the database existed or was created now, 0 when creation failed or
// was refused (logged). Sets DatabaseCreated(). A new database gets the
// installation script and then every upgrade step (database_upgrade.h), all
// in one transaction; an existing one is left to UpgradeDatabase.
int CreateDatabase(DatabaseFolder& folder, const std::string& name, const CreationSettings& settings);
int CreateDatabase(DatabaseFolder& folder, const std::string& name);  // settings from the INI

// The same on the program's master folder object.
int DatabaseExists(db::MasterFolder& folder, const std::string& name);
int CreateDatabase(db::MasterFolder& folder, const std::string& name, const CreationSettings& settings);
int CreateDatabase(db::MasterFolder& folder, const std::string& name);

// The same on the open master connection (MasterDbConnection), settings from
// the INI. Without a master connection: an "ERROR:" line and -1 / 0.
int DatabaseExists(const std::string& name);
int CreateDatabase(const std::string& name);

// True when this start created the database.
bool DatabaseCreated();

}  // namespace tarvolen::core::startup
