#pragma once
// The installation script compiled into the program: the files of sql/ in name
// order, each cut into blocks at lines holding only "GO".

#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core {
struct EmbeddedFile;
}

namespace tarvolen::core::startup {

// One executable piece of the installation script.
struct InstallScriptBlock {
    std::string file;  // the script file it comes from, for error messages
    int number = 0;    // 1-based position in the whole script
    std::string text;  // placeholders not yet filled
};

// Cuts one file at every line that holds only "GO" (case-sensitive; a trailing
// CR and blanks around it are allowed). The separator lines belong to no
// block. Pieces holding nothing but blanks and "--" comments are dropped.
// Block numbers are left 0; LoadInstallScript numbers them.
std::vector<InstallScriptBlock> SplitInstallScript(std::string_view fileName, std::string_view text);

// Every block of the given files, sorted by file name, numbered from 1.
std::vector<InstallScriptBlock> LoadInstallScript(const EmbeddedFile* files, int count);
// The same for the script compiled into the program.
std::vector<InstallScriptBlock> LoadInstallScript();

// Values of the placeholders a block may carry.
struct InstallPlaceholders {
    std::string dbusr;               // {dbusr}: no use in SQLite, kept for older blocks
    std::string dbname;              // {dbname}
    std::string ntusername;          // {ntusername}: no use in SQLite, kept for older blocks
    std::string startConfiguration;  // {start_configuration}: a whole number
};

// Replaces every occurrence of each placeholder, case-sensitively, in this
// order: {dbusr}, {dbname}, {ntusername}, {start_configuration}. Other brace
// words ({json}, {space}, {0}) are SQL text and stay as they are.
std::string FillPlaceholders(std::string_view block, const InstallPlaceholders& values);

}  // namespace tarvolen::core::startup
