// "Export To .csv" of the Trades window: the proposed file, the header and rows as the grid holds
// them, the name's extension, the overwrite question, the encoding and line breaks in values.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/records/grid_csv_export.h"
#include "trades_window_fixture.h"

namespace tarvolen::test {
namespace {

std::string bytesOf(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TradesCsv : public TradesWindowTest {
  protected:
    void SetUp() override {
        TradesWindowTest::SetUp();
        app::records::TradesCsv_path() = app::records::CsvExportFolder();
    }
    QString folder() { return QString::fromStdString(exportDir.path().string()) + "/csv/"; }
    void exportTo(const QString& path) {
        prompts.files.push_back(path);
        window->mnu_csv_Click();
    }
    const std::string header =
        "lay_is_req,back_is_req,Race DateTime,event_type,market_name,competition,Strategy,Runner,,Status,"
        "Back Size,Back Avg Price,Lay Size,Lay Avg Price,P&L,Round,Min Price,LP,Max Price\r\n";
};

TEST_F(TradesCsv, VisibleColumnsRowsInTheirOrderCommasAndLineBreaks) {
    db->execute("UPDATE tbl_Trades SET note = ? WHERE ID = ?", std::string("a\rb\r\nc"), closed);
    db->execute("UPDATE tbl_Horses SET Nome = ? WHERE ID = ?", std::string("O'Brien Ré"), brienHorse);
    auto& w = fromTray();
    // Newest first: the closed trade, then the open one; the user's sort by P&L turns them round
    // (a zero sorts below every other value).
    w.LV(1)->sortBy(col("P&L"), Qt::AscendingOrder);
    const QString path = folder() + "mine";
    exportTo(path);
    ASSERT_EQ(prompts.dialogs.size(), 1);
    EXPECT_EQ(prompts.dialogs[0], "Export Trades|" + folder() + "Trades_2021-06-15.csv");
    const std::string bytes = bytesOf(path + ".csv");
    // Windows-1252, no byte-order mark; the market name's comma became a point.
    const std::string loss =
        "0,0,Jun 15 13:00:00,,6f. Mdn,,5) Back fav,3.O'Brien R\xE9,6,C,5,2,5,2.5,-2.5,0,0,0,0\r\n";
    const std::string gain =
        "1,1,Jun 15 14:05:00,,1m Hcap,,5) Back fav,3.O'Brien R\xE9,1,O,5,2,0,0,0,0,0,0,0\r\n";
    EXPECT_EQ(bytes, header + gain + loss);
    // The remembered folder follows the file; nothing is shown.
    EXPECT_TRUE(prompts.messages.empty());

    // A hidden column leaves every line; the note shown stays on one row.
    w.LV(1)->setColumnVisible(col("Strategy"), false);
    w.LV(1)->setColumnVisible(col("note"), true);
    exportTo(folder() + "note.csv");
    const std::string withNote = bytesOf(folder() + "note.csv");
    EXPECT_EQ(std::count(withNote.begin(), withNote.end(), '\n'), 3) << withNote;
    EXPECT_NE(withNote.find(",a b c\r\n"), std::string::npos) << withNote;
    EXPECT_EQ(withNote.find("Strategy"), std::string::npos);
}

TEST_F(TradesCsv, NamesExistingFilesCancelAndEmptyGrid) {
    auto& w = fromTray();
    // "x.txt" becomes "x.txt.csv"; ".CSV" stays.
    exportTo(folder() + "x.txt");
    EXPECT_TRUE(QFileInfo::exists(folder() + "x.txt.csv"));
    exportTo(folder() + "UPPER.CSV");
    EXPECT_TRUE(QFileInfo::exists(folder() + "UPPER.CSV"));
    EXPECT_FALSE(QFileInfo::exists(folder() + "UPPER.CSV.csv"));

    // An existing file: the question, and No leaves it untouched.
    {
        std::ofstream old((folder() + "old.csv").toStdString(), std::ios::binary);
        old << "keep";
    }
    prompts.answers = {false};
    exportTo(folder() + "old.csv");
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].title, "Export trades");
    EXPECT_EQ(prompts.questions[0].text,
              "The file: \r\n" + folder() + "old.csv\r\nalready esists. Do you want to overwrite it?");
    EXPECT_FALSE(prompts.questions[0].defaultYes);
    EXPECT_EQ(bytesOf(folder() + "old.csv"), "keep");
    prompts.answers = {true};
    exportTo(folder() + "old.csv");
    EXPECT_EQ(bytesOf(folder() + "old.csv").substr(0, header.size()), header);

    // A cancelled dialog writes nothing and offers the export folder next time.
    const QString elsewhere = QString::fromStdString(exportDir.path().string()) + "/elsewhere/";
    QDir().mkpath(elsewhere);
    exportTo(elsewhere + "e.csv");
    const auto before = prompts.dialogs.size();
    window->mnu_csv_Click();  // no file left: cancelled
    exportTo(folder() + "again.csv");
    EXPECT_TRUE(prompts.dialogs[before].endsWith("|" + elsewhere + "Trades_2021-06-15.csv"));
    EXPECT_TRUE(prompts.dialogs[before + 1].endsWith("|" + folder() + "Trades_2021-06-15.csv"));

    // An empty grid: the header alone.
    for (int i = 0; i < 4; ++i) w.Check2(i)->setChecked(false);
    search();
    exportTo(folder() + "empty.csv");
    EXPECT_EQ(bytesOf(folder() + "empty.csv"), header);

    // A folder that cannot be written: the error box, the log line, the export folder next time.
    exportTo(QString::fromStdString(exportDir.path().string()) + "/missing/folder/f.csv");
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_EQ(prompts.messages.back().title, "EXPORT TRADES ERROR");
    EXPECT_TRUE(prompts.messages.back().text.startsWith("The following error occurred :\r\n\r\n"));
}

}  // namespace
}  // namespace tarvolen::test
