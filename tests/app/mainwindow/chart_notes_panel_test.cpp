// The chart-and-notes panel on its own over a fixture database (the request it writes, the answer it
// draws and acknowledges, the name and pedigree as printed, the notes), and the horse notes file's
// export and import with their dialogs answered by a test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <memory>

#include "app/mainwindow/chart_panel.h"
#include "app/mainwindow/notes_file_dialogs.h"
#include "core/db/connection.h"
#include "support/fresh_database.h"
#include "support/qt/recording_prompts.h"
#include "support/temp_dir.h"

namespace tarvolen::app::mainwindow {
namespace {

// A small picture of a price chart, as the exchange sends it (PNG, Base64).
QString chartBase64() {
    QImage img(350, 268, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setPen(QPen(QColor(0, 90, 170), 2));
    for (int x = 10; x < 340; x += 20)
        p.drawLine(x, 200 - (x * 37) % 150, x + 20, 200 - ((x + 20) * 37) % 150);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, 350, 30), Qt::AlignCenter, "Price chart");
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The PNG is written into memory through a QBuffer, and its Base64 text is what answer()
    // stores as the exchange's reply.
    img.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

// Each test gets a fresh database with two Ascot markets, Alpha running in both and Bravo only in
// race 1, so a saved note can be checked in every market of one horse and in none of the other's.
class ChartNotesPanelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db->exec(R"sql(
            INSERT INTO tbl_Races (ID, Data, Racecourse, MarketName, MarketStatus, BFMarketID_W_J)
                VALUES (1, '2026-07-01 14:00:00', 'Ascot', 'R1', 'OPEN', '1.23456789'),
                       (2, '2026-07-01 15:00:00', 'Ascot', 'R2', 'OPEN', '1.23456790');
            INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (1, '101', 'Alpha'), (2, '102', 'Bravo');
            INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Numero, RunnerName, Status)
                VALUES (1, 1, '1', 'Alpha', 'ACTIVE'), (2, 1, '1', 'Alpha', 'ACTIVE'), (1, 2, '2', 'Bravo', 'ACTIVE');
        )sql");
        // The Host gives the panel its database, the current runner and a resize callback; runner
        // and resizes are fixture fields so a test can change the runner and count how often the
        // panel reports a resize.
        ChartPanel::Host h;
        h.db = [this]() -> core::db::Connection& { return *db; };
        h.currentRunner = [this] { return runner; };
        h.resized = [this] { ++resizes; };
        panel = new ChartPanel(h, &window);
        window.resize(600, 700);
        window.show();
    }
    ChartPanel::Runner alpha() {
        // The name "Alpha|0" is printed as "Alpha" and the pedigree keeps a space before each
        // bracket, which the panel removes when printing.
        return {"1.23456789", "101", "Alpha|0", "Sire (IRE) - Dam (FR) [Damsire]", "old note"};
    }
    // Reads row ID 1 of tbl_SysChart as one space-joined string, so one comparison covers
    // marketId, selectionId, to_print and last_update; a missing row gives "".
    std::string request() {
        return db
            ->queryText(
                "SELECT marketId || ' ' || selectionId || ' ' || to_print || ' ' || last_update FROM "
                "tbl_SysChart "
                "WHERE ID = 1")
            .value_or("");
    }
    // Plays the exchange's side: stores the picture and the selection it belongs to, sets to_print
    // to 1 and counts the reply in last_com, starting from 0 when it is null.
    void answer(const QString& b64, const char* selection) {
        db->execute(
            "UPDATE tbl_SysChart SET b64 = ?, selectionId = ?, to_print = 1, last_com = ifnull(last_com, 0) "
            "+ 1 "
            "WHERE ID = 1",
            b64.toStdString(), std::string(selection));
    }
    // -1 marks a missing row or value, apart from the 0 and 1 the panel writes.
    int64_t toPrint() { return db->queryInt("SELECT to_print FROM tbl_SysChart WHERE ID = 1").value_or(-1); }

    test::FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    QWidget window;
    ChartPanel* panel = nullptr;
    std::optional<int64_t> runner = 1;
    int resizes = 0;
};

TEST_F(ChartNotesPanelTest, TheRequestTheAnswerAndClosing) {
    panel->open(alpha());
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(resizes, 1);
    // Opening writes the request: market "1.23456789" appears as 23456789, then selection 101,
    // to_print 0 and the last_update shown.
    EXPECT_EQ(request(), "23456789 101 0 2001-01-01 00:00:00.000");

    // An answer for another runner (the user moved on) is left for it.
    answer(chartBase64(), "102");
    panel->display(alpha());
    EXPECT_FALSE(panel->chartShown());
    // An answer for selection 102 while runner 101 is shown is not drawn, and to_print stays 1 so
    // that runner can still take it.
    EXPECT_EQ(toPrint(), 1);
    EXPECT_EQ(panel->txt_horsenote()->toPlainText(), "old note");

    answer(chartBase64(), "101");
    panel->display(alpha());
    EXPECT_TRUE(panel->chartShown());
    EXPECT_FALSE(panel->pic_chartout()->pixmap().isNull());
    // Drawing the chart acknowledges it by setting to_print back to 0.
    EXPECT_EQ(toPrint(), 0);
    EXPECT_EQ(panel->nameText(), "Alpha");
    // "Sire (IRE)" is printed as "Sire(IRE)", and this pedigree fits on one line.
    EXPECT_EQ(panel->pedigreeText(), "Sire(IRE) - Dam(FR) [Damsire]");
    EXPECT_EQ(panel->pedigreeLines(), 1);

    // A chart that does not decode: a placeholder, acknowledged, no box.
    answer("not base64!", "101");
    panel->display(alpha());
    // An undecodable picture shows a placeholder but is still acknowledged with to_print 0.
    EXPECT_TRUE(panel->placeholderShown());
    EXPECT_EQ(toPrint(), 0);

    // A second open while shown does nothing; closing withdraws the request.
    panel->open({"1.999", "555", "", "", ""});
    // The first 12 characters still hold the first market and selection, so the second open
    // changed nothing.
    EXPECT_EQ(request().substr(0, 12), "23456789 101");
    QTest::mouseClick(panel->cmd_close3(), Qt::LeftButton);
    EXPECT_TRUE(panel->isHidden());
    // Closing sets the market id in the request to 0; the second resize comes from the close, the
    // first from the open.
    EXPECT_EQ(request().substr(0, 2), "0 ");
    EXPECT_EQ(resizes, 2);
}

TEST_F(ChartNotesPanelTest, PedigreeLines) {
    panel->open(alpha());
    struct Case {
        const char* pedigree;
        const char* printed;
        int lines;
    } cases[] = {
        {"() - () [()]", "", 0},
        {"Galileo (IRE) - Sea Of Class (IRE) [Sea The Stars (IRE)] Galileo (IRE) - Sea Of Class (IRE) "
         "[Sea The Stars (IRE)] Galileo (IRE)",
         nullptr, 2},
    };
    for (const Case& c : cases) {
        // Each case is answered anew, so the panel has a chart for runner 101 to draw every time.
        answer(chartBase64(), "101");
        ChartPanel::Runner r = alpha();
        r.pedigree = c.pedigree;
        panel->display(r);
        // A null printed value means only the line count is compared, as for the long pedigree
        // that wraps to two lines while only empty brackets print nothing on 0 lines.
        if (c.printed) {
            EXPECT_EQ(panel->pedigreeText(), c.printed) << c.pedigree;
        }
        EXPECT_EQ(panel->pedigreeLines(), c.lines) << c.pedigree;
    }
}

TEST_F(ChartNotesPanelTest, ANoteIsEditedAndSavedInEveryMarketOfTheRunner) {
    panel->open(alpha());
    panel->display(alpha());
    // The note starts read-only with the save button hidden; a click in the text area turns on
    // editing and shows the button.
    EXPECT_TRUE(panel->txt_horsenote()->isReadOnly());
    EXPECT_TRUE(panel->pic_btnSaveNote()->isHidden());
    QTest::mouseClick(panel->txt_horsenote()->viewport(), Qt::LeftButton);
    EXPECT_FALSE(panel->txt_horsenote()->isReadOnly());
    EXPECT_FALSE(panel->pic_btnSaveNote()->isHidden());
    panel->txt_horsenote()->setPlainText("O'Brien's pick");
    // A refresh while editing leaves the typed text alone.
    panel->display(alpha());
    EXPECT_EQ(panel->txt_horsenote()->toPlainText(), "O'Brien's pick");

    // No current runner: nothing written, still editing.
    runner.reset();
    // With no current runner the save writes nothing and the panel stays in editing.
    panel->pic_btnSaveNote_Click();
    EXPECT_TRUE(panel->editing());
    runner = 1;
    QTest::mouseClick(panel->pic_btnSaveNote(), Qt::LeftButton);
    EXPECT_FALSE(panel->editing());
    // The note goes to the horse and to each of Alpha's two race rows, joined here with '|';
    // Bravo's row stays NULL.
    EXPECT_EQ(db->queryText("SELECT HorseNotes FROM tbl_Horses WHERE ID = 1"), "O'Brien's pick");
    EXPECT_EQ(db->queryText("SELECT group_concat(RunnerNotes, '|') FROM tbl_Races_Horses WHERE ID_Horse = 1"),
              "O'Brien's pick|O'Brien's pick");
    EXPECT_EQ(db->queryText("SELECT ifnull(RunnerNotes, 'N') FROM tbl_Races_Horses WHERE ID_Horse = 2"), "N");
}

TEST_F(ChartNotesPanelTest, TheNotesFileDialogs) {
    // The note holds <, > and &, which the export must escape and the import must restore.
    db->exec(
        "UPDATE tbl_Horses SET HorseNotes = 'likes <soft> & wet', RedFlag = 1, BirthYear = 2019 WHERE ID = "
        "1");
    test::TempDir dir("tarvolen-notes-dialogs");
    const QString folderPath = QString::fromStdString(dir.path().string()) + "/";
    test::RecordingPrompts prompts;
    QString folder;
    // The recorded prompts answer each file dialog from this queue; the answer "notes" has no
    // extension and the file is written as notes.xml.
    prompts.files.push_back(folderPath + "notes");
    ASSERT_TRUE(ExportHorseNotesFile(*db, prompts, &window, folder, folderPath, "2026-07-01"));
    // The dialog is recorded as its title and suggested path, the name built from the date passed
    // in.
    EXPECT_EQ(prompts.dialogs.value(0), "Export Horses|" + folderPath + "Horses_2026-07-01.xml");
    QFile file(folderPath + "notes.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    // Each element ends with CRLF and the note's special characters are written as entities.
    EXPECT_TRUE(text.contains("<notes>likes &lt;soft&gt; &amp; wet</notes>\r\n")) << text.toStdString();

    // Replacing asks first; No writes nothing.
    prompts.files.push_back(folderPath + "notes.xml");
    EXPECT_FALSE(ExportHorseNotesFile(*db, prompts, &window, folder, folderPath, "2026-07-01"));
    EXPECT_EQ(prompts.questions.back().text, "The file already esists. Do you want to overwrite it?");

    // A round trip keeps "<" and "&".
    db->exec("UPDATE tbl_Horses SET HorseNotes = NULL, RedFlag = 0");
    prompts.files.push_back(folderPath + "notes.xml");
    ASSERT_TRUE(ImportHorseNotesFile(*db, prompts, &window, folder, folderPath));
    EXPECT_EQ(prompts.messages.back().text, "Notes and flags of all horses successfully imported");
    EXPECT_EQ(db->queryText("SELECT HorseNotes || ' ' || RedFlag FROM tbl_Horses WHERE ID = 1"),
              "likes <soft> & wet 1");

    // A file without "<horses>" is refused whole.
    QFile bad(folderPath + "bad.xml");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    // This file has a horse element but no horses root, so none of it is applied.
    bad.write("<horse><selectionid>101</selectionid><name>X</name><notes>changed</notes></horse>");
    bad.close();
    prompts.files.push_back(folderPath + "bad.xml");
    EXPECT_FALSE(ImportHorseNotesFile(*db, prompts, &window, folder, folderPath));
    EXPECT_EQ(prompts.messages.back().text, "The file is invalid.");
    // The refused file leaves the stored note as it was.
    EXPECT_EQ(db->queryText("SELECT HorseNotes FROM tbl_Horses WHERE ID = 1"), "likes <soft> & wet");
    // A missing file says so.
    prompts.files.push_back(folderPath + "missing.xml");
    EXPECT_FALSE(ImportHorseNotesFile(*db, prompts, &window, folder, folderPath));
    // A missing file gets a message that begins "File not found :".
    EXPECT_TRUE(prompts.messages.back().text.startsWith("File not found :"));
}

// A picture of the panel for a person to look at: written only when TARVOLEN_SCREENSHOT_DIR names a
// folder.
TEST_F(ChartNotesPanelTest, Screenshot) {
    const QString folder = qEnvironmentVariable("TARVOLEN_SCREENSHOT_DIR");
    if (folder.isEmpty()) GTEST_SKIP() << "TARVOLEN_SCREENSHOT_DIR not set";
    panel->open(alpha());
    answer(chartBase64(), "101");
    ChartPanel::Runner r = alpha();
    r.note = "Goes well on soft ground.\nO'Brien's pick.";
    panel->display(r);
    // Pending layout and paint events run before the grab, so the picture shows the drawn chart
    // and note.
    QApplication::processEvents();
    panel->grab().save(QDir(folder).filePath("chart_panel.png"));
}

}  // namespace
}  // namespace tarvolen::app::mainwindow
