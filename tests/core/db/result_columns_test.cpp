// A reader's list of result columns held against its SELECT: values are read by name, and a SELECT
// that no longer gives the listed columns in the listed order fails at its first read.
#include "core/db/result_columns.h"

#include <gtest/gtest.h>

#include <string>

#include "core/db/connection.h"
#include "support/temp_dir.h"

namespace tarvolen::core::db {
namespace {

// A runner row as a wide read takes it; the SELECT below lists the same columns in the same order.
constexpr const char* kSql =
    "SELECT R.ID, R.Numero, R.RunnerName, R.Status, R.Jockey, R.Trainer, R.Weight, R.B1_Price, "
    "R.B1_Amount, R.L1_Price, R.L1_Amount, M.Racecourse, M.MarketStatus "
    "FROM runners R JOIN markets M ON M.ID = R.ID_Race ORDER BY R.ID";
// The names follow the SELECT's column order, so each name's index is its position. ID is 0 and
// MarketStatus is 12, as the static_assert in the first test checks at compile time.
constexpr auto kCol = Columns("ID", "Numero", "RunnerName", "Status", "Jockey", "Trainer", "Weight",
                              "B1_Price", "B1_Amount", "L1_Price", "L1_Amount", "Racecourse", "MarketStatus");

// Replaces the first occurrence of from. The text must contain from; otherwise find returns npos
// and replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// Each test gets a new database holding one market and one runner linked through ID_Race = 1, so
// the join yields exactly one row.
class ResultColumnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        OpenOptions o;
        o.create = true;
        db = Connection::open(dir.file("test.db"), o);
        db->exec(
            "CREATE TABLE markets(ID INTEGER PRIMARY KEY, Racecourse TEXT, MarketStatus TEXT);"
            "CREATE TABLE runners(ID INTEGER PRIMARY KEY, ID_Race INTEGER, Numero TEXT, RunnerName TEXT, "
            "Status TEXT, Jockey TEXT, Trainer TEXT, Weight REAL, B1_Price REAL, B1_Amount REAL, "
            "L1_Price REAL, L1_Amount REAL);"
            "INSERT INTO markets VALUES (1, 'Ascot', 'OPEN');"
            "INSERT INTO runners VALUES (7, 1, '3', 'Frankel', 'ACTIVE', 'T. Queally', 'H. Cecil', 133, 1.5, "
            "20, 1.52, 8);");
    }

    test::TempDir dir;
    std::unique_ptr<Connection> db;
};

TEST_F(ResultColumnsTest, ValuesAreReadByTheirNames) {
    // check is called before the first step, so a mismatch fails before any value is read. After
    // it, kCol["name"] supplies the column index for each getter.
    auto& st = db->cached(kSql);
    kCol.check(st);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.getText(kCol["Jockey"]), "T. Queally");
    EXPECT_EQ(st.getText(kCol["Trainer"]), "H. Cecil");
    EXPECT_EQ(st.getDouble(kCol["L1_Price"]), 1.52);
    EXPECT_EQ(st.getText(kCol["Racecourse"]), "Ascot");
    // The statement is cached on the connection, so it is reset to leave it ready for its next
    // use.
    st.reset();
    static_assert(kCol["ID"] == 0 && kCol["MarketStatus"] == 12);
}

// Column numbers in the messages count from 1. After the swap, Trainer sits at index 4, reported
// as column 5. When Weight is moved to the end, B1_Price takes index 6, column 7. When the count
// differs, the message states the two counts instead of naming a column.
TEST_F(ResultColumnsTest, ASelectThatDriftedFromTheListFailsAtItsFirstReadAndNamesTheDifference) {
    const struct {
        const char* change;
        std::string sql;
        std::string error;
    } cases[] = {
        {"two columns change places", replaced(kSql, "R.Jockey, R.Trainer", "R.Trainer, R.Jockey"),
         "Result column 5 is 'Trainer' where the reader expects 'Jockey'"},
        {"a column moves to the end",
         replaced(replaced(kSql, "R.Weight, ", ""), "M.MarketStatus ", "M.MarketStatus, R.Weight "),
         "Result column 7 is 'B1_Price' where the reader expects 'Weight'"},
        {"a column is dropped", replaced(kSql, ", M.MarketStatus ", " "),
         "The statement gives 12 result columns where the reader names 13"},
        {"a column is added", replaced(kSql, "M.MarketStatus ", "M.MarketStatus, M.ID AS MarketId "),
         "The statement gives 14 result columns where the reader names 13"},
        {"a column is renamed", replaced(kSql, "R.Status", "R.Status AS RunnerStatus"),
         "Result column 4 is 'RunnerStatus' where the reader expects 'Status'"},
    };
    for (const auto& c : cases) {
        // prepare gives a new statement for each case, so no case reuses the cached statement that
        // kSql's check passed on.
        auto st = db->prepare(c.sql);
        try {
            kCol.check(st);
            ADD_FAILURE() << c.change << ": no error";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.change << ": " << e.what();
        }
    }
}

// "runnername" still matches RunnerName. kOther swaps Numero and RunnerName, so it must fail. kCol
// must pass again afterwards, which shows one list's failed check leaves no mark on the statement
// for another list.
TEST_F(ResultColumnsTest, NamesMatchIgnoringCaseAndEachListIsHeldAgainstTheStatement) {
    auto& st = db->cached(replaced(kSql, "R.RunnerName", "R.runnername"));
    EXPECT_NO_THROW(kCol.check(st));
    // Another reader's list on the same statement is checked on its own account.
    static constexpr auto kOther =
        Columns("ID", "RunnerName", "Numero", "Status", "Jockey", "Trainer", "Weight", "B1_Price",
                "B1_Amount", "L1_Price", "L1_Amount", "Racecourse", "MarketStatus");
    EXPECT_THROW(kOther.check(st), DbError);
    EXPECT_NO_THROW(kCol.check(st));
}

}  // namespace
}  // namespace tarvolen::core::db
