// Writes the help reference shipped with the program (a build step): the strategy guide with
// the variables of the catalogue a new database is installed with.
//
// Usage: tarvolen-help-writer GUIDE.html OUTPUT.html

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "core/db/connection.h"
#include "core/startup/database_upgrade.h"
#include "core/startup/install_script.h"
#include "core/startup/sql_function_groups.h"
#include "core/strategy/help_reference.h"

namespace fs = std::filesystem;
using namespace tarvolen::core;

namespace {

// The catalogue as a first start installs it: the installation script and every upgrade step,
// on a database file made for the purpose and removed again.
std::vector<strategy::CatalogueVariable> installedCatalogue() {
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("tarvolen-help-" + std::to_string(random()));
    fs::create_directories(folder);
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(p, ignored);
        }
    } remove{folder};
    db::OpenOptions options;
    options.create = true;
    auto conn = db::Connection::open((folder / "catalogue.db").string(), options);
    const startup::InstallPlaceholders values{"tarvolen", "TarvolenDB", "tarvolen", "0"};
    for (const auto& block : startup::LoadInstallScript())
        conn->exec(startup::FillPlaceholders(block.text, values));
    for (const auto& step : startup::ProgramUpgradeSteps()) startup::ApplyUpgradeStep(*conn, step, values);
    return strategy::ReadVariableCatalogue(*conn);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s GUIDE.html OUTPUT.html\n", argv[0]);
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        std::ostringstream guide;
        guide << in.rdbuf();
        startup::RegisterProgramSqlFunctions();
        const std::string page = strategy::HelpReferenceHtml(guide.str(), installedCatalogue());
        const fs::path out(argv[2]);
        if (out.has_parent_path()) fs::create_directories(out.parent_path());
        const fs::path partial = out.string() + ".part";
        {
            std::ofstream o(partial, std::ios::binary | std::ios::trunc);
            o << page;
            if (!o.flush()) throw std::runtime_error("cannot write " + partial.string());
        }
        fs::rename(partial, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvolen-help-writer: %s\n", e.what());
        return 1;
    }
    return 0;
}
