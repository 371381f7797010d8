#pragma once
// A main window panel against the local exchange: a fresh database set up for the exchange's
// horse racing, the program's clock on the exchange's simulated clock (its day from the next noon,
// UTC), the delivered manual strategy, and the jobs the program queues run on request.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/exchange/http_bridge.h"
#include "core/service/clock_procedure.h"
#include "core/strategy/document.h"
#include "core/strategy/parser.h"
#include "support/fresh_database.h"
#include "support/manual_clock.h"
#include "support/sim_day.h"
#include "support/sim_fixture.h"
#include "support/test_paths.h"

namespace tarvolen::test {

class ExchangeWindowTest : public ::testing::Test {
  protected:
    // A runner with a best back price, in an open market.
    struct PricedRunner {
        int64_t raceId = 0;  // 0: none came from the exchange
        int64_t horseId = 0;
        double best = 0;  // its best back price
    };

    void SetUp() override {
        zone_.emplace("UTC");
        ASSERT_TRUE(ConnectToSimRacing(*db, sim, fresh.dir().path() / "silks"));
        db->exec("UPDATE tbl_SysCfg SET ValueNum = 0 WHERE Codice = 'wav_bet_active'");
    }
    void TearDown() override {
        core::exchange::CloseThreadConnections();
        core::exchange::RegisterSessionToken("");
        db.reset();
        zone_.reset();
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
    void drainJobs() { DrainDueJobs(*db, clock); }

    // The clock procedure downloads the day's markets, their runners and prices, tick by tick,
    // until an open market at least half an hour away (it stays open while the bet is placed)
    // has a runner with a best back price between 1.5 and 20; the first such runner.
    PricedRunner pricedRunner() {
        PricedRunner r;
        for (int64_t tick = 1; tick < 200 && r.raceId == 0; ++tick) {
            core::service::sp_main(*db, tick, clock);
            drainJobs();
            sim->advanceClock(5000);
            auto st = db->prepare(
                "SELECT rh.ID_Race, rh.ID_Horse, rh.B1_Price FROM tbl_Races_Horses rh JOIN tbl_Races r ON "
                "r.ID "
                "= rh.ID_Race WHERE r.MarketStatus = 'OPEN' AND rh.B1_Price > 1.5 AND rh.B1_Price < 20 AND "
                "r.Data > ? ORDER BY r.Data, rh.ID_Race, rh.ID_Horse LIMIT 1");
            st.bind(1, core::db::formatDateTime(core::db::nowUtc(clock) + std::chrono::minutes(30)));
            if (st.step()) {
                r.raceId = st.getInt64(0);
                r.horseId = st.getInt64(1);
                r.best = st.getDouble(2);
            }
        }
        return r;
    }

    nlohmann::json currentOrders() { return SimBettingCall(sim, "listCurrentOrders")["currentOrders"]; }

    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db = fresh.open();
    SimExchange sim{NextNoonConfig(11)};
    SimClock clock{sim.exchange()};
    std::optional<ScopedZone> zone_;
};

}  // namespace tarvolen::test
