// A hedge from the hedge panel against the local exchange: a manual back bet is placed and matched,
// the panel on its trade writes the hedge request at the typed price, and the engine places the lay
// hedge bet on the exchange for the stake the panel showed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "app/mainwindow/hedge_panel.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/engine/price_ladder.h"
#include "core/engine/throttle.h"
#include "core/exchange/http_bridge.h"
#include "core/mainwindow/bet_inputs.h"
#include "core/processor/activation.h"
#include "core/processor/marketdata/market_data.h"
#include "core/service/clock_procedure.h"
#include "core/startup/api_profile.h"
#include "core/startup/job_handlers.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "support/fresh_database.h"
#include "support/sim_fixture.h"
#include "support/test_paths.h"

namespace tarvolen::test {
namespace {

namespace ex = core::exchange;
namespace cm = core::mainwindow;

class SimClock final : public core::Clock {
  public:
    explicit SimClock(sim::Exchange& x) : x_(x) {}
    TimePoint now() const override { return TimePoint(std::chrono::milliseconds(x_.nowMs())); }
    std::chrono::steady_clock::time_point steadyNow() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(x_.nowMs()));
    }

  private:
    sim::Exchange& x_;
};

// The exchange's day starts at the next noon (UTC), so the database's own stamps never look newer
// than the program's clock.
sim::Config noonConfig() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    auto noon = floor<days>(now) + hours(12);
    if (noon < now) noon += days(1);
    auto c = SimExchange::manualClockConfig(11);
    c.startTimeMs = duration_cast<milliseconds>(noon.time_since_epoch()).count();
    return c;
}

class HedgeExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) oldTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        ex::ConfigureBridge(ex::BridgeSettingsFor(sim.bettingUrl(), sim.baseUrl(), sim.appKey(),
                                                  fresh.dir().path() / "silks"));
        ex::RegisterSessionToken(sim.login());
        core::startup::RegisterProgramJobHandlers();
        db->execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = 'DefaultEndPoint'", sim.bettingUrl());
        db->exec("UPDATE tbl_EventTypes SET Countries = NULL, MarketTypes = NULL");
        db->exec(
            "UPDATE tbl_EventTypes SET Countries = 'WW', MarketTypes = 'WIN' WHERE Name = 'Horse Racing'");
        ASSERT_TRUE(core::startup::ApplyApiProfile(*db, "api_standard"));
        db->exec("UPDATE tbl_SysCfg SET ValueNum = 0 WHERE Codice = 'wav_bet_active'");
    }
    void TearDown() override {
        ex::CloseThreadConnections();
        ex::RegisterSessionToken("");
        db.reset();
        if (oldTz_)
            setenv("TZ", oldTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // The delivered manual strategy, its back frame shown, active.
    int64_t manualStrategy() {
        std::ifstream in(std::string(TARVOLEN_SOURCE_DIR) +
                         "/resources/strategies/Tarvolen Strategies/Manual - Free Hand.xml");
        std::stringstream text;
        text << in.rdbuf();
        const std::string xml = core::strategy::SetAttrValue(text.str(), "y", "show_betting_frame_back", 0);
        db->execute("INSERT INTO tbl_Strategies (Descr, Active) VALUES ('Manual - Free Hand', 1)");
        const int64_t id = db->lastInsertRowId();
        EXPECT_EQ(core::strategy::CompileStrategy(*db, xml, id), "ok");
        db->execute("UPDATE tbl_Strategies SET Active = 1 WHERE ID = ?", id);
        db->execute("UPDATE tbl_Strategies_defs SET Active = 1 WHERE ID_Strategy = ?", id);
        return id;
    }

    // Runs every job that is due now (each at most once per call).
    void drainJobs() {
        std::set<int64_t> tried;
        for (int i = 0; i < 5000; ++i) {
            auto st = db->prepare(
                "SELECT ID, ifnull(queue, 1) FROM tbl_SysRetrieve2 WHERE ifnull(completed, 0) = 0 AND "
                "(DateStart IS NULL OR DateStart <= ?) ORDER BY ID");
            st.bind(1, core::db::nowLocalText(clock));
            int64_t id = 0;
            int queue = 1;
            while (st.step()) {
                if (tried.count(st.getInt64(0))) continue;
                id = st.getInt64(0);
                queue = static_cast<int>(st.getInt64(1));
                break;
            }
            st.reset();
            if (!id) return;
            tried.insert(id);
            core::processor::ActivationOptions o;
            o.clock = &clock;
            core::processor::usp_Switch(*db, core::processor::Delivery{id, queue}, o);
        }
    }

    nlohmann::json currentOrders() {
        ex::HttpGetCall c;
        c.method = "POST";
        c.url = sim.bettingUrl();
        c.request = R"({"jsonrpc":"2.0","method":"SportsAPING/v1.0/listCurrentOrders","params":{}})";
        c.timeout1 = c.timeout2 = 10000;
        return nlohmann::json::parse(ex::HttpGet(c).response.value_or("{}"))["result"]["currentOrders"];
    }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    SimExchange sim{noonConfig()};
    SimClock clock{sim.exchange()};
    std::optional<std::string> oldTz_;
};

TEST_F(HedgeExchange, AHedgeOfAMatchedBackTradePlacesItsLayBet) {
    const int64_t strategy = manualStrategy();
    int64_t raceId = 0, horseId = 0;
    double best = 0;
    for (int64_t tick = 1; tick < 200 && raceId == 0; ++tick) {
        core::service::sp_main(*db, tick, clock);
        drainJobs();
        sim->advanceClock(5000);
        auto st = db->prepare(
            "SELECT rh.ID_Race, rh.ID_Horse, rh.B1_Price FROM tbl_Races_Horses rh JOIN tbl_Races r ON r.ID = "
            "rh.ID_Race WHERE r.MarketStatus = 'OPEN' AND rh.B1_Price > 1.5 AND rh.B1_Price < 20 AND "
            "r.Data > ? ORDER BY r.Data, rh.ID_Race, rh.ID_Horse LIMIT 1");
        st.bind(1, core::db::formatDateTime(core::db::nowUtc(clock) + std::chrono::minutes(30)));
        if (st.step()) {
            raceId = st.getInt64(0);
            horseId = st.getInt64(1);
            best = st.getDouble(2);
        }
    }
    ASSERT_GT(raceId, 0) << "no open market with prices came from the exchange";
    core::processor::sp_Fill_Strategy(*db, strategy, raceId);

    // A back of 4 at the best price offered: matched at once.
    cm::BetInputs back;
    back.price = best;
    back.stake = 4;
    ASSERT_TRUE(cm::WriteBetInputs(*db, {raceId, horseId, strategy}, back));
    int64_t trade = 0;
    for (int i = 0; i < 20 && trade == 0; ++i) {
        core::engine::sp_Strategy_Throttle_Loop(*db, clock);
        drainJobs();
        sim->advanceClock(1000);
        trade = db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ifnull(Size, 0) > 0 AND BidType = 'b'")
                    .value_or(0);
    }
    ASSERT_GT(trade, 0) << "the back bet was not matched";
    const double matched = db->queryDouble("SELECT Size FROM tbl_Bets WHERE ID_Trade = ?", trade).value_or(0);
    const double matchedPrice =
        db->queryDouble("SELECT Price FROM tbl_Bets WHERE ID_Trade = ?", trade).value_or(0);

    // The hedge panel on the trade, at a lay price well below the back: the lay waits on the exchange.
    QWidget window;
    app::mainwindow::HedgePanel::Host host;
    host.db = [this]() -> core::db::Connection& { return *db; };
    app::mainwindow::HedgePanel panel(host, {".", "\xC2\xA3"}, &window);
    app::mainwindow::HedgePanel::Opening o;
    o.grid = 3;
    o.target.tradeId = trade;
    o.caption = "the trade";
    o.marketStatus = "Open";
    panel.open(o);
    panel.showPanel();
    const double price = core::engine::fn_TickAdd(matchedPrice, -5);
    QTest::keyClicks(panel.combo_Input2(0), QString::number(price, 'f', 2));
    ASSERT_EQ(panel.lbl_Hedge()->text(), "Lay Size");
    const double stake = panel.combo_Input2(1)->text().toDouble();
    EXPECT_NEAR(stake, std::round(matched * matchedPrice / price * 100) / 100, 0.011);
    QTest::mouseClick(panel.actionButton(), Qt::LeftButton);
    ASSERT_TRUE(panel.isHidden()) << panel.message()->text().toStdString();

    for (int i = 0; i < 10; ++i) {
        core::engine::sp_Strategy_Throttle_Loop(*db, clock);
        drainJobs();
        sim->advanceClock(1000);
    }
    auto b = db->prepare(
        "SELECT ifnull(BF_Bet_ID, ''), RequiredPrice, RequiredSize FROM tbl_Bets WHERE ID_Trade = ? AND "
        "BidType = 'l'");
    b.bind(1, trade);
    ASSERT_TRUE(b.step()) << "no hedge bet";
    const std::string betId = b.getText(0);
    EXPECT_FALSE(betId.empty() || betId == "0") << "the hedge bet was not placed";
    EXPECT_DOUBLE_EQ(b.getDouble(1), price);
    EXPECT_NEAR(b.getDouble(2), stake, 0.011);
    b.reset();
    int found = 0;
    for (const auto& order : currentOrders()) {
        if (order["betId"].get<std::string>() != betId) continue;
        ++found;
        EXPECT_EQ(order["side"], "LAY");
        EXPECT_DOUBLE_EQ(order["priceSize"]["price"].get<double>(), price);
    }
    EXPECT_EQ(found, 1);
}

}  // namespace
}  // namespace tarvolen::test
