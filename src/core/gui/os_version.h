#pragma once
// One line naming the running operating system, for the start-up log: the distribution's
// PRETTY_NAME from os-release and the kernel release, as "<name>  (v<release>)" (the empty
// place between them is where a service pack would stand).

#include <filesystem>
#include <string>

namespace tarvolen::core::gui {

inline constexpr const char* kOsVersionFailed = "Failed to retrieve OS version";

// `osRelease` and `kernelRelease` are for tests; by default /etc/os-release and uname().
std::string OsVersionText(const std::filesystem::path& osRelease = "/etc/os-release",
                          const std::string& kernelRelease = "");

}  // namespace tarvolen::core::gui
