// The main window's commands on markets, runners and trades, on an event of four markets:
// flags, abandon, exclude, refresh, recalculation, trade and runner hedges, persistence,
// cancel, close, recheck, Edit P&L, and the right-click menu's states.

#include <functional>
#include <string>
#include <vector>

#include "core/engine/followups.h"
#include "core/engine/returns.h"
#include "core/mainwindow/event_cancel.h"
#include "core/mainwindow/flags.h"
#include "core/mainwindow/market_commands.h"
#include "core/mainwindow/runner_commands.h"
#include "core/mainwindow/trade_commands.h"
#include "core/mainwindow/trade_commands_menu.h"
#include "runners_fixture.h"

namespace tarvolen::core::mainwindow {
namespace {

using runners_test::MainWindowDb;
using runners_test::RunnerSpec;
using runners_test::ScopedZone;
using runners_test::TradeSpec;

const UserNumberFormat kComma{",", "\xC2\xA3"};

// Event E1 at Ascot: markets 1, 2 (fixture) and 4, 5 (added), all 2026-07-01; market 3 is York (E2).
// Also at Ascot: market 6 of event E3 the same afternoon, market 7 the next day; market 8 at Kempton.
class TradingDb : public MainWindowDb {
  protected:
    void SetUp() override {
        MainWindowDb::SetUp();
        db().exec(R"sql(
            INSERT INTO tbl_Races (ID, Data, EventId, Racecourse, MarketName, MarketStatus, BFMarketID_W_J)
            VALUES (4, '2026-07-01 14:00:00.000', 'E1', 'Ascot', 'Forecast', 'OPEN', '1.104'),
                   (5, '2026-07-01 14:00:00.000', 'E1', 'Ascot', 'Without Fav', 'OPEN', '1.105'),
                   (6, '2026-07-01 16:30:00.000', 'E3', 'Ascot', 'R4', 'OPEN', '1.106'),
                   (7, '2026-07-02 14:00:00.000', 'E4', 'Ascot', 'R1', 'OPEN', '1.107'),
                   (8, '2026-07-01 14:00:00.000', 'E5', 'Kempton', 'R1', 'OPEN', '1.108');
        )sql");
        // Runner 1 runs in markets 1, 2 and 4; runner 2 in market 1; market 5 has no runner rows.
        for (int64_t race : {1, 2, 4}) addRunner(RunnerSpec{.horse = 1, .name = "Alpha", .number = 1}, race);
        addRunner(RunnerSpec{.horse = 2, .name = "Bravo", .number = 2}, 1);
        for (int64_t race : {1, 2, 4})
            for (int64_t s : {0, 7, 9})
                setRunnerStrategy(
                    1, s,
                    "Selected = 1, CustomValue1 = 3, CustomValue1b = 2, CustomValue1c = 'persist', "
                    "CustomValue2 = 1, CustomValue2b = 1, CustomValue3 = 8",
                    race);
    }
    int64_t num(const std::string& sql) { return db().queryInt(sql).value_or(-999); }
    std::string text(const std::string& sql) { return db().queryText(sql).value_or("<null>"); }
    std::string column(const char* col, const char* where = "1") {
        return text(std::string("SELECT group_concat(ifnull(") + col + ", 'N'), ' ') FROM (SELECT " + col +
                    " FROM tbl_Races WHERE " + where + " ORDER BY ID)");
    }
    // Selected and the inputs of runner 1's row in a market for a strategy.
    std::string inputs(int64_t race, int64_t strategy) {
        return text(
            "SELECT Selected || ' ' || ifnull(CustomValue1, 'N') || ' ' || ifnull(CustomValue1b, 'N') || ' ' "
            "|| ifnull(CustomValue1c, 'N') || ' ' || ifnull(CustomValue2, 'N') || ' ' || "
            "ifnull(CustomValue2b, 'N') || ' ' || ifnull(CustomValue3, 'N') FROM tbl_Races_Horses_Strategies "
            "WHERE ID_Horse = 1 AND ID_Race = " +
            std::to_string(race) + " AND ID_Strategy = " + std::to_string(strategy));
    }
    static constexpr const char* kKept = "1 3.0 2.0 persist 1.0 1.0 8.0";
    static constexpr const char* kCleared = "0 N N persist N N 8.0";
    std::string triggers() {
        return text(
            "SELECT ifnull(group_concat(ID_Race, ' '), '') FROM (SELECT ID_Race FROM tbl_SysThrottle ORDER "
            "BY rowid)");
    }
    void bet(int64_t trade, const char* status, std::optional<int64_t> exchangeId,
             const char* persistence = "persist") {
        db().execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, nBet, OrderType, "
            "Status, "
            "BF_Bet_ID, Persistence, ID_Strategy, noTrig) SELECT ID_Race, '1.100', ID_Horse, 1001, ID, 1, "
            "'LIMIT', ?, ?, ?, "
            "ID_Strategy, 1 "
            "FROM tbl_Trades WHERE ID = ?",
            status, exchangeId, persistence, trade);
    }
    // Bet `exchangeId` matched whole: its side, stake and price.
    void matched(int64_t exchangeId, const char* side, double size, double price) {
        db().execute(
            "UPDATE tbl_Bets SET BidType = ?, RequiredSize = ?, RequiredPrice = ?, Size = ?, Price = ? "
            "WHERE BF_Bet_ID = ?",
            side, size, price, size, price, exchangeId);
    }
    // The runner's best back and lay prices, as the price download writes them.
    void prices(int64_t race, int64_t horse, double back, double lay) {
        db().execute(
            "UPDATE tbl_Races_Horses SET B1_Price = ?, L1_Price = ? WHERE ID_Race = ? AND ID_Horse = ?", back,
            lay, race, horse);
    }
    std::string jobs(const char* columns) {
        return text(std::string("SELECT group_concat(j, '|') FROM (SELECT ") + columns +
                    " AS j FROM tbl_SysRetrieve2 ORDER BY ID)");
    }
};

TEST_F(TradingDb, RunnerFlagsReachEveryMarketOfTheRunner) {
    setMarket("RedFlag = 2", 5);  // no runner rows: keeps its flag
    EXPECT_TRUE(SetRunnerFlag(db(), 1, kFlagRed));
    EXPECT_EQ(num("SELECT RedFlag FROM tbl_Horses WHERE ID = 1"), 1);
    EXPECT_EQ(text("SELECT group_concat(redflag, ' ') FROM tbl_Races_Horses WHERE ID_Horse = 1"), "1 1 1");
    EXPECT_EQ(column("RedFlag", "ID IN (1, 2, 4, 5)"), "1 1 1 2");

    EXPECT_TRUE(SetRunnerFlag(db(), 2, kFlagBlack));
    EXPECT_EQ(column("RedFlag", "ID = 1"), "1");  // a red and a black runner
    SetRunnerFlag(db(), 1, kFlagNone);
    EXPECT_EQ(column("RedFlag", "ID IN (1, 2)"), "2 0");
    SetRunnerFlag(db(), 2, kFlagNone);
    EXPECT_EQ(column("RedFlag", "ID IN (1, 2, 5)"), "0 0 2");

    EXPECT_FALSE(SetRunnerFlag(db(), 99, kFlagRed));
    EXPECT_THROW(SetRunnerFlag(db(), 1, 3), std::invalid_argument);
    sp_Flags(db(), 0);
    EXPECT_EQ(column("RedFlag", "ID = 5"), "2");
}

TEST_F(TradingDb, AbandonAndExcludeSetEveryMarketToTheOppositeOfTheClickedOne) {
    ScopedZone zone("Europe/London");
    setMarket("Abandoned = 1", 2);
    EXPECT_EQ(AbandonEvent(db(), 1), 1);
    EXPECT_EQ(column("Abandoned"), "1 1 0 1 1 0 0 0");
    EXPECT_EQ(AbandonEvent(db(), 1), 0);
    EXPECT_EQ(column("Abandoned"), "0 0 0 0 0 0 0 0");

    // The whole meeting: Ascot on that local day, of every event.
    EXPECT_EQ(AbandonMeeting(db(), 1), 1);
    EXPECT_EQ(column("Abandoned"), "1 1 0 1 1 1 0 0");
    EXPECT_EQ(AbandonMeeting(db(), 6), 0);
    EXPECT_EQ(column("Abandoned"), "0 0 0 0 0 0 0 0");
    EXPECT_EQ(AbandonEvent(db(), 99), std::nullopt);

    EXPECT_EQ(ExcludeEvent(db(), 4), 1);
    EXPECT_EQ(column("Excluded"), "1 1 0 1 1 0 0 0");
    EXPECT_EQ(ExcludeEvent(db(), 4), 0);
    EXPECT_EQ(column("Excluded"), "0 0 0 0 0 0 0 0");
    for (int64_t race : {1, 2, 4}) EXPECT_EQ(inputs(race, 7), kCleared) << race;
    EXPECT_EQ(num("SELECT count(*) FROM tbl_SysThrottle"), 0);
}

TEST_F(TradingDb, RefreshAndRecalcCoverTheEvent) {
    setMarket("BFMarketID_W_J = NULL", 5);  // no exchange id: nothing to ask for
    EXPECT_EQ(RefreshMarket(db(), 2), 6);
    EXPECT_EQ(jobs("process || ' ' || parameters || ' ' || quote(parameters2)"),
              "listMarketBookFull \"1.100\" ''|listMarketCatalogueRunners 1.100 ''|"
              "listMarketBookFull \"1.101\" ''|listMarketCatalogueRunners 1.101 ''|"
              "listMarketBookFull \"1.104\" ''|listMarketCatalogueRunners 1.104 ''");

    db().exec("UPDATE tbl_Races SET Liability = -50, profitAndLoss = 4 WHERE ID IN (1, 3)");
    EXPECT_EQ(RecalcReturns(db(), 1), 4);
    EXPECT_EQ(column("Liability", "ID IN (1, 3)"), "0.0 -50.0");
    EXPECT_EQ(column("Booked", "ID = 1"), "0");  // open: not booked
}

TEST_F(TradingDb, TradeHedgeRequests) {
    const int64_t t = addTrade(TradeSpec{.race = 2, .horse = 1, .strategy = 7, .hedgeSize = 0});
    db().execute("UPDATE tbl_Trades SET Hedge_Price = 3 WHERE ID = ?", t);
    // Nothing to hedge, but the runner's inputs held a bet: they are cleared (no manual bet follows
    // even a refused hedge), which is something done, so no "Nothing to hedge.".
    auto r = RequestTradeHedge(db(), t);
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(num("SELECT HedgeRequest FROM tbl_Trades WHERE ID = " + std::to_string(t)), 0);
    EXPECT_EQ(inputs(2, 7), kCleared);
    // Nothing to hedge and nothing left to clear.
    r = RequestTradeHedge(db(), t);
    EXPECT_FALSE(r.done);
    EXPECT_EQ(r.message, kNothingToHedge);
    EXPECT_EQ(num("SELECT HedgeRequest FROM tbl_Trades WHERE ID = " + std::to_string(t)), 0);
    setRunnerStrategy(
        1, 7, "Selected = 1, CustomValue1 = 3, CustomValue1b = 2, CustomValue2 = 1, CustomValue2b = 1", 2);

    db().execute("UPDATE tbl_Trades SET Hedge_Size = -4.5 WHERE ID = ?", t);
    EXPECT_TRUE(RequestTradeHedge(db(), t).done);
    EXPECT_EQ(text("SELECT HedgeRequest || HedgeProcessed FROM tbl_Trades WHERE ID = " + std::to_string(t)),
              "11");
    EXPECT_EQ(inputs(2, 7), kCleared);
    EXPECT_EQ(inputs(2, 9), kKept);
    EXPECT_EQ(triggers(), "");  // waits for the market's next evaluation

    // The hedge panel: a lay of 12.5 at 3, for the trade's own market.
    db().execute("UPDATE tbl_Trades SET HedgeRequest = 0, HedgeProcessed = 0 WHERE ID = ?", t);
    EXPECT_EQ(HedgeTradeAtPrice(db(), t, 3, 0, BetPersistence::Lapse).message, kNothingToHedge);
    EXPECT_TRUE(HedgeTradeAtPrice(db(), t, 3, -12.5, BetPersistence::Lapse).done);
    EXPECT_EQ(
        text("SELECT HedgeRequest || HedgeProcessed || ' ' || Hedge_Price || ' ' || Hedge_Size || ' ' || "
             "Hedge_Persistence FROM tbl_Trades WHERE ID = " +
             std::to_string(t)),
        "11 3.0 -12.5 lapse");
    EXPECT_EQ(triggers(), "2");
    EXPECT_EQ(RequestTradeHedge(db(), 999).message, kTradeNotFound);
}

TEST_F(TradingDb, RunnerHedgesCancelClearAndTriggerWhateverTheHedge) {
    // Runner 1's only bet waits unmatched: its hedge is 0, and a hedge still takes the bet away.
    const int64_t t = addTrade(TradeSpec{.race = 1, .horse = 1, .strategy = 7});
    bet(t, "U", 501);
    struct Case {
        const char* command;
        std::function<CommandResult()> run;
        const char* inputs7;  // runner 1's inputs of strategy 7 afterwards
    };
    const Case cases[] = {
        {"runner menu", [&] { return HedgeRunner(db(), 1, 1, 7, true); }, kCleared},
        {"hedge-all", [&] { return HedgeAllRunners(db(), 1, 7, true); }, kCleared},
        {"runner panel at 0",
         [&] { return HedgeRunnerAtPrice(db(), 1, 1, 7, BetPersistence::Lapse, 2.5, 0); }, kKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        db().exec(
            "DELETE FROM tbl_SysRetrieve2; DELETE FROM tbl_SysThrottle; UPDATE tbl_Races SET TriggerActive = "
            "0");
        setRunnerStrategy(
            1, 7, "Selected = 1, CustomValue1 = 3, CustomValue1b = 2, CustomValue2 = 1, CustomValue2b = 1");
        EXPECT_TRUE(c.run().done);
        EXPECT_EQ(jobs("process || ' ' || parameters || ' ' || priority"), "cancelOrders 1 1");
        EXPECT_EQ(num("SELECT HedgeRequest FROM tbl_Trades"), 0);  // no request at a stake of 0
        EXPECT_EQ(inputs(1, 7), c.inputs7);
        EXPECT_EQ(inputs(1, 9), kKept);
        EXPECT_EQ(triggers(), "1");
        EXPECT_EQ(column("TriggerActive", "ID = 1"), "1");
    }
}

TEST_F(TradingDb, NothingToHedgeOnlyWhenNothingWasCancelledClearedOrHedged) {
    // No trades in market 1: nothing to request or cancel. What decides is whether runner 1's row of
    // strategy 7 holds an input; runner 2 has no row at all.
    const char* held =
        "Selected = 1, CustomValue1 = 3, CustomValue1b = 2, CustomValue2 = 1, CustomValue2b = 1";
    // As a placed bet leaves it: price and stake taken by the engine, SP Order and SP Limit off.
    const char* clear =
        "Selected = 0, CustomValue1 = NULL, CustomValue1b = NULL, CustomValue2 = 0, "
        "CustomValue2b = 0";
    struct Case {
        const char* command;
        const char* inputs7;
        std::function<CommandResult()> run;
        bool done;
    };
    const Case cases[] = {
        {"runner menu, inputs held", held, [&] { return HedgeRunner(db(), 1, 1, 7, true); }, true},
        {"hedge-all, inputs held", held, [&] { return HedgeAllRunners(db(), 1, 7, true); }, true},
        {"runner menu, inputs clear", clear, [&] { return HedgeRunner(db(), 1, 1, 7, true); }, false},
        {"hedge-all, inputs clear", clear, [&] { return HedgeAllRunners(db(), 1, 7, true); }, false},
        {"runner menu, no row", held, [&] { return HedgeRunner(db(), 1, 2, 7, true); }, false},
        {"runner panel, inputs held", held,
         [&] { return HedgeRunnerAtPrice(db(), 1, 1, 7, BetPersistence::Lapse, 2.5, 4); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        db().exec("DELETE FROM tbl_SysThrottle; UPDATE tbl_Races SET TriggerActive = 0");
        setRunnerStrategy(1, 7, c.inputs7);
        const std::string before = inputs(1, 7);
        const CommandResult r = c.run();
        EXPECT_EQ(r.done, c.done);
        EXPECT_EQ(r.message, c.done ? "" : kNothingToHedge);
        // Said to have done nothing: nothing written, not even the market's trigger.
        EXPECT_EQ(triggers(), c.done ? "1" : "");
        EXPECT_EQ(column("TriggerActive", "ID = 1"), c.done ? "1" : "0");
        if (!c.done) {
            EXPECT_EQ(inputs(1, 7), before);
        }
        EXPECT_EQ(inputs(1, 9), kKept);
        EXPECT_EQ(jobs("process"), "<null>");
    }
}

TEST_F(TradingDb, RunnerHedgesGoAtTheRunnersPricesOfTheMoment) {
    const int64_t t = addTrade(TradeSpec{.race = 1, .horse = 1, .strategy = 7});
    bet(t, "M", 501);
    bet(t, "U", 502);
    matched(501, "B", 10, 3);
    prices(1, 1, 2.4, 2.5);
    engine::sp_CalcReturns(db(), 1, 0);
    EXPECT_EQ(text("SELECT HedgePrice || ' ' || HedgeSize FROM tbl_Races_Horses_Strategies WHERE ID_Race = 1 "
                   "AND ID_Horse = 1 AND ID_Strategy = 7"),
              "2.5 -12.0");
    // The prices move on before the returns are computed again: the hedge goes at the best lay of
    // now, for the stake that evens the position there.
    prices(1, 1, 1.99, 2);
    EXPECT_TRUE(HedgeRunner(db(), 1, 1, 7, true).done);
    EXPECT_EQ(
        text("SELECT HedgeRequest || ' ' || Hedge_Price || ' ' || Hedge_Size || ' ' || Hedge_Persistence "
             "FROM tbl_Trades WHERE ID = " +
             std::to_string(t)),
        "1 2.0 -15.0 lapse");
    EXPECT_EQ(jobs("process || ' ' || parameters || ' ' || priority"), "cancelOrders 2 1");
    EXPECT_EQ(inputs(1, 7), kCleared);
    EXPECT_EQ(inputs(1, 9), kKept);
    EXPECT_EQ(triggers(), "1");

    // At the panel's price and stake.
    EXPECT_EQ(HedgeRunnerAtPrice(db(), 1, 1, 7, BetPersistence::Persist, 1, 4).message, "Invalid price");
    EXPECT_TRUE(HedgeRunnerAtPrice(db(), 1, 1, 7, BetPersistence::Persist, 2.6, 4).done);
    EXPECT_EQ(text("SELECT Hedge_Price || ' ' || Hedge_Size || ' ' || Hedge_Persistence FROM tbl_Trades"),
              "2.6 4.0 persist");
    EXPECT_FALSE(HedgePanelOffer(db(), {.tradeId = t}, "1", kComma));
    EXPECT_FALSE(HedgePanelOffer(db(), {.tradeId = t}, "1000,5", kComma));
    EXPECT_TRUE(HedgePanelOffer(db(), {.tradeId = t}, "1000", kComma));
    EXPECT_STREQ(HedgeSideLabel(-12.5), "Lay Size");
    EXPECT_STREQ(HedgeSideLabel(0.0), "Hedge Size");

    // Hedge all with no strategy chosen: every strategy's rows of the market are cleared.
    prices(1, 1, 2.9, 3);
    EXPECT_TRUE(HedgeAllRunners(db(), 1, 0, false).done);
    EXPECT_EQ(text("SELECT Hedge_Price || ' ' || Hedge_Size FROM tbl_Trades"), "3.0 -10.0");
    EXPECT_EQ(inputs(1, 9), kCleared);
    EXPECT_EQ(inputs(2, 9), kKept);
}

// The hedge bet goes at a ladder price: a price typed between two goes up to the next one, and the
// panel's stake is the one that evens the position there. What the panel offers is what the runner
// and trade hedges write, and the engine sends it at that very price.
TEST_F(TradingDb, APanelHedgeIsSizedForThePriceItGoesAt) {
    struct Matched {
        const char* side;
        double size, price;
    };
    struct Case {
        const char* what;
        std::vector<Matched> bets;
        const char* typed;
        double price, stake;  // what the panel offers and the hedge writes
    };
    const Case cases[] = {
        // 10 to 20 goes in steps of 0,5: laid at 10,3 for 8,74 and sent at 10,5, it would leave -1,03
        // if the runner wins and +0,74 if it loses.
        {"back and lay, between ticks", {{"B", 12, 10.5}, {"L", 4, 9}}, "10,3", 10.5, -8.57},
        {"back and lay, on the ladder", {{"B", 12, 10.5}, {"L", 4, 9}}, "10,5", 10.5, -8.57},
        {"back and lay, a cent above a tick", {{"B", 12, 10.5}, {"L", 4, 9}}, "10,51", 11, -8.18},
        {"lay, between ticks of 0,05", {{"L", 10, 3}}, "3,02", 3.05, 9.84},
        {"back, ticks of 0,01", {{"B", 10, 1.5}}, "1,47", 1.47, -10.2},
        {"lay, up to the ladder's top", {{"L", 2, 200}}, "995", 1000, 0.4},
    };
    for (const Case& c : cases) {
        for (const bool runner : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (runner ? ", runner panel" : ", trade panel"));
            db().exec("DELETE FROM tbl_Bets; DELETE FROM tbl_Trades; DELETE FROM tbl_SysRetrieve2");
            const int64_t t = addTrade(TradeSpec{.race = 1, .horse = 1, .strategy = 7});
            double ifWins = 0, ifLoses = 0;
            int64_t exchangeId = 600;
            for (const Matched& b : c.bets) {
                bet(t, "M", ++exchangeId);
                matched(exchangeId, b.side, b.size, b.price);
                const double sign = std::string(b.side) == "B" ? 1 : -1;
                ifWins += sign * b.size * (b.price - 1);
                ifLoses -= sign * b.size;
            }
            const HedgeTarget target =
                runner ? HedgeTarget{.raceId = 1, .horseId = 1, .strategyId = 7} : HedgeTarget{.tradeId = t};
            const auto offer = HedgePanelOffer(db(), target, c.typed, kComma);
            ASSERT_TRUE(offer);
            EXPECT_DOUBLE_EQ(offer->price, c.price);
            EXPECT_DOUBLE_EQ(offer->stake, c.stake);

            const CommandResult r =
                runner ? HedgeRunnerAtPrice(db(), 1, 1, 7, BetPersistence::Lapse, offer->price, offer->stake)
                       : HedgeTradeAtPrice(db(), t, offer->price, offer->stake, BetPersistence::Lapse);
            ASSERT_TRUE(r.done) << r.message;
            // Two matched bets of a runner are closed into a new hedge trade: the request is on it.
            auto request =
                db().prepare("SELECT Hedge_Price, Hedge_Size FROM tbl_Trades WHERE HedgeRequest = 1");
            ASSERT_TRUE(request.step());
            const double sent = engine::ManualHedgePrice(request.getDouble(0));
            const double stake = request.getDouble(1);
            EXPECT_FALSE(request.step());
            EXPECT_DOUBLE_EQ(sent, c.price);
            EXPECT_DOUBLE_EQ(stake, c.stake);
            // Matched there, the hedge leaves the same either way, to what a cent of stake moves.
            ifWins += stake * (sent - 1);
            ifLoses -= stake;
            EXPECT_NEAR(ifWins, ifLoses, 0.01 * sent) << "wins " << ifWins << ", loses " << ifLoses;
        }
    }
}

// An SP bet cannot be cancelled once placed: the trade's and the event's Cancel send nothing for
// one that is placed or being placed, and say so; the trade's other bets are cancelled as ever.
TEST_F(TradingDb, CancelSendsNothingForAPlacedSpBetAndSaysSo) {
    const int64_t t = addTrade(TradeSpec{.race = 2, .horse = 1, .strategy = 7});
    struct Case {
        const char* orderType;
        const char* status;
        std::optional<int64_t> exchangeId;
        bool placing;  // its placeOrders job is open
        bool sent;     // a cancel goes out
    };
    const Case cases[] = {
        {"LIMIT", "U", 601, false, true},
        {"MARKET_ON_CLOSE", "U", 602, false, false},
        {"LIMIT_ON_CLOSE", "P", 603, false, false},
        {"MARKET_ON_CLOSE", "N", std::nullopt, true, false},  // on its way to the exchange
        {"MARKET_ON_CLOSE", "N", std::nullopt, false, true},  // never sent: cancelled here
    };
    std::vector<int64_t> ids;
    std::string sent;
    for (const Case& c : cases) {
        bet(t, c.status, c.exchangeId);
        const int64_t id = db().lastInsertRowId();
        ids.push_back(id);
        db().execute(
            "UPDATE tbl_Bets SET OrderType = ?, BidType = 'B', RequiredSize = 5, RequiredPrice = 4.5 WHERE "
            "ID = ?",
            c.orderType, id);
        if (c.placing)
            db().execute("INSERT INTO tbl_SysRetrieve2 (process, parameters) VALUES ('placeOrders', ?)",
                         std::to_string(id));
        if (c.sent) sent += (sent.empty() ? "" : "|") + std::to_string(id);
    }
    const std::string refusal =
        "An SP bet cannot be cancelled once placed: these 3 SP bets stay on the exchange: bet " +
        std::to_string(ids[1]) + " (Alpha, back 5.00 at SP); bet " + std::to_string(ids[2]) +
        " (Alpha, back 5.00 at SP, limit 4.50); bet " + std::to_string(ids[3]) + " (Alpha, back 5.00 at SP).";

    std::string said = "<none>";
    EXPECT_EQ(CancelTradeBets(db(), t, &said), 2);
    EXPECT_EQ(said, refusal);
    EXPECT_EQ(
        text("SELECT group_concat(parameters, '|') FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'"),
        sent);
    EXPECT_EQ(triggers(), "2");
    db().exec("DELETE FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'");

    // The trades grid's Cancel header, on the event's bets.
    EXPECT_EQ(QueueEventCancel(db(), 2, ReadEventUnmatchedBets(db(), 2, std::nullopt).betIds), refusal);
    EXPECT_EQ(
        text("SELECT group_concat(parameters, '|') FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'"),
        sent);
    // With no SP bet among them nothing is said.
    db().exec("DELETE FROM tbl_SysRetrieve2 WHERE process = 'cancelOrders'");
    said = "<none>";
    db().execute("UPDATE tbl_Bets SET OrderType = 'LIMIT' WHERE ID_Trade = ?", t);
    EXPECT_EQ(CancelTradeBets(db(), t, &said), 5);
    EXPECT_EQ(said, "");
}

// Nor has a placed SP bet a persistence to change: "Void", "Starting Price" and "Keep" send nothing
// for it (the exchange refuses the change) and say so; the trade's other placed bets get their job.
TEST_F(TradingDb, PersistenceChangesSendNothingForAPlacedSpBetAndSaySo) {
    const int64_t t = addTrade(TradeSpec{.race = 2, .horse = 1, .strategy = 7});
    struct Bet {
        const char* orderType;
        const char* status;
        std::optional<int64_t> exchangeId;
    };
    const Bet bets[] = {
        {"LIMIT", "U", 601},
        {"MARKET_ON_CLOSE", "U", 602},
        {"LIMIT_ON_CLOSE", "M", 603},
        {"MARKET_ON_CLOSE", "N", std::nullopt},  // not placed: no job in any case, nothing to say
    };
    std::vector<int64_t> ids;
    for (const Bet& b : bets) {
        bet(t, b.status, b.exchangeId);
        ids.push_back(db().lastInsertRowId());
        db().execute(
            "UPDATE tbl_Bets SET OrderType = ?, BidType = 'L', RequiredSize = 8, RequiredPrice = 6 WHERE ID "
            "= ?",
            b.orderType, ids.back());
    }
    const std::string named = "these 2 SP bets: bet " + std::to_string(ids[1]) +
                              " (Alpha, lay 8.00 at SP); bet " + std::to_string(ids[2]) +
                              " (Alpha, lay 8.00 at SP, limit 6.00).";
    for (BetPersistence p : {BetPersistence::Persist, BetPersistence::Lapse, BetPersistence::MarketOnClose}) {
        std::string said = "<none>";
        EXPECT_EQ(SetTradePersistence(db(), t, p, &said), 1);
        EXPECT_EQ(
            said,
            "An SP bet has no persistence to change: it is taken at the starting price at the off, and the "
            "exchange refuses the change. Nothing was sent for " +
                named);
        EXPECT_EQ(jobs("process || ' ' || parameters || ' ' || parameters2"),
                  "updateOrders " + std::to_string(ids[0]) + " " + std::string(PersistenceWord(p)));
        db().exec("DELETE FROM tbl_SysRetrieve2");
    }
    // One SP bet alone: named on its own, nothing sent.
    db().execute("UPDATE tbl_Bets SET OrderType = 'LIMIT' WHERE ID IN (?, ?)", ids[0], ids[2]);
    db().execute("UPDATE tbl_Bets SET BF_Bet_ID = NULL, Status = 'C' WHERE ID = ?", ids[0]);
    std::string said;
    EXPECT_EQ(SetTradePersistence(db(), t, BetPersistence::Persist, &said), 1);
    EXPECT_TRUE(
        said.ends_with("Nothing was sent for bet " + std::to_string(ids[1]) + " (Alpha, lay 8.00 at SP)."))
        << said;
    EXPECT_EQ(jobs("parameters"), std::to_string(ids[2]));
}

TEST_F(TradingDb, TradeCommands) {
    // Keep: two placed bets and one not yet placed.
    const int64_t t = addTrade(TradeSpec{.race = 2, .horse = 1, .strategy = 7});
    bet(t, "U", 501);
    bet(t, "M", 502);
    bet(t, "N", std::nullopt);
    EXPECT_EQ(SetTradePersistence(db(), t, BetPersistence::Persist), 2);
    EXPECT_EQ(
        jobs("process || ' ' || parameters || ' ' || parameters2 || ' ' || note || ' ' || MaxAttempts"),
        "updateOrders 1 persist manual updateOrders persist 1|updateOrders 2 persist manual updateOrders "
        "persist 1");
    db().exec("DELETE FROM tbl_SysRetrieve2");

    // Cancel: the new and the unmatched bet, on the betting queues; the trigger of the trade's market.
    EXPECT_EQ(CancelTradeBets(db(), t), 2);
    EXPECT_EQ(jobs("process || ' ' || parameters || ' ' || priority"), "cancelOrders 1 1|cancelOrders 3 1");
    EXPECT_EQ(triggers(), "2");
    EXPECT_EQ(CancelTradeBets(db(), 999), std::nullopt);
    db().exec("DELETE FROM tbl_SysRetrieve2");

    // Close of a settled trade: it stays settled, its runner's inputs for its strategy go.
    db().execute("UPDATE tbl_Trades SET Status = 'S' WHERE ID = ?", t);
    EXPECT_TRUE(CloseTrade(db(), t));
    EXPECT_EQ(text("SELECT Status FROM tbl_Trades WHERE ID = " + std::to_string(t)), "S");
    EXPECT_EQ(inputs(2, 7), kCleared);
    EXPECT_EQ(inputs(2, 9), kKept);
    const int64_t open = addTrade(TradeSpec{.race = 1, .horse = 1, .strategy = 9});
    EXPECT_TRUE(CloseTrade(db(), open));
    EXPECT_EQ(text("SELECT Status FROM tbl_Trades WHERE ID = " + std::to_string(open)), "F");

    // Recheck of an archived trade: one job per placed bet.
    archive(t);
    EXPECT_EQ(RecheckTrade(db(), t), 2);
    EXPECT_EQ(
        jobs(
            "process || ' ' || parameters || ' ' || quote(parameters3) || ' ' || note || ' ' || MaxAttempts"),
        "listClearedOrders 1 '' manual check 1|listClearedOrders 2 '' manual check 1");
    EXPECT_FALSE(CloseTrade(db(), t));  // archived: nothing to close
}

TEST_F(TradingDb, EditPnlStoresOnlyANumber) {
    const int64_t t = addTrade(TradeSpec{.race = 1, .horse = 1, .strategy = 7});
    EXPECT_EQ(TradePnlPreset(db(), t, kComma), "0");
    auto refused = EditTradePnl(db(), t, "abc", kComma);
    EXPECT_FALSE(refused.done);
    EXPECT_FALSE(refused.message.empty());
    EXPECT_EQ(EditTradePnl(db(), t, "12.5", kComma).done, false);  // not this user's separator
    EXPECT_EQ(EditTradePnl(db(), t, "", kComma).message, "");      // a cancelled box
    EXPECT_EQ(text("SELECT Status || ' ' || ifnull(ManualNetProfit, 'N') FROM tbl_Trades"), "O N");

    EXPECT_TRUE(EditTradePnl(db(), t, "12,5", kComma).done);
    EXPECT_EQ(text("SELECT Status || ' ' || ManualNetProfit FROM tbl_Trades"), "S 12.5");
    archive(t);
    EXPECT_TRUE(EditTradePnl(db(), t, "-3,456", kComma).done);
    EXPECT_EQ(text("SELECT Status || ' ' || ManualNetProfit FROM tbl_Trades_old"), "S -3.46");
    EXPECT_EQ(TradePnlPreset(db(), 999, kComma), std::nullopt);
    EXPECT_EQ(EditTradePnl(db(), 999, "1", kComma).message, kTradeNotFound);
}

TEST_F(TradingDb, ContextMenuStates) {
    using enum MenuItem;
    const ContextMenuState fresh;
    auto trades = [&](std::optional<std::string> status) {
        ContextMenuRow row{.hasRow = true, .tradeStatus = std::move(status)};
        return ComputeContextMenu(3, row, fresh);
    };
    auto enabled = [](const ContextMenuState& s, std::initializer_list<MenuItem> items) {
        std::string out;
        for (MenuItem i : items) out += s[i].enabled ? '1' : '0';
        return out;
    };
    const auto order = {EditPnl,         Hedge,         DeleteUnmatched, CloseTrade,
                        PersistenceVoid, PersistenceSp, PersistenceKeep};
    EXPECT_EQ(enabled(trades("S"), order), "1000000");
    EXPECT_EQ(enabled(trades("F"), order), "0110111");
    EXPECT_EQ(enabled(trades("O"), order), "0111111");
    EXPECT_EQ(enabled(trades("C"), order), "0000000");
    // Not found: the persistence items as the previous pop-up left them.
    EXPECT_EQ(enabled(ComputeContextMenu(3, {.hasRow = true}, trades("C")), order), "0110000");

    // The persistence of the trade's live bets is checked; an archived trade checks none.
    const int64_t t = addTrade(TradeSpec{.race = 1, .horse = 1, .strategy = 7});
    bet(t, "U", 501, "MARKET_ON_CLOSE");
    auto s = ComputeContextMenu(3, ReadContextMenuRow(db(), 3, t), fresh);
    EXPECT_TRUE(s[PersistenceSp].checked);
    EXPECT_FALSE(s[PersistenceVoid].checked || s[PersistenceKeep].checked);
    archive(t);
    s = ComputeContextMenu(3, ReadContextMenuRow(db(), 3, t), s);
    EXPECT_FALSE(s[PersistenceSp].checked);

    // Runners: the flag is checked; without a row the items are off and keep their marks.
    db().exec("UPDATE tbl_Horses SET RedFlag = 2 WHERE ID = 1");
    s = ComputeContextMenu(2, ReadContextMenuRow(db(), 2, 1), fresh);
    EXPECT_EQ(std::string() + (s[FlagNone].checked ? '1' : '0') + (s[FlagRed].checked ? '1' : '0') +
                  (s[FlagBlack].checked ? '1' : '0'),
              "001");
    s = ComputeContextMenu(2, ReadContextMenuRow(db(), 2, std::nullopt), s);
    EXPECT_FALSE(s[RunnerHedge].enabled || s[FlagBlack].enabled);
    EXPECT_TRUE(s[FlagBlack].checked);
    EXPECT_TRUE(s[RunnerHedge].visible && !s[Hedge].visible && !s[AbandonRace].visible);

    // Markets: the hidden items never show, whatever the grid.
    s = ComputeContextMenu(1, {.hasRow = true}, fresh);
    EXPECT_TRUE(s[AbandonRace].visible && s[AbandonRace].enabled && s[Grid].visible &&
                s[Separator14].visible);
    EXPECT_FALSE(s[RecheckRaceBets].visible || s[DeleteRace].visible || s[Ladder].visible ||
                 s[RunnerHedge].visible);
    EXPECT_EQ(ContextMenuItem(EditPnl).caption, "Edit P&&L");
    EXPECT_EQ(ContextMenuItem(FlagBlack).parent, Flag);
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
