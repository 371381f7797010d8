#include "core/strategy/help_reference.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/base/text.h"
#include "core/strategy/variable_notes.h"
#include "support/installed_db.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace tarvolen::core::strategy {
namespace {
namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool listsVariable(const std::string& page, const std::string& name) {
    return page.find("<a name=\"" + VariableAnchor(name) + "\"></a><b>@" + name + "</b>") !=
           std::string::npos;
}

// Every variable of the installed catalogue has a meaning and a row in the help reference, both in
// the page made from the guide and in the file the build ships; no note names a variable the
// catalogue lacks.
TEST(HelpReference, ListsEveryCatalogueVariableWithItsMeaning) {
    test::TempDir dir;
    auto db = test::installedDatabase(dir);
    const std::vector<CatalogueVariable> catalogue = ReadVariableCatalogue(*db);
    ASSERT_GE(catalogue.size(), 136u);

    const std::string made = HelpReferenceHtml(
        readFile(fs::path(TARVOLEN_SOURCE_DIR) / "resources" / "help" / "guide.html"), catalogue);
    const fs::path shippedFile = fs::path(TARVOLEN_BINARY_DIR) / kHelpReferenceFile;
    ASSERT_TRUE(fs::exists(shippedFile)) << shippedFile;
    const std::string shipped = readFile(shippedFile);

    std::set<std::string> names;
    for (const CatalogueVariable& v : catalogue) {
        SCOPED_TRACE(v.name);
        names.insert(toLower(v.name));
        const VariableNote* note = FindVariableNote(v.name);
        ASSERT_NE(note, nullptr) << "the variable has no meaning in the help reference";
        EXPECT_FALSE(note->meaning.empty());
        EXPECT_FALSE(note->unit.empty());
        EXPECT_TRUE(listsVariable(made, v.name));
        EXPECT_TRUE(listsVariable(shipped, v.name));
    }
    for (const VariableNote& n : VariableNotes()) EXPECT_TRUE(names.count(std::string(n.name))) << n.name;
    for (const std::string* page : {&made, &shipped}) {
        EXPECT_EQ(page->find(kVariablesMarker), std::string::npos);
        EXPECT_EQ(page->find("(no description)"), std::string::npos);
    }
}

// A variable the notes do not know still shows, under "Other variables"; a guide without the
// marker gets the list at the end of its body.
TEST(HelpReference, UnknownVariableShowsWithoutMeaning) {
    const std::string page = HelpReferenceHtml("<html><body><h1>Guide</h1></body></html>",
                                               {{"best_back_price", "declare @best_back_price numeric(18,2)"},
                                                {"new_thing", "declare @new_thing varchar(max)"}});
    EXPECT_NE(page.find("number, 2 decimals"), std::string::npos);
    const size_t other = page.find("<h3>Other variables</h3>");
    ASSERT_NE(other, std::string::npos);
    EXPECT_NE(page.find("@new_thing</b><br><small>text</small></td><td></td><td>(no description)", other),
              std::string::npos);
    EXPECT_LT(page.find("<h1>Guide</h1>"), page.find("<a href=\"#var-best_back_price\">"));
    EXPECT_NE(page.rfind("</body></html>"), std::string::npos);
}

}  // namespace
}  // namespace tarvolen::core::strategy
