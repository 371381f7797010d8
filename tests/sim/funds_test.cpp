// Funds: the exchange holds each market's worst case over its outcomes, not the sum of its bets'
// liabilities, so a hedge of a matched bet needs no more funds.
#include <algorithm>
#include <cmath>
#include <functional>

#include "sim_client.h"

namespace {

struct Placed {
    std::string status, errorCode, betId;
    double matched = 0, avg = 0;
    double winnings = 0;  // what the matched part wins, from the prices it took
};

class Funds : public SimTest {
  public:
    using SimTest::book;
    using SimTest::result;

    // An open horse-racing market of `type` (not in play, an hour or more ahead), other than `other`.
    std::string openMarket(const std::string& type, const std::string& other = "") {
        const Json list = control("markets", {{"eventTypeIds", {"7"}},
                                              {"marketTypeCodes", {type}},
                                              {"status", "OPEN"},
                                              {"inplay", false}})["markets"];
        for (const Json& m : list) {
            bool allActive = m["runners"].size() >= 3;
            for (const Json& r : m["runners"]) allActive = allActive && r["status"] == "ACTIVE";
            if (allActive && m["marketId"] != other &&
                parseTime(m["marketStartTime"]) > sim->nowMs() + 3'600'000)
                return m["marketId"];
        }
        ADD_FAILURE() << "no open " << type << " market";
        return {};
    }

    std::int64_t runner(const std::string& marketId, int i) {
        return book(marketId)["runners"][i]["selectionId"];
    }

    Placed place(const std::string& marketId, std::int64_t selection, const std::string& side, double price,
                 double size) {
        const Json r = placeLimit(marketId, selection, side, price, size);
        Placed p;
        p.status = r.value("status", "");
        p.errorCode = r.value("errorCode", "");
        const Json& ir = r["instructionReports"][0];
        p.betId = ir.value("betId", "");
        p.matched = ir.value("sizeMatched", 0.0);
        p.avg = ir.value("averagePriceMatched", 0.0);
        return p;
    }

    Json funds() { return result("getAccountFunds", Json::object(), true); }

    // Backs 80 on the first runner at a long price, matched at once in full, as a trade's entry.
    Placed longBack() {
        win = openMarket("WIN");
        a = runner(win, 0);
        b = runner(win, 1);
        c = runner(win, 2);
        EXPECT_TRUE(sim->setRunnerPrice(win, a, 24));
        // The back takes the offers from the best down; what it wins is summed from them exactly,
        // not from the rounded average price.
        double winnings = 0, left = 80;
        const Json before = book(win);
        for (const Json& level : before["runners"][0]["ex"]["availableToBack"]) {
            const double take = std::min(left, level["size"].get<double>());
            winnings += take * (level["price"].get<double>() - 1);
            left -= take;
        }
        EXPECT_NEAR(left, 0, 0.001);
        Placed back = place(win, a, "BACK", 1.01, 80);
        EXPECT_EQ(back.status, "SUCCESS");
        EXPECT_DOUBLE_EQ(back.matched, 80);
        EXPECT_GT(back.avg, 15);
        back.winnings = winnings;
        return back;
    }

    // A lay that greens `back` at `price`: its stake back × price matched / price.
    static double greening(const Placed& back, double price) {
        return std::floor(back.matched * back.avg / price * 100) / 100;
    }

    std::string win;
    std::int64_t a = 0, b = 0, c = 0;
};

struct Case {
    const char* name;
    // Places the case's bets (checking each answer) and returns the market's worst case.
    std::function<double(Funds&)> run;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FundsCases : public Funds, public ::testing::WithParamInterface<Case> {};

TEST_P(FundsCases, TheAccountHoldsTheWorstOutcome) {
    const double worst = GetParam().run(*this);
    if (HasFailure()) return;
    const Json f = funds();
    EXPECT_NEAR(f["exposure"].get<double>(), worst, 0.011) << f.dump();
    EXPECT_NEAR(f["availableToBetBalance"].get<double>(), 1000.0 + worst, 0.011) << f.dump();
}

const Case kCases[] = {
    // The lay waits at the price the back took: if the runner wins the back pays it, if it
    // loses the back's stake is all that is lost. A lay refused there leaves the trade open.
    {"UnmatchedLayHedgingAMatchedBack",
     [](Funds& t) {
         const Placed back = t.longBack();
         const Placed lay = t.place(t.win, t.a, "LAY", 24, Funds::greening(back, 24));
         EXPECT_EQ(lay.status, "SUCCESS") << lay.errorCode;
         EXPECT_DOUBLE_EQ(lay.matched, 0);
         return -80.0;
     }},
    // The hedge at the price offered, matched at once (in full, or in part with the rest waiting).
    {"MatchedLayHedgingAMatchedBack",
     [](Funds& t) {
         const Placed back = t.longBack();
         const double price = t.book(t.win)["runners"][0]["ex"]["availableToLay"][0]["price"];
         const double size = Funds::greening(back, price);
         const Placed lay = t.place(t.win, t.a, "LAY", price, size);
         EXPECT_EQ(lay.status, "SUCCESS") << lay.errorCode;
         EXPECT_GT(lay.matched, 0);
         const double ifWins = back.winnings - size * (price - 1);
         const double ifLoses = -80 + lay.matched;
         return std::min(ifWins, ifLoses);
     }},
    // Moving the waiting hedge keeps it a hedge: the new bet needs no funds either.
    {"HedgeMovedToAnotherPrice",
     [](Funds& t) {
         const Placed back = t.longBack();
         const Placed lay = t.place(t.win, t.a, "LAY", 24, Funds::greening(back, 24));
         const Json r =
             t.result("replaceOrders",
                      {{"marketId", t.win}, {"instructions", {{{"betId", lay.betId}, {"newPrice", 23}}}}});
         EXPECT_EQ(r["status"], "SUCCESS") << r.dump();
         return -80.0;
     }},
    // The other way round: a waiting back against a matched lay risks nothing more.
    {"UnmatchedBackHedgingAMatchedLay",
     [](Funds& t) {
         t.win = t.openMarket("WIN");
         const std::int64_t sel = t.runner(t.win, 1);
         const double price = t.book(t.win)["runners"][1]["ex"]["availableToLay"][0]["price"];
         const Placed lay = t.place(t.win, sel, "LAY", price, 5);
         EXPECT_DOUBLE_EQ(lay.matched, 5);
         EXPECT_DOUBLE_EQ(t.place(t.win, sel, "BACK", 1000, 5).matched, 0);
         return -5 * (price - 1);
     }},
    // Only one runner wins: waiting lays on two runners risk the larger liability, not both.
    {"UnmatchedLaysOnTwoRunners",
     [](Funds& t) {
         t.win = t.openMarket("WIN");
         for (int i : {1, 2}) EXPECT_DOUBLE_EQ(t.place(t.win, t.runner(t.win, i), "LAY", 1.2, 10).matched, 0);
         return -2.0;
     }},
    // Backs on two runners of three or more: both lose when a third runner wins.
    {"UnmatchedBacksOnTwoRunners",
     [](Funds& t) {
         t.win = t.openMarket("WIN");
         for (int i : {1, 2})
             EXPECT_DOUBLE_EQ(t.place(t.win, t.runner(t.win, i), "BACK", 1000, 10).matched, 0);
         return -20.0;
     }},
    // A lay on another runner hedges nothing: its liability is beyond the funds.
    {"LayOnAnotherRunnerIsRefused",
     [](Funds& t) {
         const Placed back = t.longBack();
         const Placed lay = t.place(t.win, t.b, "LAY", 24, Funds::greening(back, 24));
         EXPECT_EQ(lay.errorCode, "INSUFFICIENT_FUNDS");
         return -80.0;
     }},
    // Nor does a lay on another market lower the first market's worst case.
    {"LayOnAnotherMarketIsRefused",
     [](Funds& t) {
         const Placed back = t.longBack();
         const std::string other = t.openMarket("WIN", t.win);
         const Placed lay = t.place(other, t.runner(other, 0), "LAY", 24, Funds::greening(back, 24));
         EXPECT_EQ(lay.errorCode, "INSUFFICIENT_FUNDS");
         return -80.0;
     }},
    // What the hedge leaves free can go on another market, and no more.
    {"FundsLeftByAHedgeGoToAnotherMarket",
     [](Funds& t) {
         const Placed back = t.longBack();
         EXPECT_EQ(t.place(t.win, t.a, "LAY", 24, Funds::greening(back, 24)).status, "SUCCESS");
         const std::string other = t.openMarket("WIN", t.win);
         const std::int64_t sel = t.runner(other, 0);
         EXPECT_EQ(t.place(other, sel, "BACK", 1000, 921).errorCode, "INSUFFICIENT_FUNDS");
         EXPECT_EQ(t.place(other, sel, "BACK", 1000, 920).status, "SUCCESS");
         return -1000.0;
     }},
    // A place market: each runner places or not on its own; the hedge on one runner is held
    // by that runner's worst case, a back on another by its own.
    {"PlaceMarketHedge",
     [](Funds& t) {
         const std::string place = t.openMarket("PLACE");
         const std::int64_t sel = t.runner(place, 0);
         const double price = t.book(place)["runners"][0]["ex"]["availableToBack"][0]["price"];
         const Placed back = t.place(place, sel, "BACK", 1.01, 20);
         EXPECT_DOUBLE_EQ(back.matched, 20);
         const Placed lay = t.place(place, sel, "LAY", price, Funds::greening(back, price));
         EXPECT_EQ(lay.status, "SUCCESS") << lay.errorCode;
         EXPECT_DOUBLE_EQ(lay.matched, 0);
         EXPECT_DOUBLE_EQ(t.place(place, t.runner(place, 1), "BACK", 1000, 5).matched, 0);
         return -20.0 - 5.0;
     }},
};

INSTANTIATE_TEST_SUITE_P(Sim, FundsCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The hedge stays on through the trade: a bet beside it holds funds until it is cancelled or
// lapses, the hedge lapses at the off, and settlement takes the back's result and holds nothing.
TEST_F(Funds, HeldFundsAreReleasedByCancelLapseAndSettlement) {
    const Placed back = longBack();
    ASSERT_EQ(place(win, a, "LAY", 24, greening(back, 24)).status, "SUCCESS");
    const Placed lapsing = place(win, b, "LAY", 1.2, 10);
    const Placed cancelled = place(win, c, "LAY", 1.2, 20);
    ASSERT_DOUBLE_EQ(cancelled.matched + lapsing.matched, 0);
    // c wins: the back loses 80 and the lay on c 4.
    EXPECT_NEAR(funds()["exposure"].get<double>(), -84, 0.011);
    ASSERT_EQ(result("cancelOrders",
                     {{"marketId", win}, {"instructions", {{{"betId", cancelled.betId}}}}})["status"],
              "SUCCESS");
    EXPECT_NEAR(funds()["exposure"].get<double>(), -82, 0.011);
    ASSERT_TRUE(sim->forceMarketState(win, "INPLAY"));
    EXPECT_NEAR(funds()["exposure"].get<double>(), -80, 0.011);
    ASSERT_TRUE(sim->settleMarket(win, {c}));
    const Json f = funds();
    EXPECT_DOUBLE_EQ(f["exposure"].get<double>(), 0);
    EXPECT_NEAR(f["availableToBetBalance"].get<double>(), 920, 0.001);
}

// The transfer control takes money out of the account and pays it in again: with the balance
// taken out, a bet that needs funds is refused INSUFFICIENT_FUNDS while one that holds none more
// (a hedge) still goes on; paid in again, the same bet is taken.
TEST_F(Funds, MoneyTakenOutRefusesTheBetsThatNeedFundsUntilItIsPaidIn) {
    const Placed back = longBack();  // holds 80
    const Json read = control("transfer", {{"username", "demo"}});
    ASSERT_TRUE(read["ok"]) << read.dump();
    EXPECT_DOUBLE_EQ(read["balance"].get<double>(), 1000);
    EXPECT_NEAR(read["available"].get<double>(), 920, 0.001);

    EXPECT_FALSE(control("transfer", {{"username", "demo"}, {"amount", -1000.01}})["ok"]);
    EXPECT_FALSE(control("transfer", {{"username", "nobody"}, {"amount", 5}})["ok"]);
    const Json out = control("transfer", {{"username", "demo"}, {"amount", -1000}});
    ASSERT_TRUE(out["ok"]) << out.dump();
    EXPECT_DOUBLE_EQ(out["balance"].get<double>(), 0);
    EXPECT_NEAR(funds()["availableToBetBalance"].get<double>(), -80, 0.001);

    const Placed refused = place(win, b, "BACK", 1000, 2);
    EXPECT_EQ(refused.status, "FAILURE");
    EXPECT_EQ(refused.errorCode, "INSUFFICIENT_FUNDS");
    EXPECT_EQ(place(win, a, "LAY", 24, greening(back, 24)).status, "SUCCESS");

    ASSERT_TRUE(control("transfer", {{"username", "demo"}, {"amount", 1000}})["ok"]);
    EXPECT_EQ(place(win, b, "BACK", 1000, 2).status, "SUCCESS");
}

}  // namespace
