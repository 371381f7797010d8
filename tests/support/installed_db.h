#pragma once
// A database file with the whole installation script run on it.

#include <memory>

#include "core/db/connection.h"
#include "core/startup/install_script.h"
#include "support/temp_dir.h"

namespace tarvolen::test {

inline std::unique_ptr<core::db::Connection> installedDatabase(const TempDir& dir) {
    core::db::OpenOptions options;
    options.create = true;
    auto conn = core::db::Connection::open((dir.path() / "TarvolenDB.db").string(), options);
    core::startup::InstallPlaceholders values{"tarvolen", "TarvolenDB", "tester", "0"};
    for (const auto& block : core::startup::LoadInstallScript()) conn->exec(core::startup::FillPlaceholders(block.text, values));
    return conn;
}

}  // namespace tarvolen::test
