// Parse and store listMarketBook answers, each figure beside its floor measured
// in the same rounds: a plain simdjson parse of the same answer and a plain
// SQLite write of the same values (every runner's best levels, last price and
// volume, and every ladder level, inserted into empty tables in one
// transaction). Scenarios: 40 markets x 15 runners with five levels a side
// (a new book, a quarter of the levels moving, every level moving, unchanged)
// and the full ladder of 6 markets with traded volumes.
//
//   bench_marketbook_parse [--smoke] [rounds [inline]]   (default 15 rounds, at least 3; run under
//                     taskset -c 0,1 for two cores; "inline": the log checkpointed in the commits;
//                     --smoke: 3 rounds)
//
// Prints one line per figure: min and median over the rounds, in milliseconds.
// BENCH_ONLY=<text> runs only the figures whose name holds the text (for a profiler).

#include <simdjson.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/bench_args.h"
#include "core/base/processors.h"
#include "core/db/checkpointer.h"
#include "core/db/connection.h"
#include "core/db/master_folder.h"
#include "core/processor/marketdata/market_data.h"
#include "core/startup/database_creation.h"
#include "core/startup/sql_function_groups.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tarvolen::core::db::Connection;
using namespace tarvolen::core::processor;
using Steady = std::chrono::steady_clock;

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

// Prices on the exchange's ladder around a base.
double ladderPrice(double base, int steps) {
    double p = base;
    for (int i = 0; i < std::abs(steps); ++i) {
        const double tick = p < 2 ? 0.01 : p < 3 ? 0.02 : p < 4 ? 0.05 : p < 6 ? 0.1 : p < 10 ? 0.2 : 0.5;
        p += steps > 0 ? tick : -tick;
    }
    return std::round(p * 100) / 100;
}

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// One answer for markets [first, first + markets); `variant` moves every price by a tick and
// every size. With `quarter` only every fourth runner moves (a quarter of the levels).
std::string answer(int first, int markets, int runners, int depth, bool traded, int variantOfAll,
                   bool quarter = false) {
    std::string out = R"({"jsonrpc":"2.0","result":[)";
    for (int m = first; m < first + markets; ++m) {
        if (m != first) out += ",";
        out +=
            R"({"marketId":"1.)" + std::to_string(100000 + m) +
            R"(","isMarketDataDelayed":false,"status":"OPEN","betDelay":0,"bspReconciled":false,"complete":true,)"
            R"("inplay":false,"numberOfWinners":1,"numberOfRunners":)" +
            std::to_string(runners) + R"(,"numberOfActiveRunners":)" + std::to_string(runners) +
            R"(,"lastMatchTime":"2026-12-12T13:59:58.123Z","totalMatched":)" + num(10000 + variantOfAll) +
            R"(,"totalAvailable":50000.0,"crossMatching":true,"runnersVoidable":false,"version":1,"runners":[)";
        for (int r = 0; r < runners; ++r) {
            if (r) out += ",";
            const int variant = quarter && r % 4 != 0 ? 0 : variantOfAll;
            const double base = 2.0 + r * 1.3;
            const double best = ladderPrice(base, variant % 2);
            out += R"({"selectionId":)" + std::to_string(5000000 + m * 100 + r) +
                   R"(,"handicap":0.0,"status":"ACTIVE","adjustmentFactor":6.5,"lastPriceTraded":)" +
                   num(best) + R"(,"totalMatched":)" + num(500 + r + variant) +
                   R"(,"ex":{"availableToBack":[)";
            for (int l = 0; l < depth; ++l) {
                if (l) out += ",";
                out += R"({"price":)" + num(ladderPrice(best, -l)) + R"(,"size":)" +
                       num(10 + l * 7 + variant % 5) + "}";
            }
            out += R"(],"availableToLay":[)";
            for (int l = 0; l < depth; ++l) {
                if (l) out += ",";
                out += R"({"price":)" + num(ladderPrice(best, l + 1)) + R"(,"size":)" +
                       num(12 + l * 5 + variant % 3) + "}";
            }
            out += R"(],"tradedVolume":[)";
            if (traded) {
                for (int l = -depth; l < depth; ++l) {
                    if (l != -depth) out += ",";
                    out += R"({"price":)" + num(ladderPrice(best, l)) + R"(,"size":)" +
                           num(100 + std::abs(l) * 11 + variant) + "}";
                }
            }
            out += "]}}";
        }
        out += "]}";
    }
    return out + R"(],"id":1})";
}

std::string ids(int first, int markets) {
    std::string out;
    for (int m = first; m < first + markets; ++m) {
        if (m != first) out += ",";
        out += "\"1." + std::to_string(100000 + m) + "\"";
    }
    return out;
}

constexpr int kMarkets = 80, kRunners = 15;

// A new database with kMarkets markets of kRunners runners, as the catalogue parsers leave them.
std::string makeTemplate(const tarvolen::test::TempDir& dir) {
    Folder folder(dir.path().string());
    tarvolen::core::startup::CreationSettings settings;
    settings.dbusr = "tarvolen";
    settings.ntusername = "bench";
    settings.startConfiguration = "0";
    if (tarvolen::core::startup::CreateDatabase(folder, "TarvolenDB", settings) != 1) std::abort();
    const std::string path = tarvolen::core::db::MasterFolder(dir.path().string()).databasePath("TarvolenDB");
    auto db = Connection::open(path);
    tarvolen::core::db::Transaction tx(*db);
    for (int m = 0; m < kMarkets; ++m) {
        db->execute(
            "INSERT INTO tbl_Races (BFMarketID_W_J, eventType, Data, MarketStatus, IsParent, "
            "turnInPlayEnabled) "
            "VALUES (?, 'Horse Racing', '2026-12-12 16:00:00.000', 'OPEN', 1, 1)",
            "1." + std::to_string(100000 + m));
        const int64_t race = db->lastInsertRowId();
        for (int r = 0; r < kRunners; ++r) {
            db->execute("INSERT INTO tbl_Horses (SelectionID, Nome) VALUES (?, ?)",
                        std::to_string(5000000 + m * 100 + r), "Runner " + std::to_string(r));
            db->execute(
                "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, RunnerName, Status, RaceDateTime) "
                "VALUES (?, ?, 'x', 'ACTIVE', '2026-12-12 16:00:00.000')",
                race, db->lastInsertRowId());
        }
    }
    tx.commit();
    db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    return path;
}

// Whether the store's connection checkpoints the write-ahead log inside its own commits.
bool inlineCheckpoint = false;

// A copy of the template with the program's connection to it (the log checkpointed on its own thread,
// no SQLite mutex: the connection stays on one thread).
struct Copy {
    tarvolen::test::TempDir dir{"tarvolen-bench-book"};
    std::unique_ptr<tarvolen::core::db::Checkpointer> checkpointer;
    std::unique_ptr<Connection> db;
    explicit Copy(const std::string& source) {
        const std::string path = dir.file("TarvolenDB.db");
        fs::copy_file(source, path);
        tarvolen::core::db::OpenOptions options;
        options.oneThread = true;  // as the broker's connections, which store the program's answers
        if (!inlineCheckpoint) {
            checkpointer = std::make_unique<tarvolen::core::db::Checkpointer>(path);
            options.checkpointer = checkpointer.get();
        }
        db = Connection::open(path, options);
    }
    ~Copy() {
        db.reset();
        checkpointer.reset();
    }
};

double ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The floor: the answer's values as plain rows, written into empty tables of a plain database.
class PlainWrite {
  public:
    explicit PlainWrite(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        exec(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
            "CREATE TABLE runners (market TEXT, runner INTEGER, ltp REAL, matched REAL, "
            "b1p REAL, b1a REAL, b2p REAL, b2a REAL, b3p REAL, b3a REAL, b4p REAL, b4a REAL, b5p REAL, b5a "
            "REAL, "
            "l1p REAL, l1a REAL, l2p REAL, l2a REAL, l3p REAL, l3a REAL, l4p REAL, l4a REAL, l5p REAL, l5a "
            "REAL);"
            "CREATE TABLE levels (market TEXT, runner INTEGER, price REAL, back REAL, lay REAL, traded "
            "REAL);");
        sqlite3_prepare_v2(
            db_,
            "INSERT INTO runners VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?)",
            -1, &runner_, nullptr);
        sqlite3_prepare_v2(db_, "INSERT INTO levels VALUES (?, ?, ?, ?, ?, ?)", -1, &level_, nullptr);
    }
    ~PlainWrite() {
        sqlite3_finalize(runner_);
        sqlite3_finalize(level_);
        sqlite3_close(db_);
    }

    // Takes the values out of the answer (not timed).
    void load(const std::string& text) {
        rows_.clear();
        simdjson::dom::parser parser;
        const simdjson::dom::element root = parser.parse(text);
        for (auto market : root["result"].get_array()) {
            const std::string id(market["marketId"].get_string().value());
            for (auto runner : market["runners"].get_array()) {
                Runner r;
                r.market = id;
                r.id = runner["selectionId"].get_int64();
                r.ltp = runner["lastPriceTraded"].get_double();
                r.matched = runner["totalMatched"].get_double();
                auto side = [&](const char* key, int kind, double* best) {
                    int n = 0;
                    for (auto l : runner["ex"][key].get_array()) {
                        const double price = l["price"].get_double(), size = l["size"].get_double();
                        if (best && n < 5) {
                            best[2 * n] = price;
                            best[2 * n + 1] = size;
                        }
                        ++n;
                        r.levels.push_back(
                            {price, kind == 0 ? size : 0, kind == 1 ? size : 0, kind == 2 ? size : 0});
                    }
                };
                side("availableToBack", 0, r.best);
                side("availableToLay", 1, r.best + 10);
                side("tradedVolume", 2, nullptr);
                rows_.push_back(std::move(r));
            }
        }
    }

    // Writes the values in one transaction (timed); the tables are emptied beforehand.
    Steady::duration write() {
        exec("DELETE FROM runners; DELETE FROM levels;");
        const auto t0 = Steady::now();
        exec("BEGIN IMMEDIATE");
        for (const auto& r : rows_) {
            sqlite3_reset(runner_);
            sqlite3_bind_text(runner_, 1, r.market.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(runner_, 2, r.id);
            sqlite3_bind_double(runner_, 3, r.ltp);
            sqlite3_bind_double(runner_, 4, r.matched);
            for (int i = 0; i < 20; ++i) sqlite3_bind_double(runner_, 5 + i, r.best[i]);
            sqlite3_step(runner_);
            for (const auto& l : r.levels) {
                sqlite3_reset(level_);
                sqlite3_bind_text(level_, 1, r.market.c_str(), -1, SQLITE_STATIC);
                sqlite3_bind_int64(level_, 2, r.id);
                sqlite3_bind_double(level_, 3, l.price);
                sqlite3_bind_double(level_, 4, l.back);
                sqlite3_bind_double(level_, 5, l.lay);
                sqlite3_bind_double(level_, 6, l.traded);
                sqlite3_step(level_);
            }
        }
        exec("COMMIT");
        return Steady::now() - t0;
    }

  private:
    struct Level {
        double price, back, lay, traded;
    };
    struct Runner {
        std::string market;
        int64_t id = 0;
        double ltp = 0, matched = 0, best[20] = {};
        std::vector<Level> levels;
    };
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* runner_ = nullptr;
    sqlite3_stmt* level_ = nullptr;
    std::vector<Runner> rows_;
};

struct Figure {
    std::vector<double> store, parse, write, rows;
    std::map<std::string, std::vector<double>> stages;
};

void sortedStats(std::vector<double> v, double& min, double& median) {
    std::sort(v.begin(), v.end());
    min = v.front();
    median = v[v.size() / 2];
}

void print(const char* what, const Figure& f) {
    double sMin, sMed, pMin, pMed, wMin, wMed, rMin, rMed;
    sortedStats(f.store, sMin, sMed);
    sortedStats(f.parse, pMin, pMed);
    sortedStats(f.write, wMin, wMed);
    sortedStats(f.rows, rMin, rMed);
    std::printf(
        "%-34s parse+store %6.2f / %6.2f ms | floor: simdjson parse %5.2f / %5.2f ms, SQLite write %5.2f / "
        "%5.2f "
        "ms | store/floor %4.1fx (median) | rows written %5.0f\n",
        what, sMin, sMed, pMin, pMed, wMin, wMed, sMed / (pMed + wMed), rMed);
    std::printf("%-34s stages (median ms):", "");
    for (const auto& [tag, v] : f.stages) {
        double lo, med;
        sortedStats(v, lo, med);
        std::printf(" %s %.2f;", tag.c_str(), med);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// One round of `answerText` through the store on `db`, timed, then the floors on the same answer.
void measure(Figure& f, Connection& db, const MarketDataJob& job, const std::string& answerText,
             simdjson::dom::parser& parser, PlainWrite& plain) {
    const int64_t before = sqlite3_total_changes64(db.handle());
    const auto t0 = Steady::now();
    ParseContext ctx;
    std::map<std::string, double> stages;
    ctx.timer = [&](std::string_view tag, Steady::duration d) {
        stages[std::string(tag.substr(tag.find(']') + 2))] += ms(d);
    };
    const auto outcome = sp_parse_listMarketBook(db, job, answerText, ctx);
    f.store.push_back(ms(Steady::now() - t0));
    if (!outcome.ok) {
        std::fprintf(stderr, "store failed: %s\n", outcome.error.c_str());
        std::exit(1);
    }
    f.rows.push_back(static_cast<double>(sqlite3_total_changes64(db.handle()) - before));
    for (const auto& [tag, t] : stages) f.stages[tag].push_back(t);
    const auto p0 = Steady::now();
    simdjson::dom::element root;
    if (parser.parse(answerText).get(root)) std::abort();
    f.parse.push_back(ms(Steady::now() - p0));
    plain.load(answerText);
    f.write.push_back(ms(plain.write()));
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    tarvolen::bench::Args args(argc, argv, "[rounds, at least 3 [inline]]");
    const int rounds = args.number(0, args.smoke() ? 3 : 15, 3);
    inlineCheckpoint = args.word(1, "", {"inline"}) == "inline";
    if (!args.ok()) return 2;
    tarvolen::core::startup::RegisterProgramSqlFunctions();  // as the program has them
    std::printf("market book: %d rounds, %d CPUs usable, log checkpointed %s, load average %s\n", rounds,
                tarvolen::core::UsableProcessors(), inlineCheckpoint ? "in the commits" : "on its own thread",
                loadAverage().c_str());

    tarvolen::test::TempDir templateDir("tarvolen-bench-book-template");
    const std::string source = makeTemplate(templateDir);
    tarvolen::test::TempDir floorDir("tarvolen-bench-book-floor");
    PlainWrite plain(floorDir.file("plain.db"));
    simdjson::dom::parser parser;

    const MarketDataJob best{1, "listMarketBook", ids(0, 40), "", ""};
    const MarketDataJob other{1, "listMarketBook", ids(40, 40), "", ""};
    const std::string a0 = answer(0, 40, kRunners, 5, false, 0), a1 = answer(0, 40, kRunners, 5, false, 1);
    const std::string q1 = answer(0, 40, kRunners, 5, false, 1, true);
    std::printf("answer 40x15: %zu KB\n", a0.size() / 1024);

    const char* only = std::getenv("BENCH_ONLY");
    auto wanted = [&](const char* what) {
        return !only || std::string(what).find(only) != std::string::npos;
    };
    // A new book: the markets' first answer on a connection that has already stored others. As in
    // the program, the new markets are the later ones of the catalogue (higher ids), so their rows
    // go to the end of the indexes.
    if (wanted("40x15 new book")) {
        Figure f;
        const std::string fresh = answer(40, 40, kRunners, 5, false, 0);
        for (int i = 0; i < rounds; ++i) {
            Copy copy(source);
            sp_parse_listMarketBook(*copy.db, best, a0, {});
            measure(f, *copy.db, other, fresh, parser, plain);
        }
        print("40x15 new book", f);
    }
    // The steady state: answers following one another on one connection.
    auto steady = [&](const char* what, const MarketDataJob& job, const std::string& x,
                      const std::string& y) {
        if (!wanted(what)) return;
        Copy copy(source);
        for (int i = 0; i < 4; ++i) sp_parse_listMarketBook(*copy.db, job, i % 2 ? y : x, {});
        Figure f;
        for (int i = 0; i < rounds; ++i) measure(f, *copy.db, job, i % 2 ? y : x, parser, plain);
        print(what, f);
    };
    steady("40x15 a quarter of the levels moving", best, a0, q1);
    steady("40x15 every level moving", best, a0, a1);
    steady("40x15 unchanged", best, a0, a0);
    const MarketDataJob full{1, "listMarketBookFull", ids(0, 6), "", ""};
    steady("6x15 full ladder moving", full, answer(0, 6, kRunners, 20, true, 0),
           answer(0, 6, kRunners, 20, true, 1));
    std::printf("load average after: %s\n", loadAverage().c_str());
    return 0;
}
