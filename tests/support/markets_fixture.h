/*
 * Test base that sets the zone to Europe/London, creates a new database and a clock at 09:00 UTC,
 * and opens one connection. Members are built in declaration order, so the zone is in place before
 * the database is created, and fresh_ exists before conn is opened on it. Tests add markets row by
 * row through market, which merges caller fields over the defaults and gives each row its own
 * market id. cfg and cfgText change existing settings rows.
 */
#pragma once
// A new database with markets written field by field, a hand-set clock and a zone.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <variant>

#include "core/db/connection.h"
#include "support/fresh_database.h"
#include "support/manual_clock.h"

namespace tarvolen::test {

class MarketsFixture : public ::testing::Test {
  protected:
    using Value = std::variant<std::monostate, int64_t, double, std::string>;
    using Fields = std::map<std::string, Value>;

    MarketsFixture() : zone_("Europe/London"), clock("2021-06-15 09:00:00"), conn(fresh_.open()) {}

    core::db::Connection& db() { return *conn; }

    // A listed market (downloaded, open, horse racing in GB) with `fields` over the defaults;
    // a monostate value stores NULL. Returns its id.
    int64_t market(const Fields& fields) {
        // The default start is 13:00 and the last fetch 08:00, both measured against the clock's
        // 09:00.
        Fields f{{"IsParent", int64_t{1}},
                 {"GetMarket", int64_t{1}},
                 {"MarketStatus", std::string("OPEN")},
                 {"Data", std::string("2021-06-15 13:00:00.000")},
                 {"CountryCode", std::string("GB")},
                 {"eventType", std::string("Horse Racing")},
                 {"marketType", std::string("WIN")},
                 {"Racecourse", std::string("Kempton")},
                 {"MarketName", std::string("1m Hcap")},
                 {"EventName", std::string("Kempton 15th Jun")},
                 {"LastGetMarket", std::string("2021-06-15 08:00:00.000")},
                 {"RaceStatus", int64_t{1}}};
        // Caller fields replace defaults or add new columns.
        for (const auto& [k, v] : fields) f[k] = v;
        // Set after the merge, so callers cannot override it; successive calls give "1.1", "1.2"
        // and so on, unique within one fixture.
        f["BFMarketID_W_J"] = std::string("1.") + std::to_string(++markets_);
        std::string cols, marks;
        // std::map orders keys, so columns and bound values come out in the same order.
        for (const auto& [k, v] : f) {
            cols += (cols.empty() ? "" : ", ") + k;
            marks += marks.empty() ? "?" : ", ?";
        }
        auto st = conn->prepare("INSERT INTO tbl_Races (" + cols + ") VALUES (" + marks + ")");
        int i = 1;
        for (const auto& [k, v] : f) {
            if (std::holds_alternative<int64_t>(v))
                st.bind(i, std::get<int64_t>(v));
            else if (std::holds_alternative<double>(v))
                st.bind(i, std::get<double>(v));
            else if (std::holds_alternative<std::string>(v))
                st.bind(i, std::get<std::string>(v));
            else
                st.bind(i, core::db::Null{});
            ++i;
        }
        st.run();
        return conn->lastInsertRowId();
    }

    // An UPDATE only: a key with no row changes nothing and reports no error.
    void cfg(const std::string& key, double num) {
        conn->execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", num, key);
    }
    void cfgText(const std::string& key, const std::string& text) {
        conn->execute("UPDATE tbl_SysCfg SET value = ? WHERE Codice = ?", text, key);
    }

    ScopedZone zone_;
    FreshDatabase fresh_;

  public:
    ManualClock clock;
    std::unique_ptr<core::db::Connection> conn;

  private:
    int markets_ = 0;
};

}  // namespace tarvolen::test
