/*
 * Creates an application database in a temporary folder by running the program's own creation step
 * against an adapter over MasterFolder, then opens connections on the resulting file.
 */
#include "support/fresh_database.h"

#include <stdexcept>

#include "core/db/master_folder.h"
#include "core/startup/database_creation.h"

namespace tarvolen::test {

namespace {

// Every hook forwards to MasterFolder on the temporary folder.
class Folder final : public core::startup::DatabaseFolder {
  public:
    explicit Folder(std::string folder) : master_(std::move(folder)) {}
    bool exists(const std::string& name) override { return master_.databaseExists(name); }
    void create(const std::string& name) override { master_.createDatabase(name); }
    std::unique_ptr<core::db::Connection> open(const std::string& name) override {
        return core::db::Connection::open(master_.databasePath(name));
    }
    void drop(const std::string& name) override { master_.dropDatabase(name); }

  private:
    core::db::MasterFolder master_;
};

}  // namespace

FreshDatabase::FreshDatabase(const std::string& name, const std::string& startConfiguration)
    : dir_("tarvolen-db") {
    Folder folder(dir_.path().string());
    core::startup::CreationSettings settings;
    settings.dbusr = "tarvolen";
    settings.ntusername = "tester";
    settings.startConfiguration = startConfiguration;
    // Any result but 1 is treated as a failed installation, so no test runs on a partly made
    // database.
    if (core::startup::CreateDatabase(folder, name, settings) != 1) {
        throw std::runtime_error("the installation script failed on a new database");
    }
    // Built from a new MasterFolder, because the adapter is local to the constructor.
    path_ = core::db::MasterFolder(dir_.path().string()).databasePath(name);
}

std::unique_ptr<core::db::Connection> FreshDatabase::open() const {
    return core::db::Connection::open(path_);
}

std::function<std::unique_ptr<core::db::Connection>()> FreshDatabase::factory() const {
    // The lambda captures its own copy of the path rather than this.
    std::string p = path_;
    // As the program's broker opens them: each used by one thread only.
    return [p] { return core::db::Connection::open(p, {.oneThread = true}); };
}

}  // namespace tarvolen::test
