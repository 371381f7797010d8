// The sweep of the account's current orders: ours that no bet holds are adopted,
// the others reported once and left alone; undecided bets whose look-ups were lost
// are decided.

#include <mutex>

#include "core/base/log.h"
#include "orders_fixture.h"

using namespace tarvolen::test;
namespace orders = tarvolen::core::processor::orders;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OrdersSweep : public OrdersTest {
  protected:
    void SetUp() override {
        OrdersTest::SetUp();
        sink = tarvolen::core::addLogSink([this](const tarvolen::core::LogEvent& e) {
            std::lock_guard lock(logMutex);
            log.emplace_back(e.text);
        });
    }
    void TearDown() override {
        tarvolen::core::removeLogSink(sink);
        OrdersTest::TearDown();
    }
    int logLines(const std::string& part) {
        std::lock_guard lock(logMutex);
        int n = 0;
        for (const auto& l : log) n += has(l, part) ? 1 : 0;
        return n;
    }
    std::string ref(int64_t b) { return orders::CustomerReference(b, betText("Data", b)); }
    std::string sweep() { return result(run("listCurrentOrders", "", "", "sweep")); }

    int sink = 0;
    std::mutex logMutex;
    std::vector<std::string> log;
};

TEST_F(OrdersSweep, AdoptsOurOrdersDecidesLostPlacementsAndReportsTheRestOnce) {
    // Placed and held: untouched.
    const int64_t held = bet({.size = 5, .price = 900});
    run("placeOrders", std::to_string(held));
    // Given up (the exchange showed nothing), then placed late after all.
    const int64_t late = bet({.size = 5, .price = 900});
    sim->injectFailure({.rpcMethod = "placeOrders", .answerBody = "<html></html>"});
    run("placeOrders", std::to_string(late));
    runLookUps(late);
    ASSERT_EQ(betText("Status || ' ' || Deleted", late), "C 1");
    const std::string lateId = sim->placeOrder(marketId, sel1, "BACK", 5, 900, ref(late));
    // Undecided, its look-ups lost: one the exchange holds, one it does not hold, sent 10 s ago.
    auto claimed = [&](const char* lastGet) {
        const int64_t b = bet({.size = 5, .price = 900});
        db->execute("UPDATE tbl_Bets SET ReCheckRequired = 2, LastGet = ? WHERE ID = ?",
                    lastGet ? tarvolen::core::JobTimestamp(clock.now() - std::chrono::seconds(10)) : "", b);
        if (!lastGet) db->execute("UPDATE tbl_Bets SET LastGet = NULL WHERE ID = ?", b);
        return b;
    };
    const int64_t lost = claimed("sent");
    const std::string lostId = sim->placeOrder(marketId, sel2, "BACK", 2, 900, ref(lost));
    const int64_t pending = claimed("sent");
    const int64_t neverSent = claimed(nullptr);
    // A new bet nothing sends any more (its job ended for a lost session long ago).
    const int64_t abandoned = bet({.size = 5, .price = 900});
    db->execute("UPDATE tbl_Bets SET Data = '2020-01-01 10:00:00.000' WHERE ID = ?", abandoned);
    // Orders that are not ours: another reference, a reference naming a bet of ours with
    // another creation stamp, none at all.
    const std::string foreign[] = {
        sim->placeOrder(marketId, sel1, "BACK", 2, 900, "other-app-17"),
        sim->placeOrder(marketId, sel1, "BACK", 2, 900, "tv" + std::to_string(held) + "-1999"),
        sim->placeOrder(marketId, sel2, "LAY", 2, 1.01, "")};

    EXPECT_EQ(sweep(), "1 OK");
    // Adopted: the late one with its trade restored, the lost one.
    EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || Deleted || ' ' || PlaceError", late),
              lateId + " U 0 0");
    EXPECT_EQ(
        text("SELECT t.Status || ' ' || t.Deleted FROM tbl_Trades t JOIN tbl_Bets b ON b.ID_Trade = t.ID "
             "WHERE b.ID = ?",
             late),
        "O 0");
    EXPECT_TRUE(
        has(tradeNote(late), "Process listCurrentOrders Trade restored: its bet lives on the exchange.\r"));
    EXPECT_EQ(betText("BF_Bet_ID || ' ' || Status || ' ' || ReCheckRequired", lost), lostId + " U 0");
    EXPECT_EQ(logLines("WARNING: bet "), 2);
    // Undecided: looked up again while the exchange may still place it, else given up.
    EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", pending), "N 2");
    EXPECT_EQ(
        text("SELECT count(*) FROM tbl_SysRetrieve2 WHERE process = 'listCurrentOrders' AND parameters3 = ? "
             "AND completed = 0",
             pending),
        "1");
    for (int64_t b : {neverSent, abandoned}) {
        EXPECT_EQ(betText("Status || ' ' || Deleted || ' ' || PlaceError", b), "C 1 1") << b;
        EXPECT_TRUE(has(tradeNote(b), "Process placeOrders Deleted due no BF bet_id\r")) << b;
    }
    EXPECT_EQ(logLines("(NO BF BET ID)"), 3);  // the late one too, when it was given up
    // Not ours: reported once in the log and in the messages, left alone.
    for (const std::string& id : foreign) {
        EXPECT_EQ(logLines("WARNING: Order " + id + " "), 1) << id;
        EXPECT_EQ(
            text("SELECT count(*) FROM tbl_SysMessages WHERE Text LIKE '%' || ? || '%'", std::stoll(id)),
            "1");
        EXPECT_EQ(text("SELECT count(*) FROM tbl_Bets WHERE BF_Bet_ID = ?", std::stoll(id)), "0");
    }
    EXPECT_EQ(betText("Status", held), "U");

    // A second sweep changes nothing and reports nothing again.
    const auto before =
        db->queryText("SELECT group_concat(ID || Status || ifnull(BF_Bet_ID, '') || Deleted) FROM tbl_Bets");
    EXPECT_EQ(sweep(), "1 OK");
    EXPECT_EQ(
        db->queryText("SELECT group_concat(ID || Status || ifnull(BF_Bet_ID, '') || Deleted) FROM tbl_Bets"),
        before);
    EXPECT_EQ(logLines("WARNING: Order "), 3);
    EXPECT_EQ(text("SELECT count(*) FROM tbl_SysMessages WHERE ID > ?", 0), "3");
}

TEST_F(OrdersSweep, PagesThroughTheAccountsOrdersAndFailsWithoutDecidingOnAnUnreadablePage) {
    // Two orders of ours given up, beyond the first page of a thousand orders.
    for (int i = 0; i < 1000; ++i) sim->placeOrder(marketId, sel1, "LAY", 2, 1.01, "other");
    int64_t given[2];
    for (int64_t& b : given) {
        b = bet({.size = 2, .price = 900});
        db->execute("UPDATE tbl_Bets SET Status = 'C', Deleted = 1, PlaceError = 1 WHERE ID = ?", b);
        ASSERT_FALSE(sim->placeOrder(marketId, sel2, "BACK", 2, 900, ref(b)).empty());
    }
    sim->injectFailure({.rpcMethod = "listCurrentOrders", .truncate = true});
    EXPECT_EQ(sweep(), "0 ERROR unreadable answer");
    EXPECT_EQ(betText("Status", given[0]), "C");
    EXPECT_EQ(sweep(), "1 OK");
    for (int64_t b : given) EXPECT_EQ(betText("Status || ' ' || Deleted", b), "U 0") << b;
    int listings = 0;
    for (const auto& r : sim->requests()) listings += has(r.body, "\"fromRecord\":1000") ? 1 : 0;
    EXPECT_EQ(listings, 1);
}

}  // namespace
