#pragma once
// tarvolen.ini: installation settings, read afresh at every call.
//
// One setting a line, key=value, no sections. A line matches when it holds "="
// and its text before the first "=", without surrounding blanks, equals the key
// exactly (case counts). The value is everything after that first "=", not
// trimmed. The first matching line wins; a line end of CR LF counts as a line end.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::startup {

// The program folder (holds tarvolen.ini, LogTarvolen.txt, data/, strategies/ ...).
const std::filesystem::path& ProgramFolder();
void SetProgramFolder(std::filesystem::path folder);

// ProgramFolder()/tarvolen.ini.
std::filesystem::path iniFile();

// The value of `key` in ProgramFolder()/tarvolen.ini, or nullopt ("Empty") when no
// line matches or the file cannot be read (for instance, it has disappeared).
std::optional<std::string> ReadIni(std::string_view key);
// The same on a given file.
std::optional<std::string> ReadIni(const std::filesystem::path& iniFile, std::string_view key);

// A switch setting (manage_errors, log_only_errors, mousewheel ...): absent, empty,
// a number equal to 0 or "False" (any case) is off; any other value is on.
bool iniFlag(const std::optional<std::string>& value);

// The application database name: INI `dbname`, or "TarvolenDB" when empty or missing.
std::string applicationDbName();

}  // namespace tarvolen::core::startup
