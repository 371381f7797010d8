#pragma once
// The program's own database objects: the tables, indexes, views and triggers that the
// installation script and its upgrade steps make, and the routing trigger each of the program's
// connections adds. They are read from a schema made afresh in memory by the script and the steps
// compiled into the program, so the list follows whatever those create, rename or drop; what a
// user made beside them (a zz_ table, a view of their own) is not in it.

#include <set>
#include <string>
#include <vector>

#include "core/startup/database_upgrade.h"
#include "core/startup/install_script.h"

namespace tarvolen::core::startup {

// The lower-case names of the objects a database made by these blocks and steps holds (SQLite's
// own sqlite_ tables and automatic indexes left out). Throws what a failing block threw.
std::set<std::string> SchemaObjectsOf(const std::vector<InstallScriptBlock>& script,
                                      const std::vector<UpgradeStep>& steps);
// The same for the script and steps compiled into the program, made once per process.
const std::set<std::string>& ProgramSchemaObjects();

}  // namespace tarvolen::core::startup
