// The market-data jobs end to end: a job inserted into the job table, run by
// the broker through the processor frame against the local exchange, and the
// tables read afterwards.

#include <thread>

#include "core/base/block_giver.h"
#include "core/base/clock.h"
#include "core/base/mapped_blocks.h"
#include "core/exchange/http_bridge.h"
#include "core/processor/activation.h"
#include "core/processor/broker.h"
#include "core/processor/marketdata/handlers.h"
#include "core/processor/processor.h"
#include "market_fixture.h"
#include "support/sim_fixture.h"
#include "support/wait_until.h"

namespace marketdata_test {
namespace {

using namespace std::chrono_literals;
namespace proc = tarvolen::core::processor;

tarvolen::sim::Config simNow() {
    auto c = tarvolen::test::SimExchange::manualClockConfig(7);
    c.startTimeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return c;
}

class ExchangeJobs : public MarketDataTest {
  protected:
    void SetUp() override {
        MarketDataTest::SetUp();
        token = sim.login();
        ASSERT_FALSE(token.empty());
        conn().execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = 'DefaultEndPoint'", sim.bettingUrl());
        // The download scope: British horse racing, win markets.
        conn().exec("UPDATE tbl_EventTypes SET Countries = NULL, MarketTypes = NULL");
        conn().exec(
            "UPDATE tbl_EventTypes SET Countries = 'GB', MarketTypes = 'WIN' WHERE Name = 'Horse Racing'");
        conn().exec("INSERT INTO tbl_Strategies (ID, Descr, Active) VALUES (1, 'active', 1)");

        // The calls go through the HTTP bridge to the local exchange.
        namespace ex = tarvolen::core::exchange;
        ex::ConfigureBridge(
            ex::BridgeSettingsFor(sim.bettingUrl(), sim.baseUrl(), sim.appKey(), dir->path() / "silks"));
        ex::RegisterSessionToken(token);
        proc::RegisterMarketDataHandlers();

        proc::BrokerOptions o;
        const std::string path = dir->file("TarvolenDB.db");
        o.openConnection = [path] { return Connection::open(path); };
        o.run = proc::MakeActivation({});
        broker = std::make_unique<proc::Broker>(std::move(o));
        broker->start();
    }
    void TearDown() override {
        broker.reset();
        proc::SetMarketDataExchangeCall(nullptr);
        tarvolen::core::exchange::RegisterSessionToken("");
        MarketDataTest::TearDown();
    }

    int64_t insertJob(const std::string& process, const std::string& p1 = "", const std::string& p2 = "") {
        conn().execute("INSERT INTO tbl_SysRetrieve2 (process, parameters, parameters2) VALUES (?, ?, ?)",
                       process, p1, p2);
        return conn().lastInsertRowId();
    }
    bool waitFor(const std::function<bool()>& pred) { return tarvolen::test::WaitUntil(pred); }
    // The job's result text once its activation has finished.
    std::string finished(int64_t id) {
        const std::string sql = "SELECT ms FROM tbl_SysRetrieve2 WHERE ID = " + std::to_string(id);
        EXPECT_TRUE(waitFor([&] { return conn().queryInt(sql).has_value(); })) << "job " << id;
        return text("SELECT result || ' ' || IFNULL(result_txt, '') FROM tbl_SysRetrieve2 WHERE ID = " +
                    std::to_string(id));
    }
    bool allDone(const std::string& process) {
        return count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = '" + process +
                     "' AND ms IS NULL") == 0;
    }
    // Downloads the catalogue through getMeetings and returns the first WIN market that starts
    // in more than ten minutes (the exchange's clock stands still in these tests).
    std::string downloadCatalogue() {
        const int64_t meetings = insertJob("getMeetings");
        EXPECT_EQ(finished(meetings), "1 OK");
        EXPECT_TRUE(waitFor([&] {
            return count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listMarketCatalogue'") > 0 &&
                   allDone("listEvents") && allDone("listMarketCatalogue");
        }));
        return text(
            "SELECT BFMarketID_W_J FROM tbl_Races WHERE marketType = 'WIN' "
            "AND Data > strftime('%Y-%m-%d %H:%M:%f', 'now', '+10 minutes') ORDER BY Data, ID LIMIT 1");
    }

    tarvolen::test::SimExchange sim{simNow()};
    std::string token;
    // Answers every call with `reply` instead of asking the exchange.
    void answerWith(proc::ExchangeReply reply) {
        proc::SetMarketDataExchangeCall([reply](const proc::JobContext&, const std::string&,
                                                const std::string&, const std::string&) { return reply; });
    }
    std::unique_ptr<proc::Broker> broker;
};

TEST_F(ExchangeJobs, CatalogueRunnersAndPricesFlowIntoTheTables) {
    const std::string marketId = downloadCatalogue();
    ASSERT_NE(marketId, "NULL");
    // One listEvents per sport in scope; its answer queued catalogue batches, all closed as success.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listEvents'"), 1);
    EXPECT_EQ(text("SELECT parameters || ' ' || parameters2 || ' ' || parameters3 FROM tbl_SysRetrieve2 "
                   "WHERE process = 'listEvents'"),
              "7 \"GB\" \"WIN\"");
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process IN ('listEvents', 'listMarketCatalogue') "
              "AND result_txt <> 'OK'"),
        0);
    EXPECT_GT(count("SELECT count(*) FROM tbl_Races"), 0);
    EXPECT_EQ(
        count("SELECT count(*) FROM tbl_Races WHERE Data IS NULL OR Racecourse IS NULL OR Racecourse = '' "
              "OR CountryCode <> 'GB' OR marketType <> 'WIN' OR eventType <> 'Horse Racing' "
              "OR Competition IS NULL OR MarketStatus <> 'OPEN' OR MarketName <> 'Win' OR RaceType = '' "
              "OR length(EventId) < 9"),
        0);

    // Runners with their metadata and the strategy rows.
    EXPECT_EQ(finished(insertJob("listMarketCatalogueRunners", marketId)), "1 OK");
    const std::string race = text("SELECT ID FROM tbl_Races WHERE BFMarketID_W_J = '" + marketId + "'");
    const int64_t runners = count("SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = " + race);
    EXPECT_GT(runners, 1);
    // The exchange leaves out the jockey now and then and the stall draw in jumps races, so
    // those two are only checked to arrive for some runner of the day's first market.
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = " + race +
                    " AND (number_index IS NULL OR Trainer IS NULL OR Form IS NULL OR "
                    "Weight IS NULL OR silkpath IS NULL OR Pedigree IS NULL OR BFSelectionID IS NULL)"),
              0);
    EXPECT_GT(
        count("SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = " + race + " AND Jockey IS NOT NULL"),
        0);
    EXPECT_EQ(count("SELECT GetMarket FROM tbl_Races WHERE ID = " + race), 1);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Strategies WHERE ID_Race = " + race), 2);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Horses_Strategies WHERE ID_Race = " + race), 2 * runners);

    // Prices, with the call logged in the job row.
    conn().exec("UPDATE tbl_SysCfg SET ValueNum = 1 WHERE Codice = 'response_log'");
    const int64_t bookJob = insertJob("listMarketBook", "\"" + marketId + "\"");
    EXPECT_EQ(finished(bookJob), "1 OK");
    EXPECT_EQ(text("SELECT (instr(Request, '\"rollupLimit\":2.262400') > 0) || (instr(Response, "
                   "'\"result\"') > 0) || "
                   "(HttpLog LIKE 'RESULT=OK%') || (ms_net IS NOT NULL) FROM tbl_SysRetrieve2 WHERE ID = " +
                   std::to_string(bookJob)),
              "1111");
    conn().exec("UPDATE tbl_SysCfg SET ValueNum = 0 WHERE Codice = 'response_log'");
    EXPECT_GT(count("SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = " + race +
                    " AND B1_Price > 1 AND L1_Price > B1_Price"),
              0);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = " + race + " AND Status IS NULL"),
              0);
    EXPECT_EQ(
        text("SELECT MarketStatus || RaceStatus || in_play || CalcReturn FROM tbl_Races WHERE ID = " + race),
        "OPEN101");
    EXPECT_NE(text("SELECT IFNULL(LastPriceDownload, 'NULL') FROM tbl_Races WHERE ID = " + race), "NULL");
    EXPECT_GT(count("SELECT count(*) FROM tbl_BFPrices WHERE ID_Race = " + race), 0);
    EXPECT_EQ(finished(insertJob("listMarketBookFull", "\"" + marketId + "\"")), "1 OK");
    EXPECT_GT(
        count("SELECT count(*) FROM tbl_BFPrices WHERE ID_Race = " + race + " AND Total_Amount_Matched > 0"),
        0);
    EXPECT_GT(count("SELECT count(*) FROM tbl_Races_Horses WHERE ID_Race = " + race +
                    " AND Total_Amount_Matched > 0"),
              0);

    // The market turns in play.
    ASSERT_TRUE(sim->forceMarketState(marketId, "INPLAY"));
    EXPECT_EQ(finished(insertJob("listMarketBook", "\"" + marketId + "\"")), "1 OK");
    EXPECT_EQ(
        text("SELECT in_play || RaceStatus || (in_play_datestamp IS NOT NULL) FROM tbl_Races WHERE ID = " +
             race),
        "131");
}

TEST_F(ExchangeJobs, MissingMarketsErrorCodesAndBrokenAnswers) {
    const std::string marketId = downloadCatalogue();
    ASSERT_NE(marketId, "NULL");
    // A racing market the exchange no longer knows, started five hours ago, is closed here.
    conn().exec(
        "INSERT INTO tbl_Races (BFMarketID_W_J, eventType, Data, MarketStatus) "
        "VALUES ('1.999999', 'Horse Racing', strftime('%Y-%m-%d %H:%M:%f', 'now', '-5 hours'), 'OPEN')");
    EXPECT_EQ(finished(insertJob("listMarketBook", "\"" + marketId + "\",\"1.999999\"")), "1 OK");
    EXPECT_EQ(text("SELECT MarketStatus || RaceStatus FROM tbl_Races WHERE BFMarketID_W_J = '1.999999'"),
              "CLOSED6");

    // An exchange error code closes the job as failed and writes nothing; for this code
    // the activation procedure then rewrites the text to NO_SESSION, which asks for a login.
    const std::string race = text("SELECT ID FROM tbl_Races WHERE BFMarketID_W_J = '" + marketId + "'");
    auto marketRow = [&] {
        return text("SELECT LastPriceDownload || MarketStatus || CalcReturn FROM tbl_Races WHERE ID = " +
                    race);
    };
    conn().exec("UPDATE tbl_Races SET CalcReturn = 0 WHERE ID = " + race);
    const std::string before = marketRow();
    sim->injectFailure({.rpcMethod = "listMarketBook", .errorCode = "INVALID_SESSION_INFORMATION"});
    EXPECT_EQ(finished(insertJob("listMarketBook", "\"" + marketId + "\"")), "0 NO_SESSION");
    sim->injectFailure({.rpcMethod = "listCompetitions", .errorCode = "TOO_MUCH_DATA"});
    EXPECT_EQ(finished(insertJob("listCompetitions", "1")), "0 TOO_MUCH_DATA");
    EXPECT_EQ(marketRow(), before);

    // A truncated answer closes the job with a clear error and writes nothing.
    answerWith({R"({"jsonrpc":"2.0","result":[{"marketId":"1.1","status":"OP)", "RESULT=OK"});
    const int64_t broken = insertJob("listMarketBook", "\"" + marketId + "\"");
    EXPECT_EQ(finished(broken).rfind("0 ERROR malformed JSON answer", 0), 0u);
    EXPECT_EQ(marketRow(), before);
    EXPECT_EQ(count("SELECT count(*) FROM tbl_SysRetrieve2 WHERE ID = " + std::to_string(broken) +
                    " AND Response LIKE '%OP'"),
              1);

    // A failed call keeps its log and answer.
    answerWith({std::nullopt, ""});
    EXPECT_EQ(finished(insertJob("listMarketCatalogueRunners", marketId)), "0 ERROR empty log");
}

// A job that read a huge answer lets go, as it ends, of the buffers it grew its thread's parser to:
// they are not kept until that thread happens to read another answer. They were held outside the
// C library's heaps, and rest once freed until the block giver's thread gives them back.
TEST_F(ExchangeJobs, AHugeAnswersJobLetsGoOfItsParser) {
    namespace core = tarvolen::core;
    core::StartBlockGiver();
    ASSERT_TRUE(tarvolen::test::WaitUntil([] { return !core::GiveBacksMade().later; }));
    answerWith(
        {R"({"jsonrpc":"2.0","result":[])" + std::string(core::kLargeAnswerBytes, ' ') + "}", "RESULT=OK"});
    const size_t before = core::MappedBlocksNow().inUse;
    EXPECT_EQ(finished(insertJob("listMarketBook", "\"1.1\"")), "1 OK");
    EXPECT_LE(core::MappedBlocksNow().inUse, before);  // the answer's parser holds nothing now
    EXPECT_TRUE(core::GiveBacksMade().later);
    EXPECT_TRUE(tarvolen::test::WaitUntil([] { return !core::GiveBacksMade().later; }));
}

}  // namespace
}  // namespace marketdata_test
