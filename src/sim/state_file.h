// The local exchange's state file: read whole or not at all, and written so that a crash at
// any moment leaves either the old file or the new one, never a part of one.
#pragma once

#include <string>

#include "sim/world.h"

namespace tarvolen::sim {

enum class StateRead { Read, Missing, Unreadable };

// Reads and parses the file; `error` says why it could not be read.
StateRead readStateFile(const std::string& path, Json& state, std::string& error);

// Moves a state file that cannot be read out of the way under a name of its own: `path`.unreadable,
// or, when an earlier damaged file is kept there, the first free of `path`.unreadable.2, .3, ...
// No file kept before is replaced. Returns the name it is kept under, or "" when it could not be
// moved (`error` says why).
std::string setAsideUnreadable(const std::string& path, std::string& error);

// Writes `text` to a temporary file beside `path`, flushes it to the disk and renames it over
// `path`. Returns false with `error` set when any step fails (the old file is then untouched).
bool writeStateFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace tarvolen::sim
