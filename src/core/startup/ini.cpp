/*
 * Keeps the program folder behind a mutex and reads single keys from tarvolen.ini in that folder,
 * opening the file again at every lookup. ReadIni returns the value of the first line whose key
 * matches. iniFlag turns such a value into an on/off switch, and applicationDbName supplies the
 * database name with its default.
 */
#include "core/startup/ini.h"

#include <charconv>
#include <fstream>
#include <mutex>

#include "core/base/text.h"

namespace tarvolen::core::startup {
namespace {

// Function-local statics are built on first use, so this code does not depend on the order in
// which globals are initialised.
std::mutex& folderMutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& folder() {
    static std::filesystem::path f;
    return f;
}

}  // namespace

const std::filesystem::path& ProgramFolder() {
    std::lock_guard lock(folderMutex());
    return folder();
}

void SetProgramFolder(std::filesystem::path programFolder) {
    std::lock_guard lock(folderMutex());
    folder() = std::move(programFolder);
}

std::filesystem::path iniFile() {
    return ProgramFolder() / "tarvolen.ini";
}

std::optional<std::string> ReadIni(std::string_view key) {
    return ReadIni(iniFile(), key);
}

std::optional<std::string> ReadIni(const std::filesystem::path& file, std::string_view key) {
    // A fresh handle at every call, so an edit of the file counts at the next read.
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    bool firstLine = true;
    while (std::getline(in, line)) {
        std::string_view view(line);
        // The UTF-8 mark is stripped only from the first line, so a key on line one still matches.
        if (firstLine && view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);  // UTF-8 mark
        firstLine = false;
        if (view.ends_with('\r')) view.remove_suffix(1);
        const auto eq = view.find('=');
        if (eq == std::string_view::npos) continue;
        // Only the key is trimmed of spaces and tabs. The value keeps its blanks, so " dbname = X"
        // gives " X".
        if (trim(view.substr(0, eq), kSpaceTab) == key) return std::string(view.substr(eq + 1));
    }
    return std::nullopt;
}

bool iniFlag(const std::optional<std::string>& value) {
    if (!value) return false;
    const std::string_view v = trim(*value, kSpaceTab);
    if (v.empty()) return false;
    const std::string l = toLower(v);
    if (l == "true") return true;
    if (l == "false") return false;
    double number = 0;
    // A number counts only when it fills the whole text: "0.0" is off, while "0x" parses only "0"
    // and falls through to on.
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
    if (ec == std::errc() && end == v.data() + v.size()) return number != 0;
    return true;  // any other text counts as on
}

std::string applicationDbName() {
    auto name = ReadIni("dbname");
    return name && !name->empty() ? *name : std::string("TarvolenDB");
}

}  // namespace tarvolen::core::startup
