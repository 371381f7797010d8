#pragma once
// A database file as a first start makes it: the whole installation script and
// every upgrade step run on it (`upgraded` false: the installation script only,
// schema 1).

#include <memory>

#include "core/db/connection.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

namespace tarvolen::test {

inline std::unique_ptr<core::db::Connection> installedDatabase(const TempDir& dir, bool upgraded = true) {
    core::db::OpenOptions options;
    options.create = true;
    auto conn = core::db::Connection::open((dir.path() / "TarvolenDB.db").string(), options);
    core::startup::InstallPlaceholders values{"tarvolen", "TarvolenDB", "tester", "0"};
    for (const auto& block : core::startup::LoadInstallScript())
        conn->exec(core::startup::FillPlaceholders(block.text, values));
    if (upgraded) {
        for (const auto& step : core::startup::ProgramUpgradeSteps())
            core::startup::ApplyUpgradeStep(*conn, step, values);
    }
    return conn;
}

}  // namespace tarvolen::test
