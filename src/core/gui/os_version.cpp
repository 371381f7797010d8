/*
 * Builds the operating system line from a kernel release, taken from the argument or from uname,
 * and a name scanned from an os-release file, preferring PRETTY_NAME, then NAME, then "Linux".
 */
#include "core/gui/os_version.h"

#include <sys/utsname.h>

#include <fstream>
#include <optional>

namespace tarvolen::core::gui {

std::string OsVersionText(const std::filesystem::path& osRelease, const std::string& kernelRelease) {
    std::string release = kernelRelease;
    if (release.empty()) {
        utsname u{};
        // Only a failing uname gives kOsVersionFailed; an unreadable os-release file just yields
        // no lines.
        if (uname(&u) != 0) return kOsVersionFailed;
        release = u.release;
    }
    std::string name, fallbackName;
    std::ifstream in(osRelease);
    for (std::string line; std::getline(in, line);) {
        auto value = [&](const char* key) -> std::optional<std::string> {
            const std::string k = std::string(key) + "=";
            // The key must start the line, so "NAME=" does not match a PRETTY_NAME line.
            if (line.rfind(k, 0) != 0) return std::nullopt;
            std::string v = line.substr(k.size());
            // Only matching outer quotes are stripped: PRETTY_NAME="Foo" gives Foo, while "Foo' is
            // kept as it is.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        };
        // A key that appears twice keeps its later value.
        if (auto v = value("PRETTY_NAME")) name = *v;
        if (auto v = value("NAME")) fallbackName = *v;
    }
    if (name.empty()) name = fallbackName.empty() ? "Linux" : fallbackName;
    // Name "Foo" and release "1.2" give "Foo  (v1.2)".
    return name + "  (v" + release + ")";
}

}  // namespace tarvolen::core::gui
