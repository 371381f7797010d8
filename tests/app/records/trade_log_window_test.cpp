// The trade log window: the note one entry a line, an unknown trade, another trade for the open
// window, and the main window's "View Log".
#include <QPlainTextEdit>
#include <QTextBlock>

#include "app/records/frm_bets.h"
#include "trades_window_fixture.h"

namespace tarvolen::test {
namespace {

app::records::frm_Bets* openLog(app::gui::WindowRegistry& registry, int64_t tradeId) {
    app::gui::OpenArgs args;
    args.tradeId = tradeId;
    return dynamic_cast<app::records::frm_Bets*>(registry.open("frm_Bets", args));
}

QStringList lines(app::records::frm_Bets* w) {
    QStringList out;
    for (QTextBlock b = w->RTB()->document()->begin(); b.isValid(); b = b.next()) out << b.text();
    return out;
}

TEST_F(TradesWindowTest, TradeLogShowsTheNoteOneEntryALine) {
    db->execute("UPDATE tbl_Trades SET note = ? WHERE ID = ?",
                std::string("10:00:00:000 1 placed\r10:00:05:000 1 matched\r"), open);
    auto* w = openLog(registry, open);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), QString("Log of trade: %1").arg(open));
    EXPECT_EQ(lines(w), (QStringList{"10:00:00:000 1 placed", "10:00:05:000 1 matched", ""}));
    EXPECT_TRUE(w->isVisible());

    // Another trade for the same window; then one that is in neither table.
    db->execute("UPDATE tbl_Trades SET note = ? WHERE ID = ?", std::string("09:59:00:000 1 other\r"), closed);
    EXPECT_EQ(openLog(registry, closed), w);
    EXPECT_EQ(w->windowTitle(), QString("Log of trade: %1").arg(closed));
    EXPECT_EQ(lines(w).first(), "09:59:00:000 1 other");
    EXPECT_EQ(openLog(registry, 4242), w);
    EXPECT_EQ(w->RTB()->toPlainText(), "NO LONGER AVAILABLE");
    EXPECT_EQ(w->windowTitle(), "Log of trade: 4242");

    // The note is read when the window is given the trade, not afterwards.
    openLog(registry, open);
    db->execute("UPDATE tbl_Trades SET note = note || ? WHERE ID = ?", std::string("later\r"), open);
    QApplication::processEvents();
    EXPECT_EQ(lines(w).size(), 3);
    // A bet's note.
    const int64_t b = bet(open, "B", {{"Note", std::string("bet note\r")}});
    w->ShowText(b, 0);
    EXPECT_EQ(lines(w).first(), "bet note");
    w->ShowText(open, 7);  // no such kind: unchanged
    EXPECT_EQ(lines(w).first(), "bet note");
}

}  // namespace
}  // namespace tarvolen::test
