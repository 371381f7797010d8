/*
 * Tests the ini reader: ReadIni(path, key) on a written file, ReadIni(key) on tarvolen.ini in the
 * program folder, applicationDbName's fallback and iniFlag's reading of switch values.
 */
#include "core/startup/ini.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_folder.h"

namespace tarvolen::core::startup {
namespace {

using testing::TestFolder;

TEST(ReadIni, MatchesKeysAndSlicesValuesAsDocumented) {
    TestFolder folder;
    const auto ini = folder.write("tarvolen.ini",
                                  "[section]\n"
                                  "dbname\n"           // no "=": never a match
                                  "DBNAME=Capitals\n"  // case counts
                                  "  dbname = X\n"     // blanks around the key
                                  "dbname=second\n"    // the first match wins
                                  "conn=Data Source=x;Initial Catalog=y\n"
                                  "start_stopped=0 \n"
                                  "empty=\n"
                                  "crlf=value\r\n"
                                  "\tindented=tab\n"
                                  "=no key\n");
    const struct Case {
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"dbname", " X"},
        {"DBNAME", "Capitals"},
        {"conn", "Data Source=x;Initial Catalog=y"},
        {"start_stopped", "0 "},
        {"empty", ""},
        {"crlf", "value"},
        {"indented", "tab"},
        {"[section]", std::nullopt},
        {"missing", std::nullopt},
        {"", "no key"},
    };
    // Traced: the key is trimmed of blanks and tabs and compared case for case, the value is
    // everything after the first '=' with only a trailing CR removed, so " X" keeps its blank and
    // "0 " its trailing one; a line without '=' never matches, and "=no key" answers the empty
    // key.
    for (const auto& c : cases) EXPECT_EQ(ReadIni(ini, c.key), c.expected) << "key " << c.key;
}

TEST(ReadIni, ReadsTheProgramFolderFileAfreshEachCall) {
    TestFolder folder;
    SetProgramFolder(folder.path());
    EXPECT_EQ(ReadIni("dbname"), std::nullopt);  // no file at all
    // The file starts with a UTF-8 byte order mark, which must not become part of the first key.
    folder.write("tarvolen.ini",
                 "\xEF\xBB\xBF"
                 "dbname=First\r\n");
    EXPECT_EQ(ReadIni("dbname"), "First");
    EXPECT_EQ(applicationDbName(), "First");
    folder.write("tarvolen.ini", "dbname=\r\n");
    EXPECT_EQ(ReadIni("dbname"), "");
    // An empty value is returned as "", but applicationDbName treats it like an absent one and
    // falls back to TarvolenDB.
    EXPECT_EQ(applicationDbName(), "TarvolenDB");
    std::filesystem::remove(folder.path() / "tarvolen.ini");
    EXPECT_EQ(ReadIni("dbname"), std::nullopt);  // disappeared: Empty, no error
    EXPECT_EQ(applicationDbName(), "TarvolenDB");
    SetProgramFolder({});
}

TEST(IniFlag, ReadsSwitchValues) {
    const struct Case {
        std::optional<std::string> value;
        bool on;
    } cases[] = {
        {std::nullopt, false}, {"", false}, {"0", false}, {" 0 ", false}, {"False", false}, {"false", false},
        {"0.0", false},        {"1", true}, {"-1", true}, {"True", true}, {"2", true},      {"yes", true},
    };
    // Absent, empty, any zero (with blanks or as 0.0) and false in either case are off; any other
    // text, "yes" and "-1" included, is on.
    for (const auto& c : cases)
        EXPECT_EQ(iniFlag(c.value), c.on) << "value [" << c.value.value_or("<absent>") << "]";
}

}  // namespace
}  // namespace tarvolen::core::startup
