// The chart-and-notes panel's side of the runner chart, the runner's notes, and the horse notes file.

#include <fstream>

#include "core/base/base64.h"
#include "core/mainwindow/chart_panel.h"
#include "core/mainwindow/horse_notes_file.h"
#include "runners_fixture.h"

namespace tarvolen::core::mainwindow {
namespace {

using runners_test::MainWindowDb;
using runners_test::RunnerSpec;

class ChartNotesDb : public MainWindowDb {
  protected:
    // Returns "<null>" when the query yields no value, so a NULL field and a missing row both
    // compare as that marker instead of failing the test.
    std::string text(const std::string& sql) { return db().queryText(sql).value_or("<null>"); }
    // Joins the four fields of the chart request row with spaces, so one string comparison checks
    // the market, the selection, the print flag and the timestamp together.
    std::string chartRow() {
        return text(
            "SELECT marketId || ' ' || selectionId || ' ' || to_print || ' ' || last_update FROM "
            "tbl_SysChart");
    }
    // An answer as the download job stores it.
    void answer(const std::string& b64, int64_t job) {
        // Sets to_print to 1, which marks the stored answer as waiting, and records the job number
        // in last_com. Only the row with ID 1 is touched.
        db().execute("UPDATE tbl_SysChart SET b64 = ?, last_com = ?, to_print = 1 WHERE ID = 1", b64, job);
    }
};

TEST_F(ChartNotesDb, ChartRequestAnswerAndStop) {
    // The request id is the selection id followed by the market id without its "1." prefix: "555"
    // + "23456789". The stored row keeps that shortened market id, clears to_print and resets
    // last_update to the fixed timestamp.
    EXPECT_EQ(RequestChart(db(), "1.23456789", "555"), "55523456789");
    EXPECT_EQ(chartRow(), "23456789 555 0 2001-01-01 00:00:00.000");

    ChartAnswerReader reader;
    // Before any answer is stored, take reports None and changes nothing.
    EXPECT_EQ(reader.take(db(), "555").kind, ChartAnswer::Kind::None);  // nothing stored yet
    answer(Base64Encode("PNG bytes"), 10);
    // Another runner is shown: not drawn, the answer stays for its own runner.
    EXPECT_EQ(reader.take(db(), "666").kind, ChartAnswer::Kind::OtherRunner);
    // An answer meant for another runner is not consumed: to_print stays 1.
    EXPECT_EQ(text("SELECT to_print FROM tbl_SysChart"), "1");
    // For the matching runner, take decodes the Base64 text back to the raw bytes and clears
    // to_print in the same call.
    const ChartAnswer shown = reader.take(db(), "555");
    ASSERT_EQ(shown.kind, ChartAnswer::Kind::Image);
    EXPECT_EQ(std::string(shown.bytes.begin(), shown.bytes.end()), "PNG bytes");
    EXPECT_EQ(text("SELECT to_print FROM tbl_SysChart"), "0");  // acknowledged

    // An answer that is no Base64 text is acknowledged too (a placeholder shows), not retried forever.
    answer("not base64!", 11);
    // Text that cannot be decoded is still acknowledged. to_print goes back to 0 just as it does
    // for a valid image.
    EXPECT_EQ(reader.take(db(), "555").kind, ChartAnswer::Kind::Undecodable);
    EXPECT_EQ(text("SELECT to_print FROM tbl_SysChart"), "0");

    // StopChart resets marketId to 0, which ends the request.
    StopChart(db());
    EXPECT_EQ(text("SELECT marketId FROM tbl_SysChart"), "0");
}

TEST(ChartPanel, NameAndPedigreeAsPrinted) {
    // ChartRunnerName keeps only the text before a "|"; a name without one is returned unchanged.
    EXPECT_EQ(ChartRunnerName("Blue Fox (RETIRED)|1"), "Blue Fox (RETIRED)");
    EXPECT_EQ(ChartRunnerName("Blue Fox"), "Blue Fox");
    // When every part of the pedigree is unknown, only empty parentheses remain, so the printed
    // pedigree is empty. This holds however the spaces fall.
    EXPECT_EQ(ChartPedigree("() - () [()]"), "");
    EXPECT_EQ(ChartPedigree(" ( ) -  ( ) [ ( )]"), "");  // as the runner parser writes an unknown pedigree
    // Spaces before "(" and inside the parentheses are dropped: "Dam (FR )" becomes "Dam(FR)". The
    // " - " and " [" separators are kept.
    EXPECT_EQ(ChartPedigree("Galileo (IRE) - Dam (FR ) [Sire (USA)]"), "Galileo(IRE) - Dam(FR) [Sire(USA)]");
    // ChartMarketId drops everything up to and including the dot.
    EXPECT_EQ(ChartMarketId("1.100"), "100");
}

TEST_F(ChartNotesDb, ANoteIsSavedInEveryMarketOfTheRunner) {
    // Horse 4 runs in three races, and horse 5 shares race 1 as a control row.
    for (int64_t race : {1, 2, 3}) addRunner(RunnerSpec{.horse = 4, .name = "Delta"}, race);
    addRunner(RunnerSpec{.horse = 5, .name = "Echo"}, 1);
    // The note goes to the horse row and to each tbl_Races_Horses row of that horse. Horse 5's row
    // stays NULL, shown as N. The apostrophes are stored verbatim.
    EXPECT_TRUE(SaveRunnerNote(db(), 4, "O'Brien's pick"));
    EXPECT_EQ(text("SELECT HorseNotes FROM tbl_Horses WHERE ID = 4"), "O'Brien's pick");
    EXPECT_EQ(text("SELECT group_concat(ifnull(RunnerNotes, 'N'), '|') FROM tbl_Races_Horses"),
              "O'Brien's pick|O'Brien's pick|O'Brien's pick|N");
    // An unknown horse id returns false.
    EXPECT_FALSE(SaveRunnerNote(db(), 99, "x"));
}

class HorseNotesDb : public ChartNotesDb {
  protected:
    // Seeds three horses: one with only a red flag and a NULL year and notes; one whose notes hold
    // markup characters and a CRLF; and one with empty notes and no flag.
    void SetUp() override {
        ChartNotesDb::SetUp();
        db().exec(R"sql(
            INSERT INTO tbl_Horses (ID, SelectionID, Nome, BirthYear, HorseNotes, RedFlag) VALUES
                (1, '101', 'Flagged Only', NULL, NULL, 1),
                (2, '102', 'Noted', 2015, 'Fast <on> soft & good' || char(13, 10) || 'second line', 0),
                (3, '103', 'Plain', 2016, '', 0);
        )sql");
    }
};

// Horse 3, with empty notes and no flag, is left out of the export. The NULL year is written as
// 2000. "<", ">" and "&" are escaped, and the CRLF inside the notes is kept as it is.
constexpr const char* kExported =
    "<horses>\r\n"
    "<horse>\r\n<selectionid>101</selectionid>\r\n<name>Flagged Only</name>\r\n<year>2000</year>\r\n"
    "<notes></notes>\r\n<flag>1</flag>\r\n</horse>\r\n"
    "<horse>\r\n<selectionid>102</selectionid>\r\n<name>Noted</name>\r\n<year>2015</year>\r\n"
    "<notes>Fast &lt;on&gt; soft &amp; good\r\nsecond line</notes>\r\n<flag>0</flag>\r\n</horse>\r\n"
    "</horses>\r\n";

TEST_F(HorseNotesDb, ExportWritesSevenLineRecords) {
    EXPECT_EQ(HorseNotesText(db()), kExported);
    // ".xml" is appended unless the name already ends with it in any letter case and has at least
    // five characters. So ".xml" alone gets a second suffix, as the case below shows.
    EXPECT_EQ(HorseNotesFileName("notes"), "notes.xml");
    EXPECT_EQ(HorseNotesFileName("a.x"), "a.x.xml");
    EXPECT_EQ(HorseNotesFileName("/tmp/Horses.XML"), "/tmp/Horses.XML");
    EXPECT_EQ(HorseNotesFileName(".xml"), ".xml.xml");  // fewer than five characters
    // The default name takes only the date part of the timestamp.
    EXPECT_EQ(DefaultHorseNotesFileName("2026-03-05 10:00:00"), "Horses_2026-03-05.xml");
}

TEST_F(HorseNotesDb, ImportRoundTripsIntoAnEmptyDatabase) {
    const tarvolen::test::TempDir dir("tarvolen-notes");
    const auto file = dir.path() / "notes.xml";
    // The test exports, empties the table and imports again, so everything it checks must survive
    // the file format.
    ExportHorseNotes(db(), file);
    db().exec("DELETE FROM tbl_Horses");
    const auto r = ImportHorseNotes(db(), file);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, kHorseNotesImported);
    EXPECT_EQ(r.added, 2);
    // Only the two exported horses come back. Their escapes are decoded, the CRLF is restored, and
    // the written year 2000 returns as a real year. The flagged horse's notes come back empty, not
    // NULL.
    EXPECT_EQ(
        text("SELECT group_concat(SelectionID || ' ' || Nome || ' ' || BirthYear || ' ' || RedFlag || ' ' || "
             "HorseNotes, '|') FROM tbl_Horses"),
        "101 Flagged Only 2000 1 |102 Noted 2015 0 Fast <on> soft & good\r\nsecond line");
    // A missing file fails with a message that puts a CRLF before the path.
    const auto missing = ImportHorseNotes(db(), dir.path() / "none.xml");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "File not found :\r\n" + (dir.path() / "none.xml").string());
}

TEST_F(HorseNotesDb, ImportUpdatesTheMarketCopiesAndRefusesBadFilesWhole) {
    // Horse 2 runs in races 1 and 2, so the import must also update its market copies.
    addRunner(RunnerSpec{.horse = 2, .name = "Noted"}, 1);
    addRunner(RunnerSpec{.horse = 2, .name = "Noted"}, 2);
    // An older file that escaped only "<"; no flag element means no flag.
    const std::string file =
        "<horses>\r\n<horse>\r\n<selectionid>102</selectionid>\r\n<name>Noted</name>\r\n<year>2015</year>\r\n"
        "<notes>a &lt; b & c</notes>\r\n<flag>1</flag>\r\n</horse>\r\n"
        "<horse>\r\n<selectionid>101</selectionid>\r\n<name>Flagged Only</name>\r\n</horse>\r\n</horses>\r\n";
    // "&lt;" is decoded, and the bare "&" is kept as it stands.
    ASSERT_TRUE(ImportHorseNotesText(db(), file).ok);
    EXPECT_EQ(text("SELECT HorseNotes || ' ' || RedFlag FROM tbl_Horses WHERE ID = 2"), "a < b & c 1");
    // The record with no year, notes or flag element leaves the notes and year NULL and sets the
    // flag to 0, even though the horse had the flag before.
    EXPECT_EQ(text("SELECT ifnull(HorseNotes, 'N') || ' ' || RedFlag || ' ' || ifnull(BirthYear, 'N') FROM "
                   "tbl_Horses "
                   "WHERE ID = 1"),
              "N 0 N");
    // Both market rows of horse 2 receive the imported flag and notes.
    EXPECT_EQ(text("SELECT group_concat(redflag || ' ' || RunnerNotes, '|') FROM tbl_Races_Horses"),
              "1 a < b & c|1 a < b & c");
    // Races 1 and 2, which hold the flagged runner, get RedFlag 1. Race 3 stays 0.
    EXPECT_EQ(
        text("SELECT group_concat(RedFlag, ' ') FROM (SELECT RedFlag FROM tbl_Races WHERE ID IN (1, 2, 3) "
             "ORDER BY ID)"),
        "1 1 0");

    // Snapshot of every horse field, compared after the failing imports below.
    const std::string before = text(
        "SELECT group_concat(SelectionID || Nome || ifnull(BirthYear, '') || ifnull(HorseNotes, '') || "
        "RedFlag, '|') FROM tbl_Horses");
    // The first record is valid, with flag 2, but the second has a non-numeric year. Runners are
    // counted from 1, so the message names Runner 2, and the first record is not applied either.
    const std::string badYear =
        "<horses>\r\n<horse><selectionid>103</selectionid><name>Plain</name>"
        "<flag>2</flag></horse>\r\n<horse><selectionid>999</selectionid><name>New</name>"
        "<year>20x5</year></horse></horses>";
    // Without the horses root the file gets the generic invalid message. A missing name or
    // selection id is reported with the runner's number.
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"<horse><selectionid>1</selectionid><name>x</name></horse>", kHorseNotesInvalid},
        {badYear, "The file is invalid. Runner 2: the year is not a number."},
        {"<horses><horse><selectionid>7</selectionid></horse></horses>",
         "The file is invalid. Runner 1: no name."},
        {"<horses><horse><name>x</name></horse></horses>", "The file is invalid. Runner 1: no selection id."},
    };
    for (const auto& c : cases) {
        const auto r = ImportHorseNotesText(db(), c.text);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
    }
    // Unchanged tables show that each failing file was refused whole, with no record written
    // before the error was found.
    EXPECT_EQ(
        text("SELECT group_concat(SelectionID || Nome || ifnull(BirthYear, '') || ifnull(HorseNotes, '') || "
             "RedFlag, '|') FROM tbl_Horses"),
        before);
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
