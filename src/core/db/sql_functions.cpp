/*
 * Keeps a process-wide, mutex-guarded list of extra registration groups and applies it to each
 * connection after the three built-in groups. Null groups and groups already in the list are not
 * added.
 */
#include "core/db/sql_functions.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace tarvolen::core::db {

namespace {

struct AddedGroups {
    std::mutex mutex;
    std::vector<SqlFunctionGroup> groups;
};

AddedGroups& added() {
    static AddedGroups a;
    return a;
}

std::vector<SqlFunctionGroup> addedGroups() {
    auto& a = added();
    std::lock_guard lock(a.mutex);
    return a.groups;
}

}  // namespace

void AddSqlFunctionGroup(SqlFunctionGroup group) {
    if (!group) return;
    auto& a = added();
    std::lock_guard lock(a.mutex);
    if (std::find(a.groups.begin(), a.groups.end(), group) == a.groups.end()) a.groups.push_back(group);
}

void registerSqlFunctions(sqlite3* db) {
    registerTsqlFunctions(db);
    registerTextHelpers(db);
    registerCfgFunctions(db);
    // Iterates a copy taken under the lock, so the groups run without holding it and may add
    // further groups themselves.
    for (SqlFunctionGroup group : addedGroups()) group(db);
}

}  // namespace tarvolen::core::db
