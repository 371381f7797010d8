/*
 * Lists the program's own schema objects by building the installation script and every upgrade
 * step into a fresh in-memory SQLite database and reading its catalogue back. ProgramSchemaObjects
 * keeps that list for the life of the process.
 */
#include "core/startup/program_objects.h"

#include <algorithm>
#include <cctype>

#include "core/db/connection.h"
#include "core/processor/routing.h"

namespace tarvolen::core::startup {

std::set<std::string> SchemaObjectsOf(const std::vector<InstallScriptBlock>& script,
                                      const std::vector<UpgradeStep>& steps) {
    auto db = db::Connection::open(":memory:");
    const InstallPlaceholders values{"", "TarvolenDB", "", "0"};
    db->exec("BEGIN");
    // The blocks run in order and then the steps, all in one transaction and with the same
    // placeholder values.
    for (const InstallScriptBlock& block : script) db->exec(FillPlaceholders(block.text, values));
    for (const UpgradeStep& step : steps) ApplyUpgradeStep(*db, step, values);
    db->exec("COMMIT");
    // The routing trigger every connection of the program creates once the job table exists.
    processor::InstallRoutingTrigger(db->handle());

    // The union also reads objects made in the temp schema. Names are lower-cased because SQLite
    // compares them without case, and the set drops duplicates.
    std::set<std::string> names;
    auto st = db->prepare(
        "SELECT name FROM main.sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "UNION SELECT name FROM temp.sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    while (st.step()) {
        std::string name = st.getText(0);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        names.insert(std::move(name));
    }
    return names;
}

const std::set<std::string>& ProgramSchemaObjects() {
    // Built on the first call. If building throws, the exception reaches the caller and the next
    // call tries again.
    static const std::set<std::string> names = SchemaObjectsOf(LoadInstallScript(), ProgramUpgradeSteps());
    return names;
}

}  // namespace tarvolen::core::startup
