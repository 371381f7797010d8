#pragma once
// Which file the main window's Help opens.

#include <filesystem>
#include <string>

namespace tarvolen::core::mainwindow {

// The help file named by the setting chm_path: an absolute path as it stands; a relative one
// from the program folder, or, when no such file is there, from the installation folder (the
// executable's), where the program's own files live; an empty setting names the reference
// shipped with the program. The file need not exist.
std::filesystem::path HelpFilePath(const std::string& chmPath, const std::filesystem::path& programFolder,
                                   const std::filesystem::path& installFolder);

}  // namespace tarvolen::core::mainwindow
