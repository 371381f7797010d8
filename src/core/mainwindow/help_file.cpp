/*
 * Picks the help file's path from the chm_path setting, trying the program folder before the
 * installation folder.
 */
#include "core/mainwindow/help_file.h"

#include "core/base/text.h"
#include "core/strategy/help_reference.h"

namespace tarvolen::core::mainwindow {

std::filesystem::path HelpFilePath(const std::string& chmPath, const std::filesystem::path& programFolder,
                                   const std::filesystem::path& installFolder) {
    const std::filesystem::path named(std::string(trim(chmPath)));
    if (named.empty()) return installFolder / std::string(strategy::kHelpReferenceFile);
    if (named.is_absolute()) return named;
    // A failed check counts as no file. For example, "guide.chm" found only in the installation
    // folder gives that path; found in neither folder, the program folder's path is returned.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(programFolder / named, ignored)) return programFolder / named;
    return std::filesystem::is_regular_file(installFolder / named, ignored) ? installFolder / named
                                                                            : programFolder / named;
}

}  // namespace tarvolen::core::mainwindow
