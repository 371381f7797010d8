#pragma once
// The program's one log writer: LogTarvolen.txt in the program folder.

#include <filesystem>
#include <functional>
#include <string_view>

namespace tarvolen::core::startup {

// Creates (or empties) the log file and keeps it open for the run.
void OpenLog(const std::filesystem::path& file);

// Appends one line "YYYY-MM-DDTHH:MM:SS text" (see log.cpp for the shaping and
// filter rules). Thread-safe; callable before OpenLog (then only the sinks see it).
void WriteLog(std::string_view text);

}  // namespace tarvolen::core::startup
