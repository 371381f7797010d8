/*
 * Tells whether the application database exists in the master folder and creates it when it does
 * not. The folder makes the file, then one IMMEDIATE transaction runs each install-script block in
 * its own savepoint, then each program upgrade step, and commits. Any failure after the file was
 * made goes through failCreation, which drops the file, or with skip_drop_database commits what
 * was built. An adapter presents db::MasterFolder as a DatabaseFolder, the overloads without a
 * folder use the open master connection, and gDatabaseCreated records whether the last creation
 * built a new database.
 */
#include "core/startup/database_creation.h"

#include <pwd.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/master_folder.h"
#include "core/startup/connections.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/ini.h"
#include "core/startup/install_script.h"

namespace tarvolen::core::startup {

namespace {

// Cleared when CreateDatabase starts and set only after a successful commit, so it stays false
// when the database already existed.
bool gDatabaseCreated = false;

// A database error carries its code; any other exception is shown with 0.
std::string errorText(const std::exception& e) {
    if (auto* dbe = dynamic_cast<const db::DbError*>(&e))
        return std::to_string(dbe->code()) + " " + dbe->what();
    return std::string("0 ") + e.what();
}

std::string effectiveUserName() {
    // getpwuid returns null for an unknown uid; the name is then empty.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

// {start_configuration} goes into the script's SQL text, so only a whole number may.
std::optional<std::string> wholeNumber(const std::optional<std::string>& text) {
    // " 3 " gives "3" and "-2" gives "-2", while "3.5", "", "+1" or ten digits give nothing. The
    // nine-digit limit keeps the value inside int range.
    if (!text) return std::nullopt;
    const std::string_view s = trimRight(trimLeft(*text, kSpaceTab), " \t\r");
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::string(s);
}

// Undoes a failed creation: the new file goes, unless the settings keep it.
// `conn` is the open connection on the new file, or null when opening failed.
int failCreation(DatabaseFolder& folder, const std::string& name, const CreationSettings& settings,
                 std::unique_ptr<db::Connection> conn) {
    // This path commits the open transaction, so the blocks that ran before the failure stay. The
    // result is still 0, so the caller sees a failed creation.
    if (settings.skipDropDatabase) {
        // Keep what was built before the failing block, for inspection.
        if (conn) {
            try {
                if (conn->inTransaction()) conn->exec("COMMIT");
            } catch (const std::exception& e) {
                WriteLog("ERROR: " + errorText(e));
            }
        }
        WriteLog("skip_drop_database=1: the database " + name + " is kept as far as it was built");
        return 0;
    }
    WriteLog("Drop database: " + name);
    if (conn) {
        try {
            // An error from the rollback is logged and the drop still goes ahead.
            if (conn->inTransaction()) conn->exec("ROLLBACK");
        } catch (const std::exception& e) {
            WriteLog("ERROR: " + errorText(e));
        }
        conn.reset();  // closes the file before it is deleted
    }
    WriteLog("Dropping DB");
    try {
        // A failed drop is only logged; the result stays 0.
        folder.drop(name);
        WriteLog("Drop database success");
    } catch (const std::exception& e) {
        WriteLog("ERROR: Drop database failed: " + errorText(e));
    }
    return 0;
}

// The master folder object seen through what the creation needs of it.
class MasterFolderAdapter final : public DatabaseFolder {
  public:
    explicit MasterFolderAdapter(db::MasterFolder& folder) : folder_(folder) {}
    // A failed folder check becomes an exception, so DatabaseExists reports -1 rather than
    // "absent". This keeps CreateDatabase from building in a folder it could not inspect.
    bool exists(const std::string& name) override {
        FolderStatus status = folder_.check();
        if (!status) throw std::runtime_error(std::to_string(status.errorNumber) + " " + status.message);
        return folder_.databaseExists(name);
    }
    void create(const std::string& name) override { folder_.createDatabase(name); }
    std::unique_ptr<db::Connection> open(const std::string& name) override {
        return db::Connection::open(folder_.databasePath(name));
    }
    std::unique_ptr<db::Connection> openForReading(const std::string& name) override {
        db::OpenOptions options;
        options.readOnly = true;
        return db::Connection::open(folder_.databasePath(name), options);
    }
    void drop(const std::string& name) override { folder_.dropDatabase(name); }

  private:
    using FolderStatus = db::FolderStatus;
    db::MasterFolder& folder_;
};

}  // namespace

// These overloads wrap the folder in a stack adapter and defer to the DatabaseFolder versions.
int DatabaseExists(db::MasterFolder& folder, const std::string& name) {
    MasterFolderAdapter adapter(folder);
    return DatabaseExists(adapter, name);
}

int CreateDatabase(db::MasterFolder& folder, const std::string& name, const CreationSettings& settings) {
    MasterFolderAdapter adapter(folder);
    return CreateDatabase(adapter, name, settings);
}

int CreateDatabase(db::MasterFolder& folder, const std::string& name) {
    return CreateDatabase(folder, name, CreationSettingsFromIni());
}

bool IsValidDatabaseName(std::string_view name) {
    // Accepts 1 to 128 ASCII letters, digits or underscores: "Tarvolen_DB2" passes, while "my-db"
    // or "" fails.
    if (name.empty() || name.size() > 128) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string DatabaseNameFromIni() {
    auto v = ReadIni("dbname");
    return (v && !v->empty()) ? *v : std::string("TarvolenDB");
}

CreationSettings CreationSettingsFromIni() {
    CreationSettings s;
    s.dbusr = ReadIni("dbusr").value_or("");
    auto who = ReadIni("whoami");
    // An absent or empty whoami falls back to the process's effective user name.
    s.ntusername = (who && !who->empty()) ? *who : effectiveUserName();
    s.startConfiguration = ReadIni("start_configuration");
    // Only the exact text "1" keeps a failed database; "true" or " 1" does not.
    s.skipDropDatabase = ReadIni("skip_drop_database").value_or("") == "1";
    return s;
}

int DatabaseExists(DatabaseFolder& folder, const std::string& name) {
    WriteLog("Checking for Tarvolen database");
    // An invalid name returns -1 before the folder is asked, just as a failed check would.
    if (!IsValidDatabaseName(name)) {
        WriteLog("ERROR: dbname \"" + name + "\" is not valid: use letters, digits and underscores only");
        return -1;
    }
    int result;
    try {
        result = folder.exists(name) ? 1 : 0;
    } catch (const std::exception& e) {
        WriteLog("ERROR: cannot tell whether the database " + name + " exists: " + errorText(e));
        return -1;
    }
    WriteLog("DatabaseExists=" + std::to_string(result));
    return result;
}

int CreateDatabase(DatabaseFolder& folder, const std::string& name) {
    return CreateDatabase(folder, name, CreationSettingsFromIni());
}

int CreateDatabase(DatabaseFolder& folder, const std::string& name, const CreationSettings& settings) {
    gDatabaseCreated = false;
    int exists = DatabaseExists(folder, name);
    // An existing database counts as success; no script runs and gDatabaseCreated stays false.
    if (exists == 1) return 1;
    if (exists < 0) return 0;  // never create over something we could not inspect

    WriteLog("New database with name: " + name);

    // Checked before the file is made, so a bad value leaves the folder untouched.
    auto startConfiguration = wholeNumber(settings.startConfiguration);
    if (!startConfiguration) {
        WriteLog("ERROR: start_configuration must be a whole number (0 to 4), found \"" +
                 settings.startConfiguration.value_or("") + "\"");
        return 0;
    }
    InstallPlaceholders values{settings.dbusr, name, settings.ntusername, *startConfiguration};
    std::vector<InstallScriptBlock> blocks = LoadInstallScript();

    try {
        folder.create(name);
    } catch (const std::exception& e) {
        // Not ours: nothing to drop.
        WriteLog("ERROR: cannot create the database " + name + ": " + errorText(e));
        return 0;
    }

    std::unique_ptr<db::Connection> conn;
    try {
        conn = folder.open(name);
        // BEGIN IMMEDIATE takes the write lock at once, for the whole run of blocks.
        conn->exec("BEGIN IMMEDIATE");
    } catch (const std::exception& e) {
        WriteLog("ERROR: cannot open the new database " + name + ": " + errorText(e));
        // conn is still null when the open itself threw; failCreation handles both cases.
        return failCreation(folder, name, settings, std::move(conn));
    }

    const std::string total = std::to_string(blocks.size());
    for (const InstallScriptBlock& block : blocks) {
        WriteLog("CreateDatabase cmd n.:" + std::to_string(block.number) + "/" + total);
        std::string sql = FillPlaceholders(block.text, values);
        try {
            // Each block runs in its own savepoint, so a failing block's partial effect is undone
            // before the kept-database path commits the blocks that came before it.
            conn->exec("SAVEPOINT install_block");
            conn->exec(sql);
            conn->exec("RELEASE install_block");
        } catch (const std::exception& e) {
            WriteLog("ERROR: " + sql);
            WriteLog("ERROR: " + errorText(e) + " (" + block.file + ")");
            try {
                // Releasing after the rollback removes the savepoint, leaving the outer
                // transaction as it was before the block.
                conn->exec("ROLLBACK TO install_block");
                conn->exec("RELEASE install_block");
            } catch (const std::exception&) {
                // The outer transaction may already be gone; the drop path copes.
            }
            return failCreation(folder, name, settings, std::move(conn));
        }
    }

    // The upgrade steps run on the same connection after every block. A failing step takes the
    // same undo path as a failing block.
    for (const UpgradeStep& step : ProgramUpgradeSteps()) {
        WriteLog("CreateDatabase upgrade step: schema " + std::to_string(step.version) + " (" + step.file +
                 ")");
        try {
            ApplyUpgradeStep(*conn, step, values);
        } catch (const std::exception& e) {
            WriteLog("ERROR: " + errorText(e));
            return failCreation(folder, name, settings, std::move(conn));
        }
    }

    try {
        conn->exec("COMMIT");
    } catch (const std::exception& e) {
        WriteLog("ERROR: " + errorText(e));
        return failCreation(folder, name, settings, std::move(conn));
    }
    gDatabaseCreated = true;
    return 1;
}

// These overloads use the connection opened by ConnectMasterDatabase. Without it, the existence
// test gives -1 and the creation gives 0.
int DatabaseExists(const std::string& name) {
    db::MasterFolder* master = MasterDbConnection();
    if (!master) {
        WriteLog("ERROR: no master connection to test for the database " + name);
        return -1;
    }
    return DatabaseExists(*master, name);
}

int CreateDatabase(const std::string& name) {
    db::MasterFolder* master = MasterDbConnection();
    if (!master) {
        // Cleared here because this path returns before the inner CreateDatabase would clear it.
        gDatabaseCreated = false;
        WriteLog("ERROR: no master connection to create the database " + name);
        return 0;
    }
    return CreateDatabase(*master, name);
}

bool DatabaseCreated() {
    return gDatabaseCreated;
}

}  // namespace tarvolen::core::startup
