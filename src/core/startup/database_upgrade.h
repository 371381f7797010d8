#pragma once
// Bringing an existing database up to the schema this program knows.
//
// The installation script in sql/ makes schema 1. Every later change of the
// schema or of installed rows is a numbered upgrade step in sql/upgrades/, a
// file named "NNN_what.sql" where NNN is the schema version the step brings the
// database to (002 first), cut into blocks like the installation script. A new
// database gets the script and then every step, so a fresh database and an
// upgraded one never differ. An existing database is upgraded at start-up, one
// step at a time: each step and its version bump in one transaction, each
// logged; a failing step leaves the database at the version before it. A
// database made by a newer program is refused without writing anything.

#include <string>
#include <vector>

#include "core/startup/install_script.h"

namespace tarvolen::core {
struct EmbeddedFile;
}

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::startup {

class DatabaseFolder;

struct UpgradeStep {
    int version = 0;   // the schema version after the step
    std::string file;  // its file, for the log
    std::vector<InstallScriptBlock> blocks;
};

// The steps of the given files in version order. A file whose name does not
// start with a version above 1 followed by "_", or two files of one version,
// throw std::runtime_error (a build with such a file must not run).
std::vector<UpgradeStep> LoadUpgradeSteps(const EmbeddedFile* files, int count);
// The steps compiled into the program.
const std::vector<UpgradeStep>& ProgramUpgradeSteps();
// The schema version this program makes: 1 plus its steps.
int ProgramSchemaVersion();
int LatestSchemaVersion(const std::vector<UpgradeStep>& steps);

// Runs one step's blocks and sets the stored version, inside the caller's
// transaction (a savepoint of its own). Throws what the failing block threw,
// with the step's file and block number added.
void ApplyUpgradeStep(db::Connection& db, const UpgradeStep& step, const InstallPlaceholders& values);

// Upgrades the existing database `name` of the folder. 1 when it is at the
// program's version afterwards (upgraded or already there), 0 when it was
// refused or a step failed (an "ERROR:" line is logged; the database stays at
// the version before the failing step).
int UpgradeDatabase(DatabaseFolder& folder, const std::string& name);
int UpgradeDatabase(DatabaseFolder& folder, const std::string& name, const std::vector<UpgradeStep>& steps,
                    const InstallPlaceholders& values);

}  // namespace tarvolen::core::startup
