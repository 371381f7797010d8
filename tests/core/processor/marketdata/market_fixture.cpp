/*
 * Builds the fixture's databases and the exchange-shaped answers. One database is made per test
 * program by running the installation script into a temporary folder, with its write-ahead log
 * folded into the main file. Each test then copies that file into a temporary folder of its own
 * and opens the copy. The add helpers insert rows and return the ids that lastInsertRowId gives.
 * digest dumps the parser tables in rowid order for comparison. bookAnswer assembles market-book
 * JSON text from the plain structs, printing numbers in the classic locale.
 */
#include "market_fixture.h"

#include <mutex>
#include <sstream>

#include "core/db/master_folder.h"
#include "core/startup/database_creation.h"

namespace marketdata_test {

namespace fs = std::filesystem;

namespace {

// Adapts MasterFolder to the DatabaseFolder interface that the creation code calls: each call is
// forwarded to master_ by database name, and open connects to the path master_ gives for that
// name.
class Folder final : public tarvolen::core::startup::DatabaseFolder {
  public:
    explicit Folder(std::string folder) : master_(std::move(folder)) {}
    bool exists(const std::string& name) override { return master_.databaseExists(name); }
    void create(const std::string& name) override { master_.createDatabase(name); }
    std::unique_ptr<Connection> open(const std::string& name) override {
        return Connection::open(master_.databasePath(name));
    }
    void drop(const std::string& name) override { master_.dropDatabase(name); }

  private:
    tarvolen::core::db::MasterFolder master_;
};

// The classic locale makes sure a decimal point, never a locale's comma, reaches the JSON. The
// stream's default precision of six significant digits applies, so 1.23456789 is written as
// 1.23457.
std::string num(double v) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << v;
    return os.str();
}

// Writes the levels as a JSON array of price/size objects with a comma between items; an empty
// vector gives "[]".
std::string levels(const std::vector<PriceSize>& l) {
    std::string out = "[";
    for (size_t i = 0; i < l.size(); ++i) {
        if (i) out += ",";
        out += "{\"price\":" + num(l[i].price) + ",\"size\":" + num(l[i].size) + "}";
    }
    return out + "]";
}

}  // namespace

// Built at most once per process, under the mutex. path stays empty until creation succeeds, so a
// throw leaves the next call to try again. The static dir keeps the temporary folder alive for the
// whole program, because every SetUp copies the file it holds.
std::string templateDatabase() {
    static std::mutex m;
    static std::unique_ptr<tarvolen::test::TempDir> dir;
    static std::string path;
    std::lock_guard lock(m);
    if (path.empty()) {
        dir = std::make_unique<tarvolen::test::TempDir>("tarvolen-marketdata-template");
        Folder folder(dir->path().string());
        tarvolen::core::startup::CreationSettings settings;
        settings.dbusr = "tarvolen";
        settings.ntusername = "tester";
        settings.startConfiguration = "0";
        // Any result of CreateDatabase other than 1 is treated as failure.
        if (tarvolen::core::startup::CreateDatabase(folder, "TarvolenDB", settings) != 1) {
            throw std::runtime_error("the installation script failed on a new database");
        }
        path = tarvolen::core::db::MasterFolder(dir->path().string()).databasePath("TarvolenDB");
        // Fold the write-ahead log into the file so that one file copy is the whole database.
        Connection::open(path)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    return path;
}

// Each test works on its own copy of the template, so its writes never reach other tests. The
// clock is fixed so that every time derived from it repeats from run to run.
void MarketDataTest::SetUp() {
    const std::string source = templateDatabase();
    dir = std::make_unique<tarvolen::test::TempDir>("tarvolen-marketdata");
    const std::string target = dir->file("TarvolenDB.db");
    fs::copy_file(source, target);
    db = Connection::open(target);
    clock.setUtc("2026-12-12 14:00:00");
}

// Exactly one row must match, so a key that is not in tbl_SysCfg fails the test instead of
// changing nothing. The ASSERT returns from this function only, not from the test body.
void MarketDataTest::setCfg(const std::string& key, double value) {
    db->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", value, key);
    ASSERT_EQ(db->changes(), 1) << key;
}

// Data is bound twice, so StartDateStamp starts equal to the scheduled time. The market is
// inserted OPEN, with a fixed event id, name and type.
int64_t MarketDataTest::addRace(const std::string& marketId, const std::string& eventType,
                                const std::string& data, int isParent, int turnInPlay) {
    db->execute(
        "INSERT INTO tbl_Races (BFMarketID_W_J, eventType, Data, StartDateStamp, MarketStatus, IsParent, "
        "turnInPlayEnabled, EventId, MarketName, marketType) VALUES (?, ?, ?, ?, 'OPEN', ?, ?, 'E1', 'Win', "
        "'WIN')",
        marketId, eventType, data, data, isParent, turnInPlay);
    return db->lastInsertRowId();
}

// Makes two rows: the horse identity and its link to the race. The link's RaceDateTime is copied
// from the race's Data by the INSERT ... SELECT. If raceId matches no race, the SELECT yields
// nothing, so no link row is made while the horse row stays.
int64_t MarketDataTest::addRunner(int64_t raceId, const std::string& selectionId, const std::string& name,
                                  const std::string& status) {
    db->execute("INSERT INTO tbl_Horses (SelectionID, Nome) VALUES (?, ?)", selectionId, name);
    const int64_t horse = db->lastInsertRowId();
    db->execute(
        "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, RunnerName, Status, BFSelectionID, RaceDateTime) "
        "SELECT ?1, ?2, ?3, ?4, ?5, Data FROM tbl_Races WHERE ID = ?1",
        raceId, horse, name, status, selectionId);
    return horse;
}

int64_t MarketDataTest::addTrade(int64_t raceId, int64_t horseId) {
    db->execute("INSERT INTO tbl_Trades (ID_Race, ID_Horse, note) VALUES (?, ?, '')", raceId, horseId);
    return db->lastInsertRowId();
}

// The bet gets fixed values: market id 'm', selection 1 and a LIMIT order.
int64_t MarketDataTest::addBet(int64_t raceId, int64_t horseId, int64_t tradeId, int deleted) {
    db->execute(
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, OrderType, Deleted, "
        "Note) "
        "VALUES (?, 'm', ?, 1, ?, 'LIMIT', ?, '')",
        raceId, horseId, tradeId, deleted);
    return db->lastInsertRowId();
}

// An empty datestampLocal means the clock's current local time, so jobs added without a stamp look
// queued just now.
int64_t MarketDataTest::addJob(const std::string& process, const std::string& p1, const std::string& p2,
                               const std::string& p3, const std::string& datestampLocal) {
    const std::string stamp =
        datestampLocal.empty() ? tarvolen::core::db::nowLocalText(clock) : datestampLocal;
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2, parameters3, Datestamp) "
        "VALUES (?, ?, ?, ?, ?)",
        process, p1, p2, p3, stamp);
    return db->lastInsertRowId();
}

// Every column is read as text and followed by '|', one line per row, with rows in rowid order.
// The same rows in the same order therefore give the same digest.
std::string MarketDataTest::digest() {
    std::string out;
    for (const char* table :
         {"tbl_Races", "tbl_Horses", "tbl_Races_Horses", "tbl_BFPricesLadder", "tbl_Trades", "tbl_Bets",
          "tbl_SysRetrieve2", "tbl_MarketTypes", "tbl_Competitions", "tbl_Racecourses",
          "tbl_Races_Strategies", "tbl_Races_Horses_Strategies"}) {
        auto st = db->prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
        while (st.step()) {
            for (int i = 0; i < st.columnCount(); ++i) out += st.getText(i) + "|";
            out += "\n";
        }
    }
    return out;
}

// Wraps already-joined items in the JSON-RPC envelope with id 1.
std::string result(const std::string& items) {
    return R"({"jsonrpc":"2.0","result":[)" + items + R"(],"id":1})";
}

// Markets are joined with commas. Fields absent from the structs get fixed values, and
// numberOfRunners is the count of runners given. A runner's lastPriceTraded and totalMatched are
// written only when set.
std::string bookAnswer(const std::vector<MarketBookAnswer>& markets) {
    std::string items;
    for (const auto& m : markets) {
        if (!items.empty()) items += ",";
        items += "{\"marketId\":\"" + m.marketId + "\",\"isMarketDataDelayed\":false,\"status\":\"" +
                 m.status + "\",\"betDelay\":0,\"bspReconciled\":false,\"complete\":true,\"inplay\":" +
                 (m.inplay ? "true" : "false") +
                 ",\"numberOfWinners\":1,\"numberOfRunners\":" + std::to_string(m.runners.size()) +
                 ",\"numberOfActiveRunners\":" + std::to_string(m.numberOfActiveRunners) +
                 ",\"lastMatchTime\":\"2026-12-12T13:59:58.123Z\",\"totalMatched\":" + num(m.totalMatched) +
                 ",\"totalAvailable\":5000.5,\"crossMatching\":true,\"runnersVoidable\":false,\"version\":42,"
                 "\"runners\":[";
        for (size_t i = 0; i < m.runners.size(); ++i) {
            const auto& r = m.runners[i];
            if (i) items += ",";
            items += "{\"selectionId\":" + std::to_string(r.selectionId) + ",\"handicap\":0.0,\"status\":\"" +
                     r.status + "\",\"adjustmentFactor\":" + num(r.adjustmentFactor);
            if (r.lastPriceTraded) items += ",\"lastPriceTraded\":" + num(*r.lastPriceTraded);
            if (r.totalMatched) items += ",\"totalMatched\":" + num(*r.totalMatched);
            items += ",\"ex\":{\"availableToBack\":" + levels(r.back) +
                     ",\"availableToLay\":" + levels(r.lay) + ",\"tradedVolume\":" + levels(r.traded) + "}}";
        }
        items += "]}";
    }
    return result(items);
}

}  // namespace marketdata_test
