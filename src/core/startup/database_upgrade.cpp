/*
 * Turns the upgrade step files built into the program into steps sorted by version, and applies to
 * a database the steps it still lacks. LoadUpgradeSteps takes the version from each file name,
 * splits the file into blocks with SplitInstallScript and numbers those blocks within the step.
 * ProgramUpgradeSteps keeps that result for the rest of the run. UpgradeDatabase reads the stored
 * version on a connection that cannot write, refuses a file with no version or a newer one, then
 * opens a writable connection and runs each later step through ApplyUpgradeStep. ApplyUpgradeStep
 * executes a step's blocks and writes its version to tbl_SysSchemaVersion in one transaction.
 */
#include "core/startup/database_upgrade.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "core/base/embedded_file.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/schema_version.h"
#include "core/startup/database_creation.h"

namespace tarvolen::core::db {
extern const tarvolen::core::EmbeddedFile kUpgradeStepFiles[];
extern const int kUpgradeStepFilesCount;
}  // namespace tarvolen::core::db

namespace tarvolen::core::startup {

namespace {

// The version a step file's name starts with ("002_windows.sql" -> 2), or 0.
int versionOfFile(std::string_view name) {
    // Only the last path component counts, so "sql/upgrades/002_x.sql" gives 2 just as "002_x.sql"
    // does.
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    // Returns 0 for a name with no leading digits, with more than six of them, made only of
    // digits, or whose digits are not followed by "_". Six digits at most keep stoi within int.
    // Example: "010_a.sql" has 3 digits and "_" at index 3, so it gives 10.
    if (digits == 0 || digits > 6 || digits >= name.size() || name[digits] != '_') return 0;
    return std::stoi(std::string(name.substr(0, digits)));
}

// A DbError is logged with its own code in front and any other exception with 0, so every logged
// error has the form "code text".
std::string errorText(const std::exception& e) {
    if (auto* dbe = dynamic_cast<const db::DbError*>(&e))
        return std::to_string(dbe->code()) + " " + dbe->what();
    return std::string("0 ") + e.what();
}

}  // namespace

std::vector<UpgradeStep> LoadUpgradeSteps(const EmbeddedFile* files, int count) {
    std::vector<UpgradeStep> steps;
    for (int i = 0; i < count; ++i) {
        // 1 is the installation script's own version and 0 means the name did not parse, so both
        // are refused, and the throw stops the whole load.
        const int version = versionOfFile(files[i].name);
        if (version < 2) {
            throw std::runtime_error("upgrade step file \"" + std::string(files[i].name) +
                                     "\" must be named NNN_name.sql with NNN above 1");
        }
        UpgradeStep step{version, std::string(files[i].name),
                         SplitInstallScript(files[i].name, files[i].text)};
        // Block numbers start again at 1 in each step, so an error names the block inside that
        // step's file.
        for (size_t b = 0; b < step.blocks.size(); ++b) step.blocks[b].number = static_cast<int>(b) + 1;
        steps.push_back(std::move(step));
    }
    // Once sorted, UpgradeDatabase can walk the steps in order and LatestSchemaVersion can take
    // the last one. Any duplicates are then next to each other, which the loop below relies on.
    std::sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    for (size_t i = 1; i < steps.size(); ++i) {
        if (steps[i].version == steps[i - 1].version) {
            throw std::runtime_error("two upgrade steps to schema " + std::to_string(steps[i].version) +
                                     ": " + steps[i - 1].file + ", " + steps[i].file);
        }
    }
    return steps;
}

const std::vector<UpgradeStep>& ProgramUpgradeSteps() {
    // Built once, on the first call. If loading throws, the exception reaches the caller and the
    // next call tries again.
    static const std::vector<UpgradeStep> steps =
        LoadUpgradeSteps(db::kUpgradeStepFiles, db::kUpgradeStepFilesCount);
    return steps;
}

int LatestSchemaVersion(const std::vector<UpgradeStep>& steps) {
    // With no steps the schema is the installation script's, 1. Otherwise it is the last sorted
    // version: steps 2, 3 and 5 give 5.
    return steps.empty() ? 1 : steps.back().version;
}

int ProgramSchemaVersion() {
    return LatestSchemaVersion(ProgramUpgradeSteps());
}

void ApplyUpgradeStep(db::Connection& db, const UpgradeStep& step, const InstallPlaceholders& values) {
    db::Transaction tx(db);
    for (const InstallScriptBlock& block : step.blocks) {
        try {
            // Placeholders are filled block by block, just before each block runs.
            db.exec(FillPlaceholders(block.text, values));
        } catch (const db::DbError& e) {
            throw db::DbError(e.code(), std::string(e.what()) + " (" + step.file + ", block " +
                                            std::to_string(block.number) + ")");
        }
    }
    auto set = db.prepare("UPDATE tbl_SysSchemaVersion SET Version = ?1 WHERE ID = 1");
    set.bind(1, static_cast<int64_t>(step.version));
    set.step();
    // Exactly one changed row is required. 0 means the row with ID 1 is missing, and throwing here
    // leaves the step's blocks uncommitted.
    if (db.changes() != 1) throw std::runtime_error("the schema version row is missing");
    tx.commit();
}

int UpgradeDatabase(DatabaseFolder& folder, const std::string& name) {
    // The values come from the INI at each call, and a missing start_configuration becomes "0".
    const CreationSettings settings = CreationSettingsFromIni();
    InstallPlaceholders values{settings.dbusr, name, settings.ntusername,
                               settings.startConfiguration.value_or("0")};
    return UpgradeDatabase(folder, name, ProgramUpgradeSteps(), values);
}

int UpgradeDatabase(DatabaseFolder& folder, const std::string& name, const std::vector<UpgradeStep>& steps,
                    const InstallPlaceholders& values) {
    const int known = LatestSchemaVersion(steps);
    int stored = 0;
    try {
        // Read on a connection that cannot write, so a refused file stays as it was.
        auto reader = folder.openForReading(name);
        // With no version row the file is refused and returns 0 without being upgraded.
        auto v = db::StoredSchemaVersion(*reader);
        if (!v) {
            WriteLog("ERROR: The database " + name +
                     " carries no schema version; it was not made by Tarvolen.");
            return 0;
        }
        stored = *v;
    } catch (const std::exception& e) {
        WriteLog("ERROR: cannot read the schema version of the database " + name + ": " + errorText(e));
        return 0;
    }
    // Stored 4 against known 3 is refused. Stored 3 against known 3 returns 1 without opening a
    // writable connection.
    if (stored > known) {
        WriteLog("ERROR: The database " + name + " was made by a newer version of Tarvolen (schema " +
                 std::to_string(stored) + "); this program knows schema " + std::to_string(known) + ".");
        return 0;
    }
    if (stored == known) return 1;

    std::unique_ptr<db::Connection> conn;
    try {
        conn = folder.open(name);
    } catch (const std::exception& e) {
        WriteLog("ERROR: cannot open the database " + name + " to upgrade it: " + errorText(e));
        return 0;
    }
    WriteLog("Upgrading database " + name + " from schema " + std::to_string(stored) + " to schema " +
             std::to_string(known));
    // Steps at or below the stored version are skipped. With stored 2 and steps 2, 3 and 4, only 3
    // and 4 run, each committed on its own, so a failure in 4 leaves the database at 3.
    for (const UpgradeStep& step : steps) {
        if (step.version <= stored) continue;
        try {
            ApplyUpgradeStep(*conn, step, values);
        } catch (const std::exception& e) {
            WriteLog("ERROR: Upgrade of database " + name + " to schema " + std::to_string(step.version) +
                     " failed: " + errorText(e));
            return 0;
        }
        WriteLog("Database " + name + " upgraded to schema " + std::to_string(step.version) + " (" +
                 step.file + ")");
    }
    return 1;
}

}  // namespace tarvolen::core::startup
