// The price store against the store as it was (reference_book_store.cpp): two
// copies of one database get the same answers and the same writes from outside
// the store, and must hold the same rows after every answer.

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <random>

#include "core/db/datetime.h"
#include "core/processor/marketdata/price_store.h"
#include "core/service/maintenance.h"
#include "market_fixture.h"

namespace tarvolen::core::processor::reference_store {
// Declared here so each answer can be parsed on the reference copy right after
// `sp_parse_listMarketBook` parses it on the store's copy; both outcomes must report `ok`.
ParseOutcome parseBook(db::Connection& db, const MarketDataJob& job, std::string_view response,
                       const ParseContext& ctx);
}

namespace marketdata_test {
namespace {

namespace fs = std::filesystem;

// Exchange prices from 1.01 up, enough for the books below.
const std::vector<double>& ticks() {
    // Built once on first use and then shared. Prices are counted in whole hundredths so that
    // repeated steps do not drift in floating point. The step is 1 below 200, 2 below 300, 5 below
    // 400, 10 below 600, 20 below 1000 and 50 above that, so 199 is followed by 200 and then 202.
    static const std::vector<double> t = [] {
        std::vector<double> out;
        // The last price pushed is 3000 (30.00), giving 250 ticks, with index 0 at 1.01.
        for (int c = 101; c <= 3000;) {
            out.push_back(c / 100.0);
            c += c < 200 ? 1 : c < 300 ? 2 : c < 400 ? 5 : c < 600 ? 10 : c < 1000 ? 20 : 50;
        }
        return out;
    }();
    return t;
}

// One runner as the exchange shows it: the best back price as a tick index, the
// depth of each side, sizes that move, a last traded price and traded volumes.
struct RunnerState {
    // Used as the exchange's selection id; `addMarkets` stores it as text on the runner row, so
    // the two must agree for the store to find the runner.
    long long selectionId;
    // An index into `ticks()`, not a price: the back ladder runs down from here and the lay ladder
    // starts one tick above.
    int best = 60;
    // Number of price levels on each side in a best-offers answer; a full answer shows twelve
    // times as many. Zero leaves that side empty.
    int depthBack = 5, depthLay = 5;
    // Bumped by `moveRunner` so the offered and traded sizes change even when the price stays put.
    int sizeSeed = 0;
    std::string status = "ACTIVE";
    // When false, the runner's book carries no last traded price, no total matched and no traded
    // volumes.
    bool traded = true;
    double matched = 500;
};

struct MarketState {
    std::string marketId;
    std::string status = "OPEN";
    bool inplay = false;
    std::vector<RunnerState> runners;
};

// Back offers descend from `best` and stop at index 0; lay offers ascend from `best + 1` and stop
// at the end of the ticks. With `sizeSeed` 0, the third back level gets 3 + 10 % 40 + 0.37 =
// 13.37, so every book also holds one size with two decimals.
RunnerBook book(const RunnerState& r, bool full) {
    RunnerBook b{r.selectionId};
    b.status = r.status;
    const auto& t = ticks();
    const int depth = full ? 12 : 1;
    for (int l = 0; l < r.depthBack * depth && r.best - l >= 0; ++l) {
        b.back.push_back({t[r.best - l], 3.0 + (r.sizeSeed * 7 + l * 5) % 40 + (l == 2 ? 0.37 : 0)});
    }
    for (int l = 0; l < r.depthLay * depth && r.best + 1 + l < static_cast<int>(t.size()); ++l) {
        b.lay.push_back({t[r.best + 1 + l], 2.5 + (r.sizeSeed * 3 + l * 11) % 35});
    }
    if (r.traded) {
        b.lastPriceTraded = t[r.best];
        b.totalMatched = r.matched + 0.75;
        // The traded volumes read three ticks either side of `best`, which relies on `moveRunner`
        // keeping `best` at 3 or more.
        if (full) {
            for (int l = -3; l <= 3; ++l) b.traded.push_back({t[r.best + l], 100.0 + r.sizeSeed + l * l});
        }
    }
    return b;
}

// The market's total is the plain sum of `matched`, while each runner reports `matched + 0.75`.
// Every runner counts as active whatever its status.
MarketBookAnswer answerOf(const MarketState& m, bool full) {
    MarketBookAnswer a;
    a.marketId = m.marketId;
    a.status = m.status;
    a.inplay = m.inplay;
    a.numberOfActiveRunners = static_cast<int>(m.runners.size());
    for (const auto& r : m.runners) {
        a.runners.push_back(book(r, full));
        a.totalMatched += r.matched;
    }
    return a;
}

class BookStore : public MarketDataTest {
  public:  // the cases below reach the fixture from their own lambdas
    // The WAL checkpoint moves every write into the main file before it is copied; without it the
    // reference copy could miss the rows `addMarkets` just wrote.
    void SetUp() override {
        MarketDataTest::SetUp();
        setCfg("available_stakes_offset", 2.2284);
        addMarkets();
        db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        refDir = std::make_unique<tarvolen::test::TempDir>("tarvolen-book-reference");
        fs::copy_file(db->fileName(), refDir->file("TarvolenDB.db"));
        ref = Connection::open(refDir->file("TarvolenDB.db"));
    }
    Connection& conn() { return MarketDataTest::conn(); }
    ParseContext ctx() { return MarketDataTest::ctx(); }
    // The reference connection is closed before the base fixture tears down, while its temporary
    // directory still exists.
    void TearDown() override {
        ref.reset();
        MarketDataTest::TearDown();
    }

    // Three markets (two racing, one greyhound) with their runners, trades and bets.
    void addMarkets() {
        // Builds three markets with 6, 5 and 4 runners. Selection ids are 1000 + 100·market +
        // runner, so the third market's second runner is 1201. In each market the first two
        // runners get a trade and a bet. Runner 3 shows two back levels, runner 4 shows no lay
        // offers and runner 5 has never traded.
        markets.clear();
        const char* ids[] = {"1.10", "1.11", "1.12"};
        for (int m = 0; m < 3; ++m) {
            MarketState state;
            state.marketId = ids[m];
            const int64_t race = addRace(ids[m], m == 2 ? "Greyhound Racing" : "Horse Racing",
                                         "2026-12-12 15:00:00.000", m == 1 ? 0 : 1);
            for (int r = 0; r < 6 - m; ++r) {
                RunnerState runner;
                runner.selectionId = 1000 + m * 100 + r;
                runner.best = 20 + r * 9 + m;
                runner.depthBack = r == 3 ? 2 : 5;
                runner.depthLay = r == 4 ? 0 : 5;
                runner.traded = r != 5;
                const int64_t horse =
                    addRunner(race, std::to_string(runner.selectionId), "Runner " + std::to_string(r));
                if (r < 2) addBet(race, horse, addTrade(race, horse));
                state.runners.push_back(runner);
            }
            markets.push_back(state);
        }
    }

    // Runs `write` on both databases.
    void both(const std::function<void(Connection&)>& write) {
        // The store's copy is always written first, then the reference, with the same statements.
        write(*db);
        write(*ref);
    }

    // Sends the markets' answer to both stores and compares the tables.
    void poll(const std::string& what, bool full = false, std::vector<size_t> only = {}) {
        // An empty `only` sends every market. Otherwise only the listed indexes are sent, and
        // `ids` becomes a comma-separated list of quoted ids such as "1.10","1.12".
        std::vector<MarketBookAnswer> answer;
        std::string ids;
        for (size_t i = 0; i < markets.size(); ++i) {
            if (!only.empty() && std::find(only.begin(), only.end(), i) == only.end()) continue;
            answer.push_back(answerOf(markets[i], full));
            ids += (ids.empty() ? "\"" : ",\"") + markets[i].marketId + "\"";
        }
        send(what, full, answer, ids);
    }
    void send(const std::string& what, bool full, const std::vector<MarketBookAnswer>& answer,
              const std::string& ids) {
        // The same answer text goes to both parsers. Only the store's side can be routed through
        // `otherStore` and `otherConnection`; the reference always uses `ref` with the default
        // context.
        const std::string text = bookAnswer(answer);
        const MarketDataJob job{1, full ? "listMarketBookFull" : "listMarketBook", ids, "", ""};
        ParseContext context = ctx();
        context.priceStore = otherStore;
        ASSERT_TRUE(sp_parse_listMarketBook(otherConnection ? *otherConnection : *db, job, text, context).ok)
            << what;
        ASSERT_TRUE(tarvolen::core::processor::reference_store::parseBook(*ref, job, text, ctx()).ok) << what;
        // The clock moves 7 s after the comparison, so each answer carries a later time than the
        // one before it.
        compare(what);
        clock.advance(std::chrono::seconds(7));
    }

    // Turns each listed table into text: its rows are ordered by the given key, and each value is
    // written as its SQLite storage class and its text, so 1, 1.0 and '1' all come out
    // differently.
    static std::string dump(Connection& c) {
        static const std::pair<const char*, const char*> tables[] = {
            {"tbl_Races", "ID"},
            {"tbl_Horses", "ID"},
            {"tbl_Races_Horses", "ID"},
            {"tbl_BFPrices", "ID_Race, ID_Horse, Price"},
            {"tbl_Trades", "ID"},
            {"tbl_Bets", "ID"},
            {"tbl_Races_Horses_Strategies", "ID_Race, ID_Horse, ID_Strategy"},
            {"tbl_SysRetrieve2", "ID"},
        };
        std::string out;
        for (const auto& [table, order] : tables) {
            out += std::string("== ") + table + "\n";
            // Creation times from SQLite's clock (the ladder's, now, from the store's) are left out.
            std::vector<std::string> clocked;
            // tbl_BFPrices is a view of the ladder table, which holds the defaults.
            const std::string holder = std::string(table) == "tbl_BFPrices" ? "tbl_BFPricesLadder" : table;
            // Columns whose default mentions `now` are taken from the table's schema and skipped.
            // For the price view, the schema of the ladder table is read instead.
            auto info = c.prepare("SELECT name FROM pragma_table_info('" + holder +
                                  "') WHERE dflt_value LIKE '%now%'");
            while (info.step()) clocked.push_back(info.getText(0));
            auto st = c.prepare(std::string("SELECT * FROM ") + table + " ORDER BY " + order);
            while (st.step()) {
                for (int i = 0; i < st.columnCount(); ++i) {
                    if (std::find(clocked.begin(), clocked.end(), st.columnName(i)) != clocked.end())
                        continue;
                    const int type = sqlite3_column_type(st.handle(), i);
                    out += type == SQLITE_NULL ? "NULL" : std::to_string(type) + ":" + st.getText(i);
                    out += "|";
                }
                out += "\n";
            }
        }
        return out;
    }

    // `at` is the first differing character. Both dumps are equal up to there, so the start of
    // that line and the section header found in `mine` are at the same place in `theirs`.
    void compare(const std::string& what) {
        const std::string mine = dump(*db), theirs = dump(*ref);
        if (mine == theirs) return;
        // Show the first differing line only: the dumps are long.
        size_t at = 0;
        while (at < mine.size() && at < theirs.size() && mine[at] == theirs[at]) ++at;
        const size_t from = mine.rfind('\n', at) == std::string::npos ? 0 : mine.rfind('\n', at) + 1;
        const size_t section = mine.rfind("== ", at);
        ADD_FAILURE() << what << ": the tables differ in "
                      << mine.substr(section, mine.find('\n', section) - section)
                      << "\n store:     " << mine.substr(from, mine.find('\n', at) - from)
                      << "\n reference: " << theirs.substr(from, theirs.find('\n', at) - from);
    }

    // Keeping `best` between 3 and the tick count minus 20 leaves room for the traded volumes
    // three ticks below and for lay levels above.
    void moveRunner(RunnerState& r, int step) {
        r.best = std::clamp(r.best + step, 3, static_cast<int>(ticks().size()) - 20);
        ++r.sizeSeed;
        r.matched += 11;
    }
    // Counts runners across all markets, so with `nth` 4 the 1st, 5th, 9th and so on are moved.
    // The direction uses the count after its increment: the 9th runner gets 9, a multiple of
    // three, and steps down, while the 1st gets 1 and steps up.
    void moveEvery(size_t nth) {
        size_t i = 0;
        for (auto& m : markets) {
            for (auto& r : m.runners) {
                if (i++ % nth == 0) moveRunner(r, i % 3 == 0 ? -1 : 1);
            }
        }
    }

    // Set, the store's answers go through this store and connection (another program on the same file).
    PriceStore* otherStore = nullptr;
    // While null, the store parses on `db` like the reference does on `ref`.
    Connection* otherConnection = nullptr;

    std::unique_ptr<tarvolen::test::TempDir> refDir;
    std::unique_ptr<Connection> ref;
    std::vector<MarketState> markets;
};

TEST_F(BookStore, SameRowsAsBeforeThroughASequenceOfBooks) {
    poll("new book");
    moveEvery(4);
    poll("a quarter moving");
    moveEvery(1);
    poll("every runner moving");
    poll("unchanged");
    poll("full ladder", true);
    moveEvery(2);
    poll("full ladder moving", true);
    poll("best offers after a full ladder");

    // The first three ladder rows in key order get amounts the store did not write; the next
    // answer must leave the same rows in both copies.
    both([](Connection& c) {
        c.exec(
            "UPDATE tbl_BFPrices SET Lay_Amount_Available = 4, Back_Amount_Available = NULL "
            "WHERE (ID_Race, ID_Horse, Price) IN (SELECT ID_Race, ID_Horse, Price FROM tbl_BFPrices "
            "ORDER BY ID_Race, ID_Horse, Price LIMIT 3)");
    });
    poll("after ladder amounts written outside");
    both([](Connection& c) {
        c.exec(
            "UPDATE tbl_Races_Horses SET B1_Price = 7.7, L2_Amount = NULL, QuotaBF = NULL, "
            "Status = 'active', Min_PriceW = 1.5, QuotaBF120 = NULL WHERE ID IN (1, 4)");
    });
    poll("after runner values written outside");
    both([](Connection& c) {
        // Deletes all of horse 2's ladder rows and adds two prices for runner row 3, one of them
        // with three decimals.
        c.exec(
            "DELETE FROM tbl_BFPrices WHERE ID_Horse = 2; "
            "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Back_Amount_Available) "
            "SELECT rh.ID_Race, rh.ID_Horse, p.value, 99 FROM tbl_Races_Horses rh, json_each('[7.5, 1.415]') "
            "p "
            "WHERE rh.ID = 3");
    });
    poll("after ladder rows deleted and added outside");

    markets[0].runners[2].status = "REMOVED";
    poll("runner removed");
    moveEvery(3);
    poll("after the removal");
    markets[1].status = "SUSPENDED";
    moveEvery(1);
    poll("market suspended");
    markets[1].status = "OPEN";
    markets[1].inplay = true;
    poll("market in play");
    // With the race at 15:00, 50 minutes on and then 4 more make the following answers fall due
    // for the time-based snapshots.
    clock.advance(std::chrono::minutes(50));
    moveEvery(2);
    poll("snapshots before the start");
    // Nothing moves but the clock: the snapshot that falls due is still taken.
    clock.advance(std::chrono::minutes(4));
    poll("unchanged when a snapshot falls due");
    // No runner of race 1 may hold a current price while the snapshot column that came due is
    // still empty.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = 1 AND QuotaBF5 IS NULL AND "
                    "QuotaBF IS NOT NULL"),
              0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_BFPrices WHERE Datestamp NOT LIKE '2026-12-12 1_:__:__.000'"),
              0)
        << "new ladder rows carry the answer's time";
    // A closed market with a winner, answered as open again on the next poll.
    markets[2].status = "CLOSED";
    markets[2].runners[0].status = "WINNER";
    poll("market closed");
    markets[2].status = "OPEN";
    poll("closed market answering open again");
    poll("only the first market", false, {0});
}

// Each outside write is followed by a moving answer and then an unchanged one; both must leave the
// same rows as the reference.
TEST_F(BookStore, SameRowsWhenOtherWritersChangeTheMarkets) {
    poll("new book");
    struct Outside {
        const char* what;
        std::function<void(BookStore&)> write;
    } outside[] = {
        {"start time changed by the catalogue",
         [](BookStore& t) {
             t.both([](Connection& c) {
                 c.exec(
                     "UPDATE tbl_Races_Horses SET RaceDateTime = '2026-12-12 14:20:00.000' WHERE ID_Race = "
                     "1");
             });
         }},
        {"a runner added by the runner parser",
         [](BookStore& t) {
             t.both([](Connection& c) {
                 c.exec(
                     "INSERT INTO tbl_Horses (SelectionID, Nome) VALUES ('1199', 'Late');"
                     "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, Status, RaceDateTime) "
                     "SELECT 2, ID, 'ACTIVE', '2026-12-12 15:00:00.000' FROM tbl_Horses WHERE SelectionID = "
                     "'1199'");
             });
             RunnerState late;
             late.selectionId = 1199;
             late.best = 40;
             // The model gains the runner the SQL added to race 2, which is the second market, so
             // that later answers list it.
             t.markets[1].runners.push_back(late);
         }},
        {"a selection id changed",
         [](BookStore& t) {
             t.both([](Connection& c) {
                 c.exec("UPDATE tbl_Horses SET SelectionID = '1300' WHERE SelectionID = '1001'");
             });
             // Selection 1001 is the first market's second runner; the model follows the rename.
             t.markets[0].runners[1].selectionId = 1300;
         }},
        {"runner rows deleted by the record cleaning",
         [](BookStore& t) {
             t.both([](Connection& c) {
                 c.exec("DELETE FROM tbl_Races_Horses WHERE ID_Race = 3 AND ID_Horse = 12");
             });
         }},
        {"ladder of a closed market deleted",
         [](BookStore& t) {
             t.both([](Connection& c) { c.exec("DELETE FROM tbl_BFPrices WHERE ID_Race = 2"); });
         }},
        // Each new price shares its hundredths with a stored one: both rows stay and keep their prices.
        {"prices of three decimals added through the view",
         [](BookStore& t) {
             t.both([](Connection& c) {
                 c.exec(
                     "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Datestamp, Back_Amount_Available) "
                     "SELECT ID_Race, ID_Horse, Price + 0.004, '2026-12-12 13:00:00.000', 7 FROM "
                     "tbl_BFPrices "
                     "WHERE ID_Race = 1");
             });
         }},
        {"compaction",
         [](BookStore& t) {
             t.both([](Connection& c) {
                 c.exec("DELETE FROM tbl_BFPrices WHERE CAST(round(Price * 100) AS INTEGER) % 5 = 0");
                 c.exec("VACUUM");
             });
         }},
        {"a second connection writing",
         [](BookStore& t) {
             // A separate connection on each file, closed at the end of each pass, stands for
             // another process writing.
             for (auto* c : {&t.conn(), t.ref.get()}) {
                 auto other = Connection::open(c->fileName());
                 other->exec(
                     "UPDATE tbl_BFPrices SET Back_Amount_Available = 1234 WHERE ID_Race = 1; "
                     "UPDATE tbl_Races_Horses SET L1_Price = NULL, Total_Amount_Matched = 3 WHERE ID_Race = "
                     "1");
             }
         }},
        {"an answer its caller rolled back",
         [](BookStore& t) {
             // Only the store's copy sees this answer, and it is rolled back. The model has still
             // moved, so the next poll must give the same rows as a reference that never saw this
             // answer.
             tarvolen::core::db::Transaction outer(t.conn());
             t.moveEvery(1);
             auto answer = answerOf(t.markets[0], false);
             ASSERT_TRUE(sp_parse_listMarketBook(t.conn(),
                                                 MarketDataJob{1, "listMarketBook", "\"1.10\"", "", ""},
                                                 bookAnswer({answer}), t.ctx())
                             .ok);
             outer.rollback();
         }},
    };
    for (auto& o : outside) {
        o.write(*this);
        moveEvery(2);
        poll(o.what);
        poll(std::string(o.what) + ", unchanged");
    }

    // The data reset empties every market table and restarts the ids: the next
    // markets carry the ids of the old ones.
    both([](Connection& c) { tarvolen::core::service::sp_Reset_Tarvolen(c); });
    // `addMarkets` writes through `db`, so swapping makes the second call write into the
    // reference. Both calls clear and rebuild `markets` identically.
    addMarkets();
    std::swap(db, ref);
    addMarkets();
    std::swap(db, ref);
    for (auto& m : markets) {
        // Moving every price seven ticks makes the new markets' books differ from the old ones,
        // whose ids they reuse.
        for (auto& r : m.runners) r.best += 7;
    }
    poll("new markets after the data reset");
    moveEvery(3);
    poll("after the data reset, moving");
}

TEST_F(BookStore, SameRowsThroughRandomBooksAndOutsideWrites) {
    // A fixed seed makes every run replay the same sequence of books and writes.
    std::mt19937 random(20261212);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int step = 0; step < 60; ++step) {
        for (auto& m : markets) {
            for (auto& r : m.runners) {
                if (pick(3) == 0) moveRunner(r, pick(5) - 2);
                if (pick(25) == 0) r.depthBack = pick(6);
                if (pick(25) == 0) r.depthLay = pick(6);
                if (pick(40) == 0) r.status = pick(2) ? "REMOVED" : "ACTIVE";
                if (pick(15) == 0) r.traded = !r.traded;
            }
            if (pick(12) == 0) m.status = pick(3) == 0 ? "SUSPENDED" : "OPEN";
            if (pick(30) == 0) m.inplay = true;
        }
        // Each of the two outside writes comes on about one step in eight.
        switch (pick(8)) {
            case 0:
                both([](Connection& c) {
                    c.exec(
                        "UPDATE tbl_BFPrices SET Back_Amount_Available = Back_Amount_Available + 1 "
                        "WHERE (ID_Horse + CAST(round(Price * 100) AS INTEGER)) % 7 = 3");
                });
                break;
            case 1:
                both([](Connection& c) {
                    c.exec(
                        "UPDATE tbl_Races_Horses SET B3_Price = NULL, QuotaBF = QuotaBF + 0.5 WHERE ID % 3 = "
                        "1");
                });
                break;
            default:
                break;
        }
        if (step % 10 == 9) clock.advance(std::chrono::minutes(9));
        // About one answer in six is a full ladder; every tenth step also moves the clock 9
        // minutes first.
        poll("random step " + std::to_string(step), pick(6) == 0);
    }
}

// The ladder is written many rows per statement: a market listed twice in one
// answer is written twice, its second listing over the rows the first added.
TEST_F(BookStore, SameRowsWhenAnAnswerListsAMarketTwice) {
    poll("new book");
    for (const bool full : {false, true}) {
        // Both listings bring new prices and new amounts.
        moveEvery(1);
        // The first market's first listing is taken before the second move, so its two listings in
        // the one answer differ in prices and amounts.
        std::vector<MarketBookAnswer> answer{answerOf(markets[0], full)};
        moveEvery(1);
        answer.push_back(answerOf(markets[1], full));
        answer.push_back(answerOf(markets[0], full));
        send(full ? "a full ladder listing a market twice" : "a market listed twice", full, answer,
             "\"" + markets[0].marketId + "\",\"" + markets[1].marketId + "\"");
        moveEvery(2);
        poll("the next answer");
    }
}

// New ladder rows are numbered one above the largest row id, those of one
// statement in a row; once the largest row id is the limit, SQLite numbers them
// at random and the store looks each one up.
TEST_F(BookStore, SameRowsWhenTheLadderRowIdsRunOut) {
    // This row takes the largest 64-bit signed rowid, so SQLite cannot number new ladder rows by
    // counting up from it.
    both([](Connection& c) {
        c.exec(
            "INSERT INTO tbl_BFPricesLadder (rowid, ID_Race, ID_Horse, Price) "
            "VALUES (9223372036854775807, 99, 99, 1.01)");
    });
    poll("new book");
    poll("full ladder", true);
    moveEvery(1);
    poll("every runner moving", true);
    moveEvery(2);
    poll("best offers moving");
}

TEST_F(BookStore, TwoProgramsOnOneDatabaseEachSeeTheOthersWrites) {
    // A second store with its own memory and connection, as another running program would have.
    PriceStore second;
    // Opens its own connection on the store's database file.
    auto secondConnection = Connection::open(conn().fileName());
    for (int step = 0; step < 12; ++step) {
        moveEvery(static_cast<size_t>(step % 3 + 1));
        // Steps 1, 4, 7 and 10 are parsed by the second store. Steps 3, 7 and 11 are full ladders,
        // so step 7 is both.
        const bool other = step % 3 == 1;
        otherStore = other ? &second : nullptr;
        otherConnection = other ? secondConnection.get() : nullptr;
        poll("step " + std::to_string(step) + (other ? " by the second program" : ""), step % 4 == 3);
    }
    otherStore = nullptr;
    otherConnection = nullptr;
    // The second store must have held at least one market after the answers it parsed.
    EXPECT_GT(second.marketsHeld(), 0u);
}

}  // namespace
}  // namespace marketdata_test
