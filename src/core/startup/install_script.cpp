/*
 * Cuts the embedded installation SQL into executable blocks and fills in their placeholders.
 * SplitInstallScript walks one file line by line, collecting text until a "GO" line. It drops any
 * piece that hasStatement finds empty of statements. LoadInstallScript joins the blocks of all
 * files and numbers them across the whole script. FillPlaceholders replaces the placeholder text
 * in a block before it runs.
 */
#include "core/startup/install_script.h"

#include <algorithm>

#include "core/base/embedded_file.h"
#include "core/base/text.h"

namespace tarvolen::core::db {
extern const tarvolen::core::EmbeddedFile kInstallScriptFiles[];
extern const int kInstallScriptFilesCount;
}  // namespace tarvolen::core::db

namespace tarvolen::core::startup {

namespace {

// True when the text holds something besides blanks, line breaks and "--" comments.
bool hasStatement(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = trim(text.substr(pos, end - pos), " \t\r");
        if (!line.empty() && line.substr(0, 2) != "--") return true;
        pos = end + 1;
    }
    return false;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Moving past the inserted text stops a value that contains the placeholder from being
        // replaced again.
        pos += to.size();
    }
}

}  // namespace

std::vector<InstallScriptBlock> SplitInstallScript(std::string_view fileName, std::string_view text) {
    std::vector<InstallScriptBlock> blocks;
    std::string current;
    auto flush = [&] {
        if (hasStatement(current)) blocks.push_back({std::string(fileName), 0, current});
        current.clear();
    };
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, next - pos);
        // The line's own newline is cut before trimming, so "  GO \r\n" separates blocks while
        // "go" or "GO;" does not. line is never empty here, because next is always beyond pos.
        if (trim(line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)), " \t\r") == "GO") {
            flush();
        } else {
            current.append(line);
        }
        pos = next;
    }
    flush();
    return blocks;
}

std::vector<InstallScriptBlock> LoadInstallScript(const EmbeddedFile* files, int count) {
    std::vector<const EmbeddedFile*> ordered;
    for (int i = 0; i < count; ++i) ordered.push_back(&files[i]);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const EmbeddedFile* a, const EmbeddedFile* b) { return a->name < b->name; });
    std::vector<InstallScriptBlock> all;
    for (const EmbeddedFile* f : ordered) {
        for (auto& b : SplitInstallScript(f->name, f->text)) all.push_back(std::move(b));
    }
    // Numbers run on across files: files with 3 and 2 blocks give blocks 1 to 3 and 4 to 5.
    for (size_t i = 0; i < all.size(); ++i) all[i].number = static_cast<int>(i) + 1;
    return all;
}

std::vector<InstallScriptBlock> LoadInstallScript() {
    return LoadInstallScript(db::kInstallScriptFiles, db::kInstallScriptFilesCount);
}

std::string FillPlaceholders(std::string_view block, const InstallPlaceholders& values) {
    std::string text(block);
    replaceAll(text, "{dbusr}", values.dbusr);
    replaceAll(text, "{dbname}", values.dbname);
    replaceAll(text, "{ntusername}", values.ntusername);
    // Each replacement works on the result of the one before. A dbname holding "{ntusername}" is
    // therefore filled again by the next line.
    replaceAll(text, "{start_configuration}", values.startConfiguration);
    return text;
}

}  // namespace tarvolen::core::startup
