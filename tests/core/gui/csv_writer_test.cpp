// The CSV writer the list windows export through.
#include "core/gui/csv_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace tarvolen::core::gui {
namespace {

TEST(CsvWriter, SeparatorFollowsTheDecimalSeparator) {
    // The field separator never equals the decimal separator: a decimal point gives ',' and a
    // decimal comma gives ';'.
    const CsvDialect dot = CsvDialectFor(".");
    const CsvDialect comma = CsvDialectFor(",");
    EXPECT_EQ(dot.separator, ',');
    EXPECT_EQ(comma.separator, ';');
    // Fields are not quoted: a separator inside a field becomes the decimal separator, so "Ascot,
    // R1" turns into "Ascot. R1" under the dot dialect and "A;B" into "A,B" under the comma one,
    // and every row, the header included, ends with CRLF.
    EXPECT_EQ(CsvText({"Event (2)", "P&L"}, {{"Ascot, R1", "1.5"}, {"A;B", "-2.5"}}, dot),
              "Event (2),P&L\r\nAscot. R1,1.5\r\nA;B,-2.5\r\n");
    EXPECT_EQ(CsvText({"Event (2)", "P&L"}, {{"Ascot, R1", "1.5"}, {"A;B", "-2,5"}}, comma),
              "Event (2);P&L\r\nAscot, R1;1.5\r\nA,B;-2,5\r\n");
    EXPECT_EQ(CsvText({"Event (0)", "Start"}, {}, dot), "Event (0),Start\r\n");
    // A line break never splits a row.
    EXPECT_EQ(CsvField("line 1\r\nline 2\rline 3\nend", dot), "line 1 line 2 line 3 end");
}

TEST(CsvWriter, TextsASpreadsheetWouldRunStayTexts) {
    const CsvDialect dot = CsvDialectFor(".");
    const CsvDialect comma = CsvDialectFor(",");
    struct Case {
        const char* value;
        const char* written;
        const CsvDialect& dialect;
    } cases[] = {
        {"=1+2", "'=1+2", dot},
        {"+1", "'+1", dot},
        {"-x", "'-x", dot},
        {"@SUM(A1)", "'@SUM(A1)", dot},
        {"\tx", "'\tx", dot},
        {"\r=cmd|' /C calc'!A0", "' =cmd|' /C calc'!A0", dot},
        {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0", comma},
        {"-", "'-", dot},
        {"-1+2", "'-1+2", dot},
        // A spreadsheet drops leading blanks and quotes before it looks for a formula.
        {"\"=3+3\"", "'\"=3+3\"", dot},
        {" =1", "' =1", dot},
        {"\"  +1", "'\"  +1", dot},
        {"  \"@SUM(A1)\"", "'  \"@SUM(A1)\"", dot},
        {"\n-2+3", "' -2+3", dot},
        {"\" \t=1", "'\" \t=1", dot},
        {"\"\"\"=1", "'\"\"\"=1", dot},
        // Numbers written as text, dates and ordinary texts stay as they are.
        {"-5.00", "-5.00", dot},
        {"-5,00", "-5,00", comma},
        {" -1.5", " -1.5", dot},
        {"\"-2,5\"", "\"-2,5\"", comma},
        {"\"Ascot\" = 1m", "\"Ascot\" = 1m", dot},
        {"\"\"", "\"\"", dot},
        {"12", "12", dot},
        {"2021-06-15 14:30:00", "2021-06-15 14:30:00", dot},
        {"Ascot 1m2f =", "Ascot 1m2f =", dot},
        {"", "", dot},
    };
    // Leading blanks and quotes are skipped and a leading line break counts as a blank; if the
    // next character is =, +, -, @ or a tab the whole text gets an apostrophe in front, unless it
    // reads as a number with the dialect's decimal separator, as "-5.00" and "-5,00" do.
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.value, c.dialect), c.written) << c.value;
    // A number cell is never touched, whatever it looks like.
    EXPECT_EQ(CsvField("-1.5e-07", dot, true), "-1.5e-07");
    // A row cell given as {text, true} is a number cell, and header texts are checked like any
    // other text field.
    EXPECT_EQ(CsvText({"=Name", "P&L"}, {{"=HYPERLINK(x)", {"-2,5", true}}, {"Ok", {"-3", true}}}, comma),
              "'=Name;P&L\r\n'=HYPERLINK(x);-2,5\r\nOk;-3\r\n");
}

TEST(CsvWriter, FileNamesBytesAndOneWrite) {
    struct Case {
        const char* typed;
        const char* path;
    } cases[] = {
        {"Races_2021-06-15", "Races_2021-06-15.csv"},
        {"x.txt", "x.txt.csv"},
        {"Y.CSV", "Y.CSV"},
        {"a", "a.csv"},
        {" b.csv \0\0", "b.csv"},
    };
    // The typed name is trimmed of blanks and trailing NULs, and ".csv" is added unless the name
    // already ends with it in any case.
    for (const auto& c : cases) EXPECT_EQ(CsvFileName(c.typed), c.path) << c.typed;
    EXPECT_EQ(FolderOf("/home/u/export/csv/Races.csv"), "/home/u/export/csv/");
    EXPECT_EQ(FolderOf("Races.csv"), "");

    EXPECT_EQ(CsvBytes("Caf\xC3\xA9\r\n"), "Caf\xE9\r\n");  // Windows-1252
    EXPECT_EQ(CsvBytes("\xE2\x84\x96\r\n"),
              "\xEF\xBB\xBF\xE2\x84\x96\r\n");  // no such character: UTF-8 with a BOM

    test::TempDir dir("tarvolen-csv");
    const std::string folder = (dir.path() / "export" / "csv").string();
    EnsureFolder(folder);
    const std::string file = folder + "/Races.csv";
    WriteWholeFile(file, "old and longer\r\n");
    // The file is made read-only for its owner, and the second write must still replace it and
    // leave none of the longer old text behind.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    WriteWholeFile(file, "new\r\n");
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "new\r\n");
}

}  // namespace
}  // namespace tarvolen::core::gui
