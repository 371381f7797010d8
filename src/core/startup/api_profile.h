#pragma once
// Applying an API timing profile: the profile stored under its key of tbl_SysCfg
// (api_standard, api_vps, ...) turned into the individual keys the clock
// procedure, the job processor, the betting loop and the windows read. The
// profile's fields, their checks and derivations are the options' profile table
// (core/options/api_profile.h).

#include <string_view>

#include "core/options/api_profile.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::startup {

using options::ApiProfilePlan;
using options::ApiProfileWrite;
using options::kApiProfileFields;
using options::PlanApiProfile;

// Applies the profile stored under `codice`. All fields are checked before
// anything is written, and every key is written in one transaction (a savepoint
// inside the caller's): a missing or bad profile changes nothing and logs one
// "ERROR:" line. Once the writes are committed, the refresh intervals of the
// global settings and the open windows' timers (through the refresh hook) take the
// new values. Returns true when the writes were made.
bool ApplyApiProfile(db::Connection& conn, std::string_view codice);

}  // namespace tarvolen::core::startup
