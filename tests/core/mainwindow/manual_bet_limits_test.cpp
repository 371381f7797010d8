// A manual bet that one of the program's own limits would stop at the engine: the bet panel's
// place command writes nothing and says which limit and where it is changed; a bet that passes is
// written as before; and the engine's run records a manual bet it gives no stake in the strategy's
// PlaceError. The strategy is the delivered "Manual - Free Hand" (capital 1000), compiled for real.

#include <gmock/gmock.h>

#include <fstream>
#include <sstream>

#include "core/base/clock.h"
#include "core/engine/throttle.h"
#include "core/mainwindow/input_panel_model.h"
#include "core/strategy/compiler/rules.h"
#include "core/strategy/parser.h"
#include "runners_fixture.h"
#include "support/hour_count.h"
#include "support/manual_clock.h"
#include "support/test_paths.h"

namespace tarvolen::core::mainwindow {
namespace {

using runners_test::MainWindowDb;
using runners_test::RunnerSpec;
using ::testing::MatchesRegex;

const UserNumberFormat kComma{",", "\xC2\xA3"};

class ManualBetLimits : public MainWindowDb {
  protected:
    void SetUp() override {
        MainWindowDb::SetUp();
        // The program's clock (the panel's and the engine's) stays within one hour.
        SetProgramClock(&clock);
        strategy::compiler::ForgetAllRules();
        engine::SetDefaultMoneyRules();
        std::ifstream in(std::string(TARVOLEN_SOURCE_DIR) +
                         "/resources/strategies/Tarvolen Strategies/Manual - Free Hand.xml");
        std::stringstream doc;
        doc << in.rdbuf();
        db().exec("UPDATE tbl_Strategies SET Active = 1 WHERE ID = 1");  // its steps take it at the compile
        ASSERT_EQ(strategy::CompileStrategy(db(), doc.str(), 1), "ok");
        setMarket("Excluded = 0, Abandoned = 0");
        // The stake's exposure counts the runners the strategy has rows for: a back loses when
        // another runner wins.
        addRunner(RunnerSpec{.horse = 1, .name = "Alpha", .number = 1});
        addRunner(RunnerSpec{.horse = 2, .name = "Bravo", .number = 2});
        for (int64_t horse : {1, 2}) setRunnerStrategy(horse, 1, "Selected = 0");
    }
    void TearDown() override {
        MainWindowDb::TearDown();
        strategy::compiler::ForgetAllRules();
        SetProgramClock(nullptr);
    }
    void setCfg(const char* key, double value) {
        db().execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", value, std::string(key));
    }
    PanelCommandResult place(const char* price, const char* stake, BetSide side = BetSide::Back,
                             int64_t horse = 1) {
        InputPanelModel panel(kComma);
        panel.setInputPersistence({"Open", "1", "1"});
        panel.setText(PanelBox::Price, price);
        panel.setText(PanelBox::Stake, stake);
        return RunPanelCommand(db(), panel, {{1, horse, 1}, side}, false, {2, 10});
    }
    tarvolen::test::ManualClock clock{"2026-07-01 13:20:00"};
    tarvolen::test::ScopedZone zone{"UTC"};
    // The runner's price and stake for the strategy, and the market's waiting evaluations.
    std::string written() {
        return db().queryText(
                       "SELECT quote(CustomValue1) || ' ' || quote(CustomValue1b) FROM "
                       "tbl_Races_Horses_Strategies WHERE ID_Race = 1 AND ID_Horse = 1 AND ID_Strategy = 1")
                   .value_or("<no row>") +
               " queued " +
               std::to_string(db().queryInt("SELECT count(*) FROM tbl_SysThrottle").value_or(-1));
    }
};

TEST_F(ManualBetLimits, ABetALimitStopsIsNotWrittenAndThePanelSaysWhichAndWhere) {
    struct Case {
        const char* limit;
        std::vector<std::pair<const char*, double>> settings;
        const char* price;
        const char* stake;
        BetSide side;
        const char* message;        // the message line, a regular expression; empty: written as before
        const char* detail;         // its tip, a regular expression
        const char* openBets = "";  // the strategy's open bets, as SQL
    };
    static constexpr const char* kHeldByOpenBets =
        "INSERT INTO tbl_Trades (ID, ID_Race, ID_Horse, ID_Strategy, Status) VALUES (50, 1, 2, 1, 'O'); "
        "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, ID_Trade, ID_Strategy, nBet, "
        "OrderType, Status, RequiredSize, RequiredPrice, BidType, noTrig) VALUES (1, '1.100', 2, 1002, 50, "
        "1, 1, 'LIMIT', 'U', 500, 3, 'B', 1); "
        "INSERT INTO tbl_Races_Strategies (ID_Race, ID_Strategy, Liability) VALUES (3, 1, -498)";
    const std::string heldAfterALoss =
        std::string(kHeldByOpenBets) + "; UPDATE tbl_Strategies SET NetPL = -50";
    const std::vector<Case> cases = {
        {"none", {}, "3", "10", BetSide::Back, "", ""},
        {"the hour's cap",
         {{"max_transactions_hour", 32}, {"transactions", 32}},
         "3",
         "10",
         BetSide::Back,
         "NOT SENT: Max Transactions Hour \\(Options\\) till [0-2][0-9]:00",
         "Not sent: the hour's transactions \\(32\\) reached Max Transactions Hour \\(32\\)\\. New bets wait "
         "until "
         "[0-2][0-9]:00, when the count starts afresh; the cap is changed in Options, Max Transactions "
         "Hour\\."},
        {"the strategy's capital",
         {},
         "1000",
         "9999,50",
         BetSide::Back,
         "NOT SENT: over capital 1000 \\(strategy editor\\)",
         "Not sent: the bet is over the money of strategy Manual - Free Hand \\(capital 1000\\)\\. The "
         "capital is "
         "changed in the strategy editor, Initial Capital\\."},
        {"Daily Stop Loss",
         {{"daily_net_pl", -1200}, {"max_daily_loss", -1000}},
         "3",
         "10",
         BetSide::Back,
         "NOT SENT: Daily Stop Loss -1000 reached \\(Options\\)",
         "Not sent: today's P&L \\(-1200\\) is below Daily Stop Loss \\(-1000\\)\\. It is changed in "
         "Options, "
         "Limits\\."},
        // The open bets hold most of the capital: a lay of 10 at 3 (20 at risk) is over what is
        // left. They hold 500 here (a back on Bravo, lost if Alpha wins) and 498 on another market.
        {"the strategy's capital, most of it held by open bets",
         {},
         "3",
         "10",
         BetSide::Lay,
         "NOT SENT: over capital 1000, 998 in open bets",
         "Not sent: the bet is over the money of strategy Manual - Free Hand \\(capital 1000; its "
         "open bets hold 998\\)\\. The capital is changed in the strategy editor, Initial Capital\\.",
         kHeldByOpenBets},
        // ... and after a loss, which the capital rule counts too.
        {"the strategy's capital, held by open bets, after a loss",
         {},
         "3",
         "10",
         BetSide::Back,
         "NOT SENT: over capital 1000, 998 in open bets",
         "Not sent: the bet is over the money of strategy Manual - Free Hand \\(capital 1000; its "
         "open bets hold 998; its results so far -50\\)\\. The capital is changed in the strategy editor, "
         "Initial "
         "Capital\\.",
         heldAfterALoss.c_str()},
        // A lay of 60 at 3 risks 120, within the capital but over the total.
        {"Max Total Liability",
         {{"max_total_liability", -100}},
         "3",
         "60",
         BetSide::Lay,
         "NOT SENT: over Max Total Liability -100 \\(Options\\)",
         "Not sent: the liability of all strategies with this bet would pass Max Total Liability "
         "\\(-100\\)\\. It "
         "is changed in Options, Limits\\."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        tarvolen::test::SetHourCounted(db(), clock, 0);
        db().exec(
            "UPDATE tbl_Races_Horses_Strategies SET CustomValue1 = NULL, CustomValue1b = NULL; "
            "DELETE FROM tbl_SysThrottle; UPDATE tbl_SysCfg SET ValueNum = 0 WHERE Codice = 'daily_net_pl'; "
            "UPDATE tbl_SysCfg SET ValueNum = 4000 WHERE Codice = "
            "'max_transactions_hour'; UPDATE tbl_SysCfg SET ValueNum = -1000 WHERE Codice = "
            "'max_daily_loss'; "
            "UPDATE tbl_SysCfg SET ValueNum = -10000 WHERE Codice = 'max_total_liability'; DELETE FROM "
            "tbl_Bets; DELETE FROM tbl_Trades; DELETE FROM tbl_Races_Strategies; UPDATE tbl_Strategies SET "
            "NetPL = 0");
        db().exec(c.openBets);
        for (const auto& [key, value] : c.settings) setCfg(key, value);
        const PanelCommandResult r = place(c.price, c.stake, c.side);
        if (*c.message == '\0') {
            EXPECT_TRUE(r.written);
            EXPECT_EQ(r.message, "");
            EXPECT_EQ(written(), "3.0 10.0 queued 1");
        } else {
            EXPECT_FALSE(r.written);
            EXPECT_THAT(r.message, MatchesRegex(c.message));
            EXPECT_THAT(r.detail, MatchesRegex(c.detail));
            EXPECT_EQ(written(), "NULL NULL queued 0");
        }
    }
}

// The cap at 4 with the hour's count at 2 (record cleaning's last count), and a manual bet every
// 5 s, the engine placing each as it comes: two go, then the click refuses, though the count has
// not been rewritten since.
TEST_F(ManualBetLimits, ManualBetsAFewSecondsApartStopAtTheHoursCap) {
    addRunner(RunnerSpec{.horse = 3, .name = "Charlie", .number = 3});
    addRunner(RunnerSpec{.horse = 4, .name = "Delta", .number = 4});
    for (int64_t horse : {3, 4}) setRunnerStrategy(horse, 1, "Selected = 0");
    setCfg("max_transactions_hour", 4);
    tarvolen::test::SetHourCounted(db(), clock, 2);
    std::vector<std::string> said;
    for (int64_t horse = 1; horse <= 4; ++horse) {
        const PanelCommandResult r = place("3", "10", BetSide::Back, horse);
        said.push_back(r.written ? "written" : r.message);
        engine::EngineRun run(db(), clock);
        engine::sp_Strategy_Throttle(run, 1);
        clock.advance(std::chrono::seconds(5));
    }
    const std::string refused = "NOT SENT: Max Transactions Hour (Options) till 14:00";
    EXPECT_EQ(said, (std::vector<std::string>{"written", "written", refused, refused}));
    EXPECT_EQ(
        db().queryInt("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'placeOrders'").value_or(-1), 2);
    EXPECT_EQ(engine::HourTransactions(db(), clock), 4);
}

TEST_F(ManualBetLimits, TheEngineSaysWhyItGivesAWrittenManualBetNoStake) {
    ASSERT_TRUE(place("3", "10").written);
    // The strategy lost 995 between the click and the engine's run: 10 more at risk is over its money.
    db().exec("UPDATE tbl_Strategies SET NetPL = -995 WHERE ID = 1");
    engine::EngineRun run(db(), Clock::program());
    engine::sp_Strategy_Throttle(run, 1);
    EXPECT_EQ(db().queryInt("SELECT count(*) FROM tbl_Bets").value_or(-1), 0);
    EXPECT_THAT(db().queryText("SELECT PlaceError FROM tbl_Strategies WHERE ID = 1").value_or(""),
                MatchesRegex("[0-9:]+ PLACE_ENTRY nbet=1 id_race=1 manual stake 10.00 on BFSelID=1001 not "
                             "placed: over the strategy's capital 1000.00"));
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
