#pragma once
// tarvolen.ini: installation settings, read afresh at every call.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::startup {

// The program folder (holds tarvolen.ini, LogTarvolen.txt, data/, strategies/ ...).
const std::filesystem::path& ProgramFolder();
void SetProgramFolder(std::filesystem::path folder);

// The value of `key` in ProgramFolder()/tarvolen.ini, or nullopt ("Empty") when no line matches.
std::optional<std::string> ReadIni(std::string_view key);
// The same on a given file.
std::optional<std::string> ReadIni(const std::filesystem::path& iniFile, std::string_view key);

}  // namespace tarvolen::core::startup
