// placeOrders against the local exchange, through the job table.

#include <thread>

#include "core/engine/booking.h"
#include "core/exchange/login.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(OrdersTest, BelowMinimumBackGoesOutAtTheHoldingPriceThenACancelIsQueued) {
    const int64_t b = bet({.side = "B", .size = 0.5, .price = 3, .persistence = "PERSIST"});
    const int64_t job = run("placeOrders", std::to_string(b));
    EXPECT_EQ(result(job), "1 OK");
    const std::string body = lastRequest("placeOrders");
    EXPECT_TRUE(has(body, R"("limitOrder":{"size":"2.50","price":"1000.00","persistenceType":"LAPSE"})"))
        << body;
    EXPECT_TRUE(has(body, "\"customerRef\":\"tv" + std::to_string(b) + "-")) << body;
    EXPECT_TRUE(has(body, "\"customerOrderRef\":\"tv" + std::to_string(b) + "-")) << body;
    const std::string note = tradeNote(b);
    EXPECT_TRUE(has(
        note, "Process placeOrders Stake below minimum. Adjusted size=2.50 temporary_persistence=LAPSE\r"))
        << note;
    EXPECT_TRUE(has(note, "below min size_to_delete=2.00 current_bet_price=1000.00\r")) << note;
    EXPECT_EQ(betText("Status || ' ' || IsBelowMin || ' ' || SkipThrottle || ' ' || ReCheckRequired", b),
              "N 1 0 0");
    EXPECT_NE(betText("BF_Bet_ID", b), "<null>");
    EXPECT_EQ(text("SELECT parameters2 || ' ' || MaxAttempts || ' ' || priority FROM tbl_SysRetrieve2 "
                   "WHERE process = 'cancelOrders' AND parameters = ?",
                   b),
              "1 1 1");
}

TEST_F(OrdersTest, BelowMinimumLayBelowThePivotIsRaisedToIt) {
    const int64_t b = bet({.side = "L", .size = 0.5, .price = 1.01});
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK");
    const std::string body = lastRequest("placeOrders");
    EXPECT_TRUE(has(body, R"("size":"2.50","price":"1.02","persistenceType":"LAPSE")")) << body;
    EXPECT_DOUBLE_EQ(betNum("RequiredPrice", b), 1.02);
    EXPECT_TRUE(has(tradeNote(b), "Process placeOrders INVALID_PROFIT_RATIO Adjusted price=1.02\r"));
    const std::string note = tradeNote(b);
    EXPECT_FALSE(has(note, "temporary_persistence")) << note;
}

// The persistence sent follows the market, and the bet row (and its trade's side) shows the one
// sent, so that the books never say a bet stays on in play when the exchange lapses it.
TEST_F(OrdersTest, PersistenceSentFollowsTheMarketAndTheBetShowsIt) {
    struct Case {
        const char* persistence;
        int inPlay, turnInPlay, bsp;
        const char* side;
        const char* sent;
        const char* shown;  // the bet's Persistence afterwards
    } cases[] = {
        {"PERSIST", 1, 1, 1, "B", "LAPSE", "LAPSE"},
        {"Persist", 0, 0, 1, "L", "LAPSE", "LAPSE"},  // a market that never goes in play
        {"persist", 0, 1, 1, "L", "PERSIST", "persist"},
        {"MARKET_ON_CLOSE", 0, 1, 0, "B", "LAPSE", "LAPSE"},
        {"MARKET_ON_CLOSE", 0, 1, 1, "L", "MARKET_ON_CLOSE", "MARKET_ON_CLOSE"},
        {"lapse", 0, 0, 0, "B", "LAPSE", "lapse"},
    };
    for (const auto& c : cases) {
        db->execute("UPDATE tbl_Races SET in_play = ?, turnInPlayEnabled = ?, bspMarket = ? WHERE ID = 1",
                    c.inPlay, c.turnInPlay, c.bsp);
        const int64_t b = bet(
            {.side = c.side, .size = 5, .price = *c.side == 'B' ? 900 : 1.5, .persistence = c.persistence});
        const std::string column = *c.side == 'B' ? "Persistence_Back" : "Persistence_lay";
        db->execute("UPDATE tbl_Trades SET " + column +
                        " = ? WHERE ID = (SELECT ID_Trade FROM tbl_Bets WHERE ID = ?)",
                    c.persistence, b);
        EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK") << c.persistence;
        const std::string body = lastRequest("placeOrders");
        EXPECT_TRUE(has(body, std::string("\"persistenceType\":\"") + c.sent + "\""))
            << c.persistence << " " << body;
        EXPECT_EQ(betText("Persistence", b), c.shown) << c.persistence;
        EXPECT_EQ(text("SELECT " + column +
                           " FROM tbl_Trades WHERE ID = (SELECT ID_Trade FROM tbl_Bets WHERE ID = ?)",
                       b),
                  c.shown)
            << c.persistence;
    }
    // A bet below the minimum goes out to lapse at its holding price for a moment only: it keeps
    // the persistence asked, which its move gives back.
    db->execute("UPDATE tbl_Races SET in_play = 0, turnInPlayEnabled = 1, bspMarket = 1 WHERE ID = 1");
    const int64_t below = bet({.side = "B", .size = 0.5, .price = 3, .persistence = "PERSIST"});
    run("placeOrders", std::to_string(below));
    EXPECT_TRUE(has(lastRequest("placeOrders"), "\"persistenceType\":\"LAPSE\""));
    EXPECT_EQ(betText("Persistence", below), "PERSIST");
}

TEST_F(OrdersTest, InsufficientFundsCancelsTheBetAndDeletesItsOnlyTrade) {
    const int64_t b = bet({.size = 5000, .price = 900});
    const int64_t job = run("placeOrders", std::to_string(b));
    EXPECT_EQ(result(job), "0 INSUFFICIENT_FUNDS");
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || PlaceError", b), "C 1 1");
    EXPECT_EQ(text("SELECT t.Status || ' ' || t.Deleted || ' ' || t.Error FROM tbl_Trades t JOIN tbl_Bets b "
                   "ON b.ID_Trade = t.ID WHERE b.ID = ?",
                   b),
              "C 1 INSUFFICIENT_FUNDS");
    EXPECT_TRUE(has(tradeNote(b), "Process placeOrders No other bets present. Deleting trade.\r"));
}

TEST_F(OrdersTest, FullMatchWithCloseOnMatchClosesTheTrade) {
    stepOptions(1, "y");
    const int64_t b = bet({.side = "B", .size = 5, .price = 3});
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Size || ' ' || SkipThrottle", b), "M 5.0 0");
    const std::string note = tradeNote(b);
    EXPECT_TRUE(has(note, "Process placeOrders Full matched at first attempt SUM=0.000000\r")) << note;
    EXPECT_TRUE(has(note, "Process placeOrders Removing check\r")) << note;
    EXPECT_TRUE(has(note, "Process placeOrders Clear input\r")) << note;
    EXPECT_TRUE(has(note, "Process placeOrders Closing trade\r")) << note;
    EXPECT_EQ(
        text("SELECT t.Status || ' ' || t.Back_Size FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID "
             "WHERE b.ID = ?",
             b),
        "F 5.0");
    EXPECT_EQ(
        text("SELECT Selected || ' ' || ifnull(CustomValue3, 'null') || ' ' || ifnull(CustomValue1, 'null') "
             "FROM tbl_Races_Horses_Strategies WHERE ID_Race = 1 AND ID_Horse = 1 AND ID_Strategy = ?",
             5),
        "0 null null");
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysThrottle WHERE ID_Race = ?", 1), 1);
}

TEST_F(OrdersTest, AHedgeBetFullyMatchedClosesItsTradeWithoutTheOption) {
    const int64_t b = bet({.side = "B", .size = 5, .price = 3, .nBet = 99});
    run("placeOrders", std::to_string(b));
    EXPECT_EQ(
        text("SELECT t.Status FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID WHERE b.ID = ?", b),
        "F");
}

TEST_F(OrdersTest, AnUnmatchedBetIsU) {
    const int64_t b = bet({.side = "B", .size = 5, .price = 900});
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status", b), "U");
    EXPECT_TRUE(has(tradeNote(b), "Process placeOrders Unmatched at first attempt\r"));
}

TEST_F(OrdersTest, APlacementSentTwiceForOneBetPlacesOneBet) {
    const int64_t b = bet({.size = 5, .price = 900});
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK");
    const std::string first = betText("BF_Bet_ID", b);
    // A second job for the same bet (a copy, a retry): skipped.
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 SKIP");
    // Even a stale copy of the bet that looks new again is refused by the exchange
    // (same customer reference) and the check adopts the one bet that exists.
    db->execute("UPDATE tbl_Bets SET Status = 'N', BF_Bet_ID = NULL WHERE ID = ?", b);
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "0 DUPLICATE_TRANSACTION");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "N 0");
    EXPECT_NE(runQueued("listCurrentOrders"), 0);
    EXPECT_EQ(betText("BF_Bet_ID", b), first);
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "U 0 0");
    EXPECT_EQ(exchangeOrders().size(), 1u);
}

TEST_F(OrdersTest, APlacementWhoseAnswerTimesOutButWasAcceptedIsAdopted) {
    // The exchange answers after the bridge gave up (3 s), and places the bet all the same.
    sim->injectFailure({.rpcMethod = "placeOrders", .delayMs = 4000});
    const int64_t b = bet({.size = 5, .price = 900});
    const int64_t job = run("placeOrders", std::to_string(b));
    EXPECT_TRUE(has(result(job), "0 ERROR")) << result(job);
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "N 0 2");
    EXPECT_TRUE(has(tradeNote(b), "Process placeOrders CLR runtime Error. Log: "));
    // A copy of the job does nothing while the outcome is open.
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 SKIP");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(WaitUntil([&] { return exchangeOrders().size() == 1; }));  // placed at last
    EXPECT_NE(runQueued("listCurrentOrders"), 0);
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", b), "U 0 0");
    const auto orders = exchangeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(betText("BF_Bet_ID", b), orders[0]["betId"].get<std::string>());
    EXPECT_EQ(placementsSent(), 1);
}

TEST_F(OrdersTest, TheExchangesOwnTimeoutIsCheckedToo) {
    sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "TIMEOUT"});
    const int64_t b = bet({.size = 5, .price = 3});
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "0 TIMEOUT");
    EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", b), "N 2");
    runLookUps(b);
    EXPECT_EQ(betText("Status || ' ' || Size || ' ' || Deleted", b), "M 5.0 0");
}

// Only a readable answer decides a placement. Any other outcome keeps the bet claimed and
// looks it up by its customer reference 2, 5, 15, 30, 60 and 120 s after sending: a bet the
// exchange holds is adopted; one it does not hold is given up at 120 s as a placement
// without bet id, and its trade deleted.
TEST_F(OrdersTest, AnAnswerThatDoesNotDecideIsLookedUpUntilTheExchangeDoes) {
    using tarvolen::sim::InjectedFailure;
    struct Case {
        const char* name;
        InjectedFailure fault;
        const char* placement;  // the placeOrders job's result
        bool held;              // the exchange placed the bet
    } cases[] = {
        {"cut answer", {.rpcMethod = "placeOrders", .truncate = true}, "0 ERROR unreadable answer", true},
        {"HTML page",
         {.rpcMethod = "placeOrders", .answerBody = "<html><body>502 Bad Gateway</body></html>"},
         "0 ERROR unreadable answer",
         false},
        {"bet id of another type",
         {.rpcMethod = "placeOrders",
          .answerBody =
              R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","instructionReports":[{"status":"SUCCESS","betId":123}]}})",
          .process = true},
         "0 ERROR unreadable answer",
         true},
        {"success without bet id",
         {.rpcMethod = "placeOrders",
          .answerBody =
              R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","instructionReports":[{"status":"SUCCESS"}]}})",
          .process = true},
         "0 NO BF BET ID",
         true},
        {"no status",
         {.rpcMethod = "placeOrders", .answerBody = R"({"jsonrpc":"2.0","result":{}})"},
         "0 ERROR unreadable answer",
         false},
        {"an error that is no lost session",
         {.rpcMethod = "placeOrders", .errorCode = "TOO_MANY_REQUESTS"},
         "0 TOO_MANY_REQUESTS",
         false},
        {"HTTP 503", {.rpcMethod = "placeOrders", .httpStatus = 503}, "0 ERROR", false},
    };
    int sent = 0;
    for (const Case& c : cases) {
        sim->injectFailure(c.fault);
        const int64_t b = bet({.size = 5, .price = 900});
        EXPECT_EQ(result(run("placeOrders", std::to_string(b))), c.placement) << c.name;
        EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired || ' ' || SkipThrottle", b),
                  "N 0 2 1")
            << c.name;
        EXPECT_EQ(placementsSent(), ++sent) << c.name;
        const auto looks = runLookUps(b);
        if (c.held) {
            ASSERT_EQ(looks.size(), 1u) << c.name;
            EXPECT_EQ(looks[0].second, "1 OK") << c.name;
            EXPECT_NEAR(looks[0].first, 2, 0.001) << c.name;
            std::string held;
            for (const auto& o : exchangeOrders())
                if (o.value("customerOrderRef", "").rfind("tv" + std::to_string(b) + "-", 0) == 0)
                    held = o["betId"];
            EXPECT_EQ(betText("BF_Bet_ID", b), held) << c.name;
            EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired || ' ' || SkipThrottle", b),
                      "U 0 0 0")
                << c.name;
            EXPECT_TRUE(has(tradeNote(b), "Process listCurrentOrders Order adopted by customer reference tv"))
                << c.name;
        } else {
            ASSERT_EQ(looks.size(), 6u) << c.name;
            for (size_t i = 0; i < looks.size(); ++i) {
                EXPECT_NEAR(looks[i].first, tarvolen::core::processor::orders::kLookUpSeconds[i], 0.001)
                    << c.name << " " << i;
                EXPECT_EQ(looks[i].second, i + 1 < looks.size() ? "1 SKIP" : "0 NO BF BET ID")
                    << c.name << " " << i;
            }
            EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || PlaceError || ' ' || ReCheckRequired", b),
                      "C 1 1 0")
                << c.name;
            EXPECT_EQ(text("SELECT t.Status || ' ' || t.Deleted FROM tbl_Trades t JOIN tbl_Bets b ON "
                           "b.ID_Trade = t.ID "
                           "WHERE b.ID = ?",
                           b),
                      "C 1")
                << c.name;
            const std::string note = tradeNote(b);
            EXPECT_TRUE(has(note, "Process placeOrders Deleted due no BF bet_id\r")) << note;
            EXPECT_TRUE(has(note, "Process placeOrders No other bets present. Deleting trade.\r")) << note;
        }
    }
    // Nothing was sent twice, and the exchange holds exactly the bets adopted.
    EXPECT_EQ(placementsSent(), sent);
    EXPECT_EQ(exchangeOrders().size(), 3u);
}

// A placement whose answer is lost and whose market is settled before its look-ups end
// is no longer among the current orders: the last look-up finds it among the cleared
// orders and adopts it with its cleared state, so the trade is booked with the
// exchange's result. Only a bet neither list knows is given up; a cleared listing that
// fails gives nothing up.
TEST_F(OrdersTest, AnUndecidedBetSettledBeforeItsLookUpsEndIsAdoptedFromTheClearedOrders) {
    auto lost = [&](const BetSpec& spec, bool placed) {
        sim->injectFailure({.rpcMethod = "placeOrders", .answerBody = "<html></html>", .process = placed});
        const int64_t b = bet(spec);
        EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "0 ERROR unreadable answer");
        return b;
    };
    const int64_t won = lost({.size = 5, .price = 3}, true);                   // matched at once
    const int64_t lostBet = lost({.size = 5, .price = 10, .horse = 2}, true);  // matched, loses
    const int64_t lapsed = lost({.size = 5, .price = 900}, true);              // rests, lapses at the close
    const int64_t never = lost({.size = 5, .price = 900}, false);              // not on the exchange
    ASSERT_EQ(exchangeOrders().size(), 3u);
    sim->advanceClock(1000);
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    auto ref = [&](int64_t b) {
        return tarvolen::core::processor::orders::CustomerReference(b, betText("Data", b));
    };

    // The six look-ups; the last one finds the settled bet among the cleared orders.
    const auto looks = runLookUps(won);
    ASSERT_EQ(looks.size(), 6u);
    EXPECT_EQ(looks.back().second, "1 OK");
    EXPECT_EQ(
        betText("Status || ' ' || Size || ' ' || Price || ' ' || ProfitLoss || ' ' || Deleted || ' ' || "
                "ReCheckRequired || ' ' || SkipThrottle || ' ' || PlaceError",
                won),
        "S 5.0 3.0 10.0 0 0 0 0");
    EXPECT_FALSE(betText("BF_Bet_ID", won).empty());
    EXPECT_EQ(
        text("SELECT t.Status || ' ' || t.Deleted FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID "
             "WHERE b.ID = ?",
             won),
        "F 0");
    const std::string note = tradeNote(won);
    for (const std::string& line :
         {"Process listClearedOrders Order adopted by customer reference " + ref(won) +
              " (look-up): bf_bet_id=",
          std::string("Process listClearedOrders for status SETTLED\r"), std::string(" JSON Response={"),
          std::string("Process listClearedOrders confirmed_status=S\r")})
        EXPECT_TRUE(has(note, line)) << line << "\n" << note;

    // The losing bet waits out a failing cleared listing, then takes its loss.
    sim->injectFailure({.rpcMethod = "listClearedOrders", .httpStatus = 503});
    const auto retried = runLookUps(lostBet);
    ASSERT_GE(retried.size(), 2u);
    EXPECT_TRUE(has(retried[retried.size() - 2].second, "0 ERROR")) << retried[retried.size() - 2].second;
    EXPECT_EQ(retried.back().second, "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ProfitLoss || ' ' || Deleted", lostBet), "S -5.0 0");

    // Lapsed unmatched: cancelled with its trade, as the cleared orders record it.
    EXPECT_EQ(runLookUps(lapsed).back().second, "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ProfitLoss || ' ' || Deleted || ' ' || PlaceError", lapsed),
              "C 0.0 1 0");
    EXPECT_FALSE(betText("BF_Bet_ID", lapsed).empty());
    EXPECT_TRUE(has(tradeNote(lapsed), "Process listClearedOrders confirmed_status=L\r"));
    EXPECT_TRUE(has(tradeNote(lapsed), "Process listClearedOrders No other bets present. Deleting trade.\r"));

    // Not on the exchange: every cleared status asked for its reference, then given up.
    EXPECT_EQ(runLookUps(never).back().second, "0 NO BF BET ID");
    EXPECT_EQ(
        betText("Status || ' ' || Deleted || ' ' || PlaceError || ' ' || ifnull(BF_Bet_ID, '-')", never),
        "C 1 1 -");
    std::vector<std::string> asked;
    for (const auto& r : sim->requests())
        if (has(r.body, "listClearedOrders") && has(r.body, "\"" + ref(never) + "\""))
            asked.push_back(nlohmann::json::parse(r.body)["params"]["betStatus"]);
    EXPECT_EQ(asked, (std::vector<std::string>{"SETTLED", "LAPSED", "VOIDED", "CANCELLED"}));

    // The market is booked like any other: the adopted results make the trades' profit.
    db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
    tarvolen::core::engine::sp_BookRace(*db, 1, 0, clock);
    EXPECT_EQ(text("SELECT Booked FROM tbl_Races WHERE ID = ?", 1), "1");
    for (auto [b, profit] : {std::pair{won, "S 10.0"}, std::pair{lostBet, "S -5.0"}})
        EXPECT_EQ(text("SELECT t.Status || ' ' || t.NetProfit FROM tbl_Trades_old t JOIN tbl_Bets_old b ON "
                       "b.ID_Trade = t.ID WHERE b.ID = ?",
                       b),
                  profit);
}

// An answer above the size limit fails its job with a clear text; a large one is kept
// in the job row cut to 64 KB, with a marker, when the response log is on.
TEST_F(OrdersTest, AnswersAboveTheLimitFailTheirJobAndTheResponseLogKeepsTheirStart) {
    cfgNum("response_log", 1);
    const std::string large =
        R"({"jsonrpc":"2.0","result":{"currentOrders":[],"moreAvailable":false,"pad":")" +
        std::string(100 * 1024, 'x') + "\"}}";
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .answerBody = large});
    const int64_t kept = run("listCurrentOrders", "\"1\"");
    EXPECT_EQ(result(kept), "1 OK");
    const std::string response = text("SELECT Response FROM tbl_SysRetrieve2 WHERE ID = ?", kept);
    EXPECT_EQ(response.substr(0, 65536), large.substr(0, 65536));
    EXPECT_EQ(response.substr(65536),
              "\r\n[cut: the first 65536 of " + std::to_string(large.size()) + " bytes are kept]");

    tarvolen::core::exchange::SetMaxAnswerBytes(1024 * 1024);
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .answerBody = std::string(1536 * 1024, ' ')});
    const int64_t refused = run("listCurrentOrders", "\"1\"");
    tarvolen::core::exchange::SetMaxAnswerBytes(tarvolen::core::exchange::kDefaultMaxAnswerBytes);
    EXPECT_EQ(result(refused), "0 ERROR answer larger than the limit");
    EXPECT_TRUE(has(text("SELECT HttpLog FROM tbl_SysRetrieve2 WHERE ID = ?", refused),
                    "The answer is larger than the limit of 1 MB"));
}

TEST_F(OrdersTest, ASessionErrorRaisesTheLoginFlagAndKeepsTheBet) {
    sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "INVALID_SESSION_INFORMATION"});
    const int64_t b = bet({.size = 5, .price = 900});
    const int64_t job = run("placeOrders", std::to_string(b));
    EXPECT_EQ(result(job), "0 NO_SESSION");
    EXPECT_EQ(db->queryDouble("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'login_error'").value_or(0), 1);
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired || ' ' || PlaceError", b),
              "N 0 0 0");
    EXPECT_EQ(openJobs("listCurrentOrders"), 0);
    // The copy the next login queues places it.
    EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status", b), "U");
}

// A placement that never reached the exchange ends its bet and trade as not placed, with a
// note: nothing stays new with no exchange id and no job behind it. A claimed bet, whose
// request may be out, is left to its look-ups.
TEST_F(OrdersTest, APlacementThatWasNeverSentEndsItsBetAsNotPlaced) {
    namespace ex = tarvolen::core::exchange;
    const std::string token = ex::RegisteredSessionToken();
    const struct {
        const char* name;
        std::function<int64_t(int64_t bet)> runJob;
        const char* result;
        const char* note;
        int sent;
    } cases[] = {
        {"not logged in",
         [&](int64_t b) {
             ex::RegisterSessionToken("");
             const int64_t job = run("placeOrders", std::to_string(b));
             ex::RegisterSessionToken(token);
             return job;
         },
         "0 NOT SENT no exchange session", "Not placed: it was never sent: no exchange session", 0},
        {"decided on old prices",
         [&](int64_t b) {
             db->execute(
                 "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts, Datestamp) "
                 "VALUES "
                 "('placeOrders', ?, 1, 1, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-40 seconds'))",
                 std::to_string(b));
             const int64_t job = db->lastInsertRowId();
             runId(job);
             return job;
         },
         "1 SKIP", "Not placed: it was never sent: decided on old prices", 0},
        {"refused for want of a session after the logout",
         [&](int64_t b) {
             sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "NO_SESSION"});
             tarvolen::core::processor::orders::SetPlacementProbe(
                 [](tarvolen::core::processor::orders::PlacementPoint p, int64_t) {
                     if (p == tarvolen::core::processor::orders::PlacementPoint::AnswerReceived)
                         ex::RegisterSessionToken("");
                 });
             const int64_t job = run("placeOrders", std::to_string(b));
             tarvolen::core::processor::orders::SetPlacementProbe({});
             ex::RegisterSessionToken(token);
             return job;
         },
         "0 NO_SESSION", "Not placed: the exchange refused it for want of a session, after the logout", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim->clearRequests();
        const int64_t b = bet({.size = 5, .price = 900});
        const int64_t job = c.runJob(b);
        EXPECT_EQ(result(job), c.result);
        EXPECT_EQ(
            betText("Status || ' ' || Deleted || ' ' || PlaceError || ' ' || ifnull(BF_Bet_ID, '-')", b),
            "C 1 1 -");
        EXPECT_EQ(
            text("SELECT t.Status || ' ' || t.Deleted FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = "
                 "t.ID WHERE b.ID = ?",
                 b),
            "C 1");
        EXPECT_TRUE(has(tradeNote(b), c.note)) << tradeNote(b);
        EXPECT_EQ(placementsSent(), c.sent);
        EXPECT_EQ(openJobs("listCurrentOrders"), 0);
    }

    // Claimed and sent (a crash between the send and its answer): an old job does not end it.
    const int64_t claimed = bet({.size = 5, .price = 900});
    db->execute("UPDATE tbl_Bets SET ReCheckRequired = 2, LastGet = ? WHERE ID = ?",
                tarvolen::core::JobTimestamp(clock.now()), claimed);
    db->execute(
        "INSERT INTO tbl_SysRetrieve2 (process, parameters, priority, MaxAttempts, Datestamp) VALUES "
        "('placeOrders', ?, 1, 1, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-40 seconds'))",
        std::to_string(claimed));
    runId(db->lastInsertRowId());
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || ReCheckRequired", claimed), "N 0 2");
}

// After a login, a placement refused for want of a session is sent again while its prices
// are fresh; the one the login does not send again ends as not placed.
TEST_F(OrdersTest, AfterALoginThePlacementsNotSentAgainEndAsNotPlaced) {
    namespace orders = tarvolen::core::processor::orders;
    sim->injectFailure({.rpcMethod = "placeOrders", .errorCode = "NO_SESSION", .count = 2});
    const int64_t fresh = bet({.size = 5, .price = 900});
    const int64_t old = bet({.size = 5, .price = 900});
    EXPECT_EQ(result(run("placeOrders", std::to_string(fresh))), "0 NO_SESSION");
    const int64_t oldJob = run("placeOrders", std::to_string(old));
    EXPECT_EQ(result(oldJob), "0 NO_SESSION");
    db->execute(
        "UPDATE tbl_SysRetrieve2 SET Datestamp = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime', '-40 "
        "seconds') WHERE ID = ?",
        oldJob);
    // Waiting for the login: nothing is ended yet.
    EXPECT_EQ(orders::EndUnsentPlacements(*db, clock), 0);

    EXPECT_EQ(tarvolen::core::exchange::RequeueSessionlessJobs(*db), 1);
    EXPECT_EQ(orders::EndUnsentPlacements(*db, clock), 1);
    EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || PlaceError", old), "C 1 1");
    EXPECT_TRUE(has(tradeNote(old),
                    "Not placed: the exchange refused it for want of a session, and it was "
                    "not sent again after the login: decided on old prices"))
        << tradeNote(old);
    EXPECT_EQ(betText("Status || ' ' || Deleted", fresh), "N 0");
    EXPECT_EQ(result(runQueued("placeOrders")), "1 OK");
    EXPECT_EQ(betText("Status", fresh), "U");
    EXPECT_EQ(orders::EndUnsentPlacements(*db, clock), 0);
}

}  // namespace
