#include "core/mainwindow/help_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace tarvolen::core::mainwindow {
namespace {
namespace fs = std::filesystem;

// Which file Help opens for a chm_path setting: the shipped reference when none is named, a
// relative name from the program folder before the installation folder.
TEST(HelpFile, ChosenFromTheSettingTheProgramFolderAndTheInstallation) {
    test::TempDir home, install;
    fs::create_directories(home.path() / "mine");
    std::ofstream(home.path() / "mine" / "help.html") << "x";
    fs::create_directories(install.path() / "help");
    std::ofstream(install.path() / "help" / "tarvolen-help.html") << "x";
    struct Case {
        std::string setting;
        fs::path expected;
    } cases[] = {
        {"", install.path() / "help" / "tarvolen-help.html"},
        {"  ", install.path() / "help" / "tarvolen-help.html"},
        {"help/tarvolen-help.html", install.path() / "help" / "tarvolen-help.html"},  // not in the home
        {"mine/help.html", home.path() / "mine" / "help.html"},
        {"missing.html", home.path() / "missing.html"},  // named where the user looks for it
        {"/opt/tarvolen/help.html", "/opt/tarvolen/help.html"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HelpFilePath(k.setting, home.path(), install.path()), k.expected) << k.setting;
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
