// The footer line and the money labels.
#include "core/mainwindow/markets_footer.h"

#include <gtest/gtest.h>

#include "support/hour_count.h"
#include "support/markets_fixture.h"

namespace tarvolen::core::mainwindow {
namespace {

// Fixture with a helper that writes tbl_SysRetrieve2 job rows at a chosen age, so the footer's
// time windows can be checked at their edges.
class MarketsFooter : public test::MarketsFixture {
  protected:
    // A job created `msAgo` milliseconds before now (local time stamps, as the jobs keep them).
    void job(const char* process, int64_t msAgo, std::optional<int64_t> msNet, const char* result = nullptr) {
        // Age is subtracted from the fixture clock in UTC, then converted to local time before
        // formatting.
        const auto at = db::utcToLocal(db::nowUtc(clock) - std::chrono::milliseconds(msAgo));
        // ms is stored as a tenth of ms_net. With the three counted listMarketBook calls that
        // gives 10, 20 and 30, which average to CPU Avg Ms 20.
        db().execute(
            "INSERT INTO tbl_SysRetrieve2 (process, Datestamp, ms_net, ms, result_txt) VALUES (?, ?, ?, ?, "
            "?)",
            process, db::formatDateTime(at), msNet,
            msNet ? std::optional<int64_t>(*msNet / 10) : std::nullopt, result);
    }
};

TEST_F(MarketsFooter, ServiceStateRequestsLatencyErrorsAndQueue) {
    // A stop request makes the line start with "Service stopped" instead of the running time.
    cfg("service_stop_request", 1);
    const std::string stopped = fun_tbl_Main_Footer(db(), std::nullopt, clock);
    // rfind at position 0 returning 0 is a prefix check.
    EXPECT_EQ(stopped.rfind("  Service stopped    Web Requests Last Min:", 0), 0u) << stopped;

    cfg("service_stop_request", 0);
    // Last run 125 seconds ago reads as "2m 5s".
    const auto started = db::utcToLocal(db::nowUtc(clock) - std::chrono::seconds(125));
    cfgText("service_lastrun_date", db::formatDateTime(started));
    test::SetHourCounted(db(), clock, 7);  // and a placement queued since: 8
    job("listMarketBook", 1000, 100);
    job("listMarketBook", 30000, 200);
    job("listMarketBook", 59999, 300);
    job("listMarketBook", 60000, 5000);                 // a minute old: out
    job("listMarketBook", 2000, 9000, "SKIP");          // a skipped call is no request
    job("getChart", 2000, 9000);                        // not a web request of the footer
    job("placeOrders", 3000, std::nullopt, "ERROR_X");  // counted; no time to average
    // Traced: requests are the three listMarketBook calls under a minute plus placeOrders, which
    // makes 4. Latency averages 100, 200 and 300 to 200, because the null ms_net is left out.
    // ERROR_X gives one error, and the queue argument 4 is printed as given.
    const std::string running = fun_tbl_Main_Footer(db(), 4, clock);
    EXPECT_EQ(running,
              "  Service Running:2m 5s     Web Requests Last Min:4     Latency Avg Ms:200     CPU Avg Ms:20"
              "     Transactions This Hour:8     Errors Last 5 Mins:1     Unprocessed Queue:4");
}

// Each part ends with a space. Seconds drop out when they are zero after whole minutes (600, and
// the 1d 2h 3m case), yet 0 still shows "0m 0s".
TEST(MarketsFooterTime, RunningTimeText) {
    EXPECT_EQ(FooterRunningTime(125), "2m 5s ");
    EXPECT_EQ(FooterRunningTime(86400 + 2 * 3600 + 3 * 60), "1d 2h 3m ");
    EXPECT_EQ(FooterRunningTime(600), "10m ");
    EXPECT_EQ(FooterRunningTime(0), "0m 0s ");
}

// The currency suffix is passed as a string and appended right after each number.
TEST_F(MarketsFooter, MoneyLabelsFollowTheLocaleAndTheSign) {
    cfg("daily_net_pl", -5);
    cfg("bf_balance_available", 1234.5);
    cfg("sy_net", 1);
    gui::FormatSettings comma;
    comma.decimalSeparator = ",";
    comma.groupSeparator = ".";
    const BalanceAndIcons b = ReadBalanceAndIcons(db(), comma, "\xE2\x82\xAC");
    // Balance 1234.5 is grouped with "." and given a "," decimal. The label with no configured
    // value reads 0,00, and daily_net_pl -5 lands at index 2 with ord 2.
    ASSERT_EQ(b.money.size(), 4u);
    EXPECT_EQ(b.money[0].text, "1.234,50\xE2\x82\xAC");
    EXPECT_EQ(b.money[0].sign, 1);
    EXPECT_EQ(b.money[1].text, "0,00\xE2\x82\xAC");
    EXPECT_EQ(b.money[2].ord, 2);
    EXPECT_EQ(b.money[2].text, "-5,00\xE2\x82\xAC");
    // Negative sign maps to red, positive to dark green and zero to grey.
    EXPECT_EQ(MoneyColour(b.money[2].sign), (gui::Rgb{192, 0, 0}));
    EXPECT_EQ(MoneyColour(b.money[0].sign), (gui::Rgb{0, 96, 0}));
    EXPECT_EQ(MoneyColour(b.money[1].sign), (gui::Rgb{96, 96, 96}));
    // Four icons; the one at index 2 has ord 4 and is in alert, while index 0 is not.
    ASSERT_EQ(b.icons.size(), 4u);
    EXPECT_EQ(b.icons[2].ord, 4);
    EXPECT_TRUE(b.icons[2].alert);
    EXPECT_FALSE(b.icons[0].alert);
}

}  // namespace
}  // namespace tarvolen::core::mainwindow
