// The forecast import: the workbook read with FreeXL, the date from the file name, the table
// replaced at once, and the forecast variables finding a race just after local midnight.
#include <gtest/gtest.h>

#include <fstream>

#include "core/mainwindow/markets_forecast_import.h"
#include "core/strategy/compiler/rules.h"
#include "support/markets_fixture.h"
#include "support/temp_dir.h"
#include "support/xls_writer.h"

namespace tarvolen::core::mainwindow {
namespace {

using Row = std::vector<std::optional<std::string>>;

class ForecastImport : public test::MarketsFixture {
  protected:
    // Each test gets its own directory, so workbook files never collide between tests.
    test::TempDir dir{"tarvolen-forecast"};
    // The default sheet name is "Foglio1". A workbook whose only sheet has another name fails to
    // import, as AnUnreadableWorkbookChangesNothing shows.
    std::string workbook(const std::string& name, std::vector<Row> rows,
                         const std::string& sheet = "Foglio1") {
        const std::string path = dir.file(name);
        test::WriteXlsWorkbook(path, {sheet, std::move(rows)});
        return path;
    }
    // Reads tbl_ImportBS in insertion order and writes NULL as the text "NULL", so a NULL cell
    // stays distinct from an empty string.
    std::vector<std::vector<std::string>> table() {
        std::vector<std::vector<std::string>> out;
        auto st = db().prepare("SELECT F1, F2, F3, F4, F5, F6 FROM tbl_ImportBS ORDER BY rowid");
        while (st.step()) {
            std::vector<std::string> r;
            for (int c = 0; c < 6; ++c) r.push_back(st.isNull(c) ? "NULL" : st.getText(c));
            out.push_back(r);
        }
        return out;
    }
    void import(const std::string& path) {
        // Runs the three stages in order. When reading throws, ReplaceForecasts is never reached.
        ReplaceForecasts(db(), ReadForecastWorkbook(path), ForecastDateFromFileName(path));
    }
};

TEST(ForecastDate, FromTheFileName) {
    // The date is the dd-mm-yy token that follows the name. Directories, backslash paths, a " (2)"
    // copy suffix and the extension's letter case do not affect it.
    struct Case {
        const char* path;
        const char* date;
    } cases[] = {
        {"forecast 15-03-21.xls", "15-03-21"},
        {"/home/u/forecast 15-03-21 (2).xls", "15-03-21"},
        {"C:\\data\\Forecast 01-12-22.XLS", "01-12-22"},
    };
    for (const auto& c : cases) EXPECT_EQ(ForecastDateFromFileName(c.path), c.date) << c.path;
}

TEST_F(ForecastImport, RowsVenuesAndASecondImportReplacing) {
    // Row 2 has only columns A and B and is skipped. Row 3 is kept for its D cell. Row 4 is
    // trimmed, inner runs of whitespace shrink to one space, and the "(a.w)" suffix goes in either
    // case. Its whitespace-only D becomes "", not NULL.
    const std::string first = workbook("forecast 15-03-21.xls",
                                       {{"1", "Ascot (A.W)", "Frankel", std::nullopt, "a-b-c"},
                                        {"2", "Kempton"},  // only A and B: skipped
                                        {std::nullopt, std::nullopt, std::nullopt, "Denman"},
                                        {" 3 ", "  Wolverhampton  (a.w) ", " Sea  The Stars\t", "  ", "x"}});
    import(first);
    // Every kept row gets the file-name date in F6. The venue comes back without its "(A.W)"
    // suffix.
    EXPECT_EQ(table(), (std::vector<std::vector<std::string>>{
                           {"1", "Ascot", "Frankel", "NULL", "a-b-c", "15-03-21"},
                           {"NULL", "NULL", "NULL", "Denman", "NULL", "15-03-21"},
                           {"3", "Wolverhampton", "Sea The Stars", "", "x", "15-03-21"}}));

    // The second import replaces all earlier rows rather than appending. Its missing D and E cells
    // are stored as NULL.
    const std::string second = workbook("forecast 16-03-21 (2).xls", {{"9", "Bath", "Kauto Star"}});
    import(second);
    EXPECT_EQ(
        table(),
        (std::vector<std::vector<std::string>>{{"9", "Bath", "Kauto Star", "NULL", "NULL", "16-03-21"}}));
}

TEST_F(ForecastImport, AnUnreadableWorkbookChangesNothing) {
    import(workbook("forecast 15-03-21.xls", {{ "1", "Ascot", "Frankel" }}));
    const auto before = table();
    // Raw text under a valid forecast name has to fail in the workbook reader, not in the date
    // step.
    const std::string corrupt = dir.file("forecast 17-03-21.xls");
    {
        std::ofstream out(corrupt, std::ios::binary);
        out << "this is not a workbook at all, only some text pretending to be one";
    }
    // A corrupt file, a workbook with the wrong sheet name and a missing file each throw
    // ForecastImportError. The table still matches the first import.
    EXPECT_THROW(import(corrupt), ForecastImportError);
    EXPECT_THROW(import(workbook("forecast 18-03-21.xls", {{"1", "Ascot", "Frankel"}}, "Sheet1")),
                 ForecastImportError);
    EXPECT_THROW(import(dir.file("missing 19-03-21.xls")), ForecastImportError);
    EXPECT_EQ(table(), before);
}

TEST_F(ForecastImport, ARaceJustAfterLocalMidnightKeepsItsForecast) {
    // Compiled rules left by earlier tests are cleared so that ReloadAllRules below starts from
    // this database alone.
    strategy::compiler::ForgetAllRules();
    // 00:30 on 16 June in London is 23:30 UTC on the 15th.
    const int64_t race =
        market({{"Racecourse", std::string("Ascot")}, {"Data", std::string("2021-06-15 23:30:00.000")}});
    // Each watch expression packs two variables into one number: 100 when the runner is a forecast
    // on that side, plus its units.
    db().exec(
        "INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (1, '11', 'Frankel'), (2, '12', 'Denman');"
        "INSERT INTO tbl_Strategies (Descr, Active) VALUES ('S', 1);"
        "INSERT INTO tbl_ExpressionWatch (sql_string) VALUES"
        " ('@is_back_forecast * 100 + @back_forecast_units'),"
        " ('@is_lay_forecast * 100 + @lay_forecast_units')");
    db().execute(
        "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Status) VALUES (?, 1, 'ACTIVE'), (?, 2, 'ACTIVE')",
        race, race);
    import(workbook("forecast 16-06-21.xls", {{ "1", "Ascot (A.W)", "Frankel", "Denman", "a-b" }}));
    // ReloadAllRules returns an empty string on success.
    ASSERT_EQ(strategy::compiler::ReloadAllRules(db()), "");
    const int64_t s = *db().queryInt("SELECT ID FROM tbl_Strategies");
    // Evaluates ExpressionWatch expression id for the runner in this race. -1 stands for no value.
    const auto watch = [&](int64_t horse, int64_t id) {
        return strategy::compiler::fun_SqlExpr(db(), s, race, horse, 0, 1, "ExpressionWatch", id)
            .value_or(-1);
    };
    // Frankel is the back forecast: 100 for the flag plus 2 units. Denman scores the same on the
    // lay side. On the back side, Denman scores 0.
    EXPECT_DOUBLE_EQ(watch(1, 1), 102);
    EXPECT_DOUBLE_EQ(watch(2, 2), 102);
    EXPECT_DOUBLE_EQ(watch(2, 1), 0);
    // The fixture connection is released and the rules cleared again, so later tests find no
    // compiled state from this one.
    conn.reset();
    strategy::compiler::ForgetAllRules();
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
