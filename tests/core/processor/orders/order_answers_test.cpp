// The answers of cancelOrders, replaceOrders and updateOrders are read whole: an answer
// that is cut, is not JSON or lacks what the decision needs decides nothing. The bet keeps
// what the books held, is flagged for a recheck and the job fails as unreadable; a whole
// answer decides as it always did.

#include <algorithm>
#include <string>
#include <vector>

#include "core/base/utf8.h"
#include "orders_fixture.h"
#include "support/wait_until.h"

using namespace tarvolen::test;
using namespace std::string_literals;
namespace orders = tarvolen::core::processor::orders;

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool validUtf8(const std::string& text) {
    for (size_t at = 0; at < text.size(); at += tarvolen::core::DecodeUtf8(text, at).length)
        if (!tarvolen::core::DecodeUtf8(text, at).valid) return false;
    return true;
}

size_t characters(const std::string& text) {
    size_t n = 0;
    for (size_t at = 0; at < text.size(); at += tarvolen::core::DecodeUtf8(text, at).length) ++n;
    return n;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
}

class OrderAnswersTest : public OrdersTest {
  protected:
    int64_t placed(const BetSpec& spec) {
        const int64_t b = bet(spec);
        EXPECT_EQ(result(run("placeOrders", std::to_string(b))), "1 OK");
        return b;
    }
    // The answer the program received for job `job` (the response log is on).
    std::string answerOf(int64_t job) {
        return text("SELECT Response FROM tbl_SysRetrieve2 WHERE ID = ?", job);
    }
    // What the books hold of a bet and its trade.
    std::string books(int64_t b) {
        return betText(
                   "Status || ' ' || ifnull(Size, 'null') || ' ' || ifnull(Price, 'null') || ' ' || "
                   "RequiredSize || ' ' || RequiredPrice || ' ' || ifnull(Deleted, 0) || ' ' || "
                   "BF_Bet_ID || ' ' || upper(Persistence) || ' ' || ifnull(ID_Scommessa_torun, 'none')",
                   b) +
               " | " +
               text(
                   "SELECT t.Status || ' ' || ifnull(t.Deleted, 0) FROM tbl_Trades t "
                   "JOIN tbl_Bets b ON b.ID_Trade = t.ID WHERE b.ID = ?",
                   b) +
               " | bets " + std::to_string(db->queryInt("SELECT count(*) FROM tbl_Bets").value_or(-1));
    }

    // An answer with NULs, a control byte and a stray byte between readable parts.
    inline static const std::string kWithNuls = "{\"id\":1,\0\0\xff\0\"result\":\x01[]} end"s;

    // The spoiled answers of a real one: cut after every byte, garbage, an HTML page, and
    // the extra ones given.
    static std::vector<std::pair<std::string, std::string>> spoiled(const std::string& whole,
                                                                    std::vector<std::string> extra) {
        std::vector<std::pair<std::string, std::string>> out;
        for (size_t n = 1; n < whole.size(); ++n)
            out.emplace_back("cut at " + std::to_string(n), whole.substr(0, n));
        out.emplace_back("garbage", "\x1f\x8b\x08 \xff\xfe garbage \xc3(");
        out.emplace_back("NULs", kWithNuls);
        out.emplace_back("HTML page",
                         "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad "
                         "Gateway</h1></body></html>");
        out.emplace_back("error that is no JSON-RPC error", R"({"error":"injected failure"})");
        for (auto& e : extra) out.emplace_back(e, e);
        return out;
    }

    // Runs `process` for bet `b` once per spoiled answer (the exchange does nothing): each
    // leaves the books as they were, flags the bet and fails as unreadable.
    void expectNothingDecided(const std::string& process, int64_t b, const std::string& p2,
                              const std::vector<std::pair<std::string, std::string>>& answers) {
        const std::string before = books(b);
        for (const auto& [name, answer] : answers) {
            db->execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ?", b);
            sim->injectFailure({.rpcMethod = process, .answerBody = answer});
            const int64_t job = run(process, std::to_string(b), p2);
            ASSERT_EQ(result(job), "0 ERROR unreadable answer") << process << ": " << name;
            ASSERT_EQ(books(b), before) << process << ": " << name;
            ASSERT_EQ(betText("ReCheckRequired", b), "1") << process << ": " << name;
        }
        // The trade's note and the job rows stay readable text whatever came back.
        const std::string note = tradeNote(b);
        EXPECT_TRUE(validUtf8(note));
        EXPECT_TRUE(has(note, "\\x1F\\x8B\\x08 \\xFF\\xFE garbage \\xC3(")) << note;
        EXPECT_TRUE(has(note, R"({"id":1,\x00\x00\xFF\x00"result":\x01[]} end)")) << note;
        // SQLite reads the note whole, as the text that was written: no NUL ends it early and no
        // control byte but the line breaks is in it.
        EXPECT_EQ(text("SELECT length(t.note) || ' ' || length(CAST(t.note AS BLOB)) FROM tbl_Trades t JOIN "
                       "tbl_Bets b ON b.ID_Trade = t.ID WHERE b.ID = ?",
                       b),
                  std::to_string(characters(note)) + " " + std::to_string(note.size()));
        EXPECT_TRUE(std::none_of(note.begin(), note.end(), [](unsigned char c) {
            return (c < 0x20 && c != '\r' && c != '\n' && c != '\t') || c == 0x7F;
        })) << note;
        EXPECT_TRUE(has(note, "Outcome unknown (ERROR unreadable answer)")) << note;
        const std::string rows = db->queryText(
                                       "SELECT group_concat(ifnull(Response, '') || ifnull(note, '') || "
                                       "ifnull(result_txt, ''), '') FROM tbl_SysRetrieve2")
                                     .value_or("");
        EXPECT_TRUE(has(rows, "\\xFF\\xFE garbage \\xC3(")) << process;
        EXPECT_TRUE(validUtf8(rows));
    }
};

// A resting bet is cancelled while the answer is cut in half on its way back: the bet stays
// unmatched on the books (never "matched" on a SUCCESS near the start of the text), flagged
// for a recheck, and the job fails; the exchange holds the order cancelled.
TEST_F(OrderAnswersTest, ACancelWhoseAnswerIsCutLeavesTheBetUnmatchedAndFlagged) {
    cfgNum("response_log", 1);
    const int64_t b = placed({.size = 2, .price = 20});
    const std::string before = books(b);
    sim->injectFailure({.rpcMethod = "cancelOrders", .truncate = true, .process = true});
    const int64_t job = run("cancelOrders", std::to_string(b));
    EXPECT_EQ(result(job), "0 ERROR unreadable answer");
    EXPECT_TRUE(has(answerOf(job), R"("status":"SUCCESS")")) << answerOf(job);
    EXPECT_EQ(books(b), before);
    EXPECT_EQ(betText("Status || ' ' || ReCheckRequired", b), "U 1");
    EXPECT_FALSE(has(tradeNote(b), "size_deleted")) << tradeNote(b);
    EXPECT_EQ(exchangeOrders().size(), 0u);
    const auto cleared = SimBettingCall(
        sim, "listClearedOrders",
        R"({"betStatus":"CANCELLED","betIds":[")" + betText("BF_Bet_ID", b) + R"("]})")["clearedOrders"];
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0]["sizeCancelled"].get<double>(), 2.0);
}

TEST_F(OrderAnswersTest, ASpoiledCancelAnswerDecidesNothingAndAWholeOneDecides) {
    cfgNum("response_log", 1);
    // A whole answer: the bet is cancelled, as always.
    const int64_t first = placed({.size = 5, .price = 900});
    const int64_t whole = run("cancelOrders", std::to_string(first));
    ASSERT_EQ(result(whole), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted", first), "C 1");
    std::string answer = answerOf(whole);
    ASSERT_TRUE(has(answer, R"("sizeCancelled":5.0)")) << answer;

    // The same answer for a second bet, spoiled; also a waiting bet that must not be released.
    const int64_t b = placed({.size = 5, .price = 900, .horse = 2});
    const int64_t w = bet({.size = 6,
                           .price = 900,
                           .horse = 2,
                           .trade = db->queryInt("SELECT ID_Trade FROM tbl_Bets WHERE ID = ?", b).value(),
                           .status = ""});
    db->execute("UPDATE tbl_Bets SET ID_Scommessa_torun = ? WHERE ID = ?", w, b);
    replaceAll(answer, betText("BF_Bet_ID", first), betText("BF_Bet_ID", b));
    std::string otherBet = answer, sizeAsText = answer, noSize = answer;
    replaceAll(otherBet, betText("BF_Bet_ID", b), "1");
    replaceAll(sizeAsText, R"("sizeCancelled":5.0)", R"("sizeCancelled":"5.0")");
    replaceAll(noSize, R"("sizeCancelled":5.0,)", "");
    expectNothingDecided(
        "cancelOrders", b, "",
        spoiled(
            answer,
            {R"({"jsonrpc":"2.0","result":{"status":"SUCCESS"},"id":1})",
             R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","instructionReports":[]},"id":1})",
             R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","instructionReports":[{"status":"FAILURE","sizeCancelled":5.0}]},"id":1})",
             R"({"jsonrpc":"2.0","result":{"instructionReports":[{"status":"SUCCESS","sizeCancelled":5.0}]},"id":1})",
             otherBet, sizeAsText, noSize}));
    EXPECT_EQ(betText("Status || ' ' || ifnull(Deleted, 0)", w), " 0");
    EXPECT_EQ(openJobs("placeOrders"), 0);
    // The exchange still holds the bet as the books do.
    EXPECT_EQ(exchangeOrders().size(), 1u);
    // Then, once a read has recorded the bet (it clears the flag), the whole answer decides.
    db->execute("UPDATE tbl_Bets SET ReCheckRequired = 0 WHERE ID = ?", b);
    sim->injectFailure({.rpcMethod = "cancelOrders", .answerBody = answer, .process = true});
    EXPECT_EQ(result(run("cancelOrders", std::to_string(b))), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || Deleted", b), "C 1");
    EXPECT_EQ(exchangeOrders().size(), 0u);
}

TEST_F(OrderAnswersTest, ASpoiledMoveAnswerDecidesNothingAndAWholeOneDecides) {
    cfgNum("response_log", 1);
    const int64_t first = placed({.size = 5, .price = 900});
    const std::string oldId = betText("BF_Bet_ID", first);
    db->execute("UPDATE tbl_Bets SET UpdateSize = 5, UpdatePrice = 800 WHERE ID = ?", first);
    const int64_t whole = run("replaceOrders", std::to_string(first));
    ASSERT_EQ(result(whole), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || RequiredPrice || ' ' || ifnull(Deleted, 0)", first), "U 800.0 0");
    EXPECT_NE(betText("BF_Bet_ID", first), oldId);
    std::string answer = answerOf(whole);
    ASSERT_TRUE(has(answer, "placeInstructionReport")) << answer;

    const int64_t b = placed({.size = 5, .price = 900, .horse = 2});
    db->execute("UPDATE tbl_Bets SET UpdateSize = 5, UpdatePrice = 800 WHERE ID = ?", b);
    replaceAll(answer, oldId, betText("BF_Bet_ID", b));
    std::string noNewId = answer, noCancelled = answer;
    replaceAll(noNewId, R"("betId":")" + betText("BF_Bet_ID", first) + "\"", R"("betId":"")");
    replaceAll(noCancelled, R"("sizeCancelled":5.0,)", "");
    expectNothingDecided(
        "replaceOrders", b, "",
        spoiled(
            answer,
            {R"({"jsonrpc":"2.0","result":{"status":"SUCCESS"},"id":1})",
             R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","instructionReports":[{"status":"SUCCESS"}]},"id":1})",
             noNewId, noCancelled}));
    EXPECT_EQ(betText("RequiredPrice || ' ' || UpdatePrice", b), "900.0 800.0");
    const auto orders = exchangeOrders();
    ASSERT_EQ(orders.size(), 2u);
    for (const auto& o : orders) {
        if (o["betId"] == betText("BF_Bet_ID", b)) {
            EXPECT_EQ(o["priceSize"]["price"].get<double>(), 900.0);
        }
    }
}

TEST_F(OrderAnswersTest, ASpoiledPersistenceAnswerDecidesNothingAndAWholeOneDecides) {
    cfgNum("response_log", 1);
    const int64_t first = placed({.size = 5, .price = 900});
    const int64_t whole = run("updateOrders", std::to_string(first), "PERSIST");
    ASSERT_EQ(result(whole), "1 OK");
    EXPECT_EQ(betText("Persistence", first), "PERSIST");
    std::string answer = answerOf(whole);

    const int64_t b = placed({.size = 5, .price = 900, .horse = 2});
    replaceAll(answer, betText("BF_Bet_ID", first), betText("BF_Bet_ID", b));
    expectNothingDecided(
        "updateOrders", b, "PERSIST",
        spoiled(answer,
                {R"({"jsonrpc":"2.0","result":{"status":"SUCCESS"},"id":1})",
                 R"({"jsonrpc":"2.0","result":{"status":"SUCCESS","instructionReports":[{}]},"id":1})"}));
    EXPECT_EQ(betText("Persistence", b), "LAPSE");
}

// Placement went by the same rule already: only a readable answer decides. A real answer
// placing the bet and one refusing it, cut anywhere, neither place nor cancel the bet: it
// stays claimed and undecided, for the look-ups by its reference.
TEST_F(OrderAnswersTest, ACutPlacementAnswerNeitherPlacesNorRefusesTheBet) {
    cfgNum("response_log", 1);
    const int64_t ok = bet({.size = 5, .price = 900});
    const int64_t okJob = run("placeOrders", std::to_string(ok));
    ASSERT_EQ(result(okJob), "1 OK");
    const int64_t refused = bet({.size = 5, .price = 900.5});
    const int64_t refusedJob = run("placeOrders", std::to_string(refused));
    ASSERT_EQ(result(refusedJob), "0 BET_ACTION_ERROR");
    EXPECT_EQ(betText("Status || ' ' || Deleted", refused), "C 1");
    for (const int64_t job : {okJob, refusedJob}) {
        const std::string whole = answerOf(job);
        for (size_t n = 1; n < whole.size(); n += 3) {
            const int64_t b = bet({.size = 5, .price = 900, .horse = 2});
            sim->injectFailure({.rpcMethod = "placeOrders", .answerBody = whole.substr(0, n)});
            ASSERT_EQ(result(run("placeOrders", std::to_string(b))), "0 ERROR unreadable answer") << n;
            ASSERT_EQ(betText("Status || ' ' || ifnull(Deleted, 0) || ' ' || ReCheckRequired || ' ' || "
                              "ifnull(BF_Bet_ID, 'none')",
                              b),
                      "N 0 2 none")
                << whole.substr(0, n);
        }
    }
}

// A huge answer goes into the trade's note cut to its first kNoteAnswerBytes, with a mark where it
// was cut; the note's other lines are written as always and the answer is handled as always.
class HugeAnswers : public OrderAnswersTest {
  protected:
    void SetUp() override {
        OrderAnswersTest::SetUp();
        // Sending, reading and logging 30 MB takes a second on a quiet machine and twenty beside a
        // load of 60: the call's time-outs here only guard against a hang.
        cfgNum("request_timeout", 5 * kHangGuardMs);
        cfgNum("response_timeout", 5 * kHangGuardMs);
    }

    const std::string pad = std::string(30 * 1024 * 1024, 'x');
    // The trade's note of bet `b` after answer `answer`: every line short, the answer's start and
    // the mark there, and `after`, a line the answer's handling writes.
    void expectCut(int64_t b, const std::string& answer, const std::string& after, const std::string& name) {
        const std::string note = tradeNote(b);
        size_t longest = 0;
        for (size_t from = 0; from < note.size();) {
            const size_t to = std::min(note.find('\r', from), note.size());
            longest = std::max(longest, to - from);
            from = to + 1;
        }
        EXPECT_LE(longest, orders::kNoteAnswerBytes + 200) << name;
        EXPECT_LT(note.size(), orders::kNoteAnswerBytes + 2000) << name;
        EXPECT_TRUE(has(note, answer.substr(0, 200))) << name;
        EXPECT_TRUE(has(note, "... (" + std::to_string(answer.size()) + " bytes in all)")) << name;
        EXPECT_TRUE(has(note, after))
            << name << ": " << note.substr(note.size() - std::min<size_t>(note.size(), 600));
    }
};

TEST_F(HugeAnswers, ARefusedOrUnreadableAnswerOfAnOrderCall) {
    const std::string refused =
        R"({"jsonrpc":"2.0","result":{"status":"FAILURE","errorCode":"BET_ACTION_ERROR",)"
        R"("instructionReports":[{"status":"FAILURE","errorCode":"INVALID_ODDS"}],"pad":")" +
        pad + R"("},"id":1})";
    const std::string html = "<html>" + pad;
    struct Case {
        const char* process;
        const std::string& answer;
        const char* result;
        const char* after;
    } cases[] = {
        {"placeOrders", refused, "0 BET_ACTION_ERROR", "Process placeOrders"},
        {"placeOrders", html, "0 ERROR unreadable answer", "Outcome unknown (ERROR unreadable answer)"},
        {"cancelOrders", refused, "0 FAILURE", "Process cancelOrders"},
        {"cancelOrders", html, "0 ERROR unreadable answer", "Outcome unknown (ERROR unreadable answer)"},
        {"replaceOrders", refused, "0 INVALID_ODDS", "Process replaceOrders"},
    };
    int horse = 0;
    for (const Case& c : cases) {
        const std::string name = std::string(c.process) + " " + c.answer.substr(0, 20);
        const BetSpec spec{.size = 5, .price = 900, .horse = 1 + horse++ % 2};
        const int64_t b = std::string(c.process) == "placeOrders" ? bet(spec) : placed(spec);
        db->execute("UPDATE tbl_Bets SET UpdateSize = 5, UpdatePrice = 800 WHERE ID = ?", b);
        sim->injectFailure({.rpcMethod = c.process, .answerBody = c.answer});
        EXPECT_EQ(result(run(c.process, std::to_string(b))), c.result) << name;
        expectCut(b, c.answer, c.after, name);
    }
}

TEST_F(HugeAnswers, ASettledOrderReadFromAHugeClearedOrdersAnswer) {
    const int64_t b = placed({.size = 5, .price = 3});  // matched at 3.00 on the winner
    ASSERT_TRUE(sim->settleMarket(marketId, {sel1}));
    db->execute("UPDATE tbl_Races SET MarketStatus = 'CLOSED' WHERE ID = 1");
    const std::string answer = R"({"jsonrpc":"2.0","result":{"clearedOrders":[{"betId":")" +
                               betText("BF_Bet_ID", b) + R"(","marketId":")" + marketId +
                               R"(","selectionId":)" + std::to_string(sel1) +
                               R"(,"side":"BACK","priceMatched":3.0,"sizeSettled":5.0,"profit":10.0}],)"
                               R"("moreAvailable":false,"pad":")" +
                               pad + R"("},"id":1})";
    sim->injectFailure({.rpcMethod = "listClearedOrders", .answerBody = answer});
    EXPECT_EQ(result(run("listClearedOrders", std::to_string(b), "", "SETTLED")), "1 OK");
    EXPECT_EQ(betText("Status || ' ' || ProfitLoss", b), "S 10.0");
    expectCut(b, answer, "Process listClearedOrders confirmed_status=S", "listClearedOrders");
}

}  // namespace
