// The price ladder window and the Masaniello calculator.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/records/frm_ladder.h"
#include "app/records/frm_masaniello.h"
#include "records_window_fixture.h"

namespace tarvolen::test {
namespace {

using app::records::frm_Ladder;
using app::records::frm_Masaniello;

// Registers the windows and adds two runners to race 1: horse 7 with price 3.5 and 12345 matched,
// and horse 8 with both values NULL.
class LadderWindow : public RecordsWindowTest {
  protected:
    void SetUp() override {
        RecordsWindowTest::SetUp();
        app::RegisterWindows(context);
        db->exec(
            "INSERT INTO tbl_Horses (ID, SelectionID, Nome) VALUES (7, '70', 'Red Rum'), (8, '80', 'Arkle');"
            "INSERT INTO tbl_Races_Horses (ID_Race, ID_Horse, QuotaBF, Total_Amount_Matched) VALUES "
            "(1, 7, 3.5, 12345), (1, 8, NULL, NULL)");
    }
    void TearDown() override {
        // Deletes every open ladder so that no window outlives the fixture's database.
        for (QWidget* w : registry.openInstances("frm_Ladder")) delete w;
    }
    frm_Ladder& open(int64_t horse) {
        app::gui::OpenArgs args;
        args.raceId = 1;
        args.horseId = horse;
        // Opening again with another horse returns the same window, which the first test checks by
        // address.
        return *static_cast<frm_Ladder*>(registry.open("frm_Ladder", args));
    }
    // Rows are keyed by the price as a two-decimal string such as "3.50", and columns by their
    // header text. The result is the shown text.
    QString text(frm_Ladder& w, const QString& price, const char* column) {
        auto* m = w.LV(1)->gridModel();
        return m->data(m->index(m->rowIndex(price), m->columnIndex(column)), Qt::DisplayRole).toString();
    }
};

// The ladder has 350 rows, from 1000 at row 0 down to 1.01 at row 349, in descending order, so
// 19.50 sits right below 20.00. Keys keep two decimals, but whole prices are shown without them:
// key "20.00" displays "20".
TEST_F(LadderWindow, EveryPriceWithTheRunnersLevels) {
    frm_Ladder& w = open(8);
    auto* m = w.LV(1)->gridModel();
    ASSERT_EQ(m->rowCount(), 350);
    const int price = m->columnIndex("Price");
    EXPECT_EQ(m->data(m->index(0, price), Qt::DisplayRole), "1000");
    EXPECT_EQ(m->data(m->index(349, price), Qt::DisplayRole), "1.01");
    EXPECT_EQ(m->rowIndex("19.50"), m->rowIndex("20.00") + 1);
    EXPECT_EQ(text(w, "20.00", "Price"), "20");
    EXPECT_EQ(text(w, "19.50", "Price"), "19.50");
    // Runner 8 has no book, so its level cells are blank. Its title is the upper-cased name, two
    // spaces, a matched total of 0 and the currency symbol.
    for (const char* c : {"Back", "Lay", "Matched"}) EXPECT_EQ(text(w, "3.50", c), "") << c;
    EXPECT_EQ(w.windowTitle(), "ARKLE  0\xE2\x82\xAC");

    // Another runner in the open window: its levels in the same rows, at once.
    db->exec(
        "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Back_Amount_Available, Lay_Amount_Available, "
        "Total_Amount_Matched) VALUES (1, 7, 3.5, 120, 80, 1500), (1, 7, 3.45, 30, 0, 0)");
    // Reopening on horse 7 reuses the window; its title now shows 12,345 with a thousands
    // separator.
    EXPECT_EQ(&open(7), &w);
    EXPECT_EQ(w.windowTitle(), "RED RUM  12,345\xE2\x82\xAC");
    EXPECT_EQ(text(w, "3.50", "Back"), "120");
    EXPECT_EQ(text(w, "3.50", "Lay"), "80");
    EXPECT_EQ(text(w, "3.50", "Matched"), "1,500\xE2\x82\xAC");
    EXPECT_EQ(text(w, "3.45", "Back"), "30");
    // A zero lay amount is shown as an empty cell rather than 0.
    EXPECT_EQ(text(w, "3.45", "Lay"), "");
    EXPECT_EQ(m->rowCount(), 350);

    // A header click does not sort.
    QHeaderView* header = w.LV(1)->horizontalHeader();
    // Clicks five pixels inside header section 1; afterwards the first and last rows must still be
    // 1000 and 1.01.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    EXPECT_EQ(m->data(m->index(0, price), Qt::DisplayRole), "1000");
    EXPECT_EQ(m->rowKey(349), "1.01");
}

// The flag stays 0 while the window places the market itself. A scroll by the user sets it to 1,
// and a later refresh then leaves the view where it is.
TEST_F(LadderWindow, ScrollingKeepsTheUsersViewUntilReloaded) {
    db->exec(
        "INSERT INTO tbl_BFPrices (ID_Race, ID_Horse, Price, Lay_Amount_Available) VALUES (1, 7, 3.5, 80)");
    frm_Ladder& w = open(7);
    w.resize(300, 400);
    w.show();
    w.RefreshData(1);
    EXPECT_EQ(w.SkipEnsureVisibility, 0);
    // The market is in view: ten rows above the lowest price that offers money to lay.
    const int anchor = w.LV(1)->gridModel()->rowIndex("3.50") - 10;
    EXPECT_EQ(w.LV(1)->rowAt(0), anchor);
    w.LV(1)->scrollToTop();
    EXPECT_EQ(w.SkipEnsureVisibility, 1);
    w.RefreshData(1);
    EXPECT_EQ(w.LV(1)->rowAt(0), 0);
    w.fontChosen(false, 3);  // a font change reloads fully and brings the market back
    EXPECT_EQ(w.SkipEnsureVisibility, 0);
    EXPECT_EQ(w.reload_all, 0);
}

// Opens the calculator through the registry in SetUp and deletes it in TearDown.
class Masaniello : public RecordsWindowTest {
  protected:
    void SetUp() override {
        RecordsWindowTest::SetUp();
        app::RegisterWindows(context);
        w = static_cast<frm_Masaniello*>(registry.open("frm_Masaniello"));
    }
    void TearDown() override { delete w; }
    // Selects the entry with that text and then, when a handler is given, calls it so the events
    // and wins rules are applied.
    void choose(QComboBox* list, const QString& text, void (frm_Masaniello::*rule)() = nullptr) {
        list->setCurrentIndex(list->findText(text));
        if (rule) (w->*rule)();
    }
    // Reads only the checkboxes visible within the window, as '1' or '0'. The default "00011111"
    // is 8 events with the last 5 ticked.
    QString ticks() {
        QString s;
        for (int i = 0; i < frm_Masaniello::kMaxEvents; ++i)
            if (w->chkResult(i)->isVisibleTo(w)) s += w->chkResult(i)->isChecked() ? '1' : '0';
        return s;
    }
    void outcomes(const QString& pattern) {
        // Sets only the first pattern.size() boxes; the others keep their state.
        for (int i = 0; i < pattern.size(); ++i) w->chkResult(i)->setChecked(pattern[i] == '1');
    }
    // Each row as "size|result|net|capital".
    QStringList plan() {
        auto* m = w->iGrid1()->gridModel();
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r) {
            QStringList cells;
            for (const char* c : {"Size", "Result", "Net Win", "Capital"})
                cells << m->data(m->index(r, m->columnIndex(c)), Qt::DisplayRole).toString();
            out << cells.join('|');
        }
        return out;
    }
    void plan(const char* side, const char* price, const char* events, const char* wins,
              const QString& capital, const QString& pattern) {
        // Side and price come first, then events before wins, since the events choice limits the
        // wins list (3 events leaves 3 wins).
        choose(w->lstBidType(), side);
        choose(w->lstPrices(), price);
        choose(w->lstEvents(), events, &frm_Masaniello::lstEvents_Click);
        choose(w->lstWins(), wins, &frm_Masaniello::lstWins_Click);
        w->Text1()->setText(capital);
        outcomes(pattern);
        w->Command1_Click();
    }
    frm_Masaniello* w = nullptr;
};

TEST_F(Masaniello, DefaultsAndTheEventsAndWinsRules) {
    EXPECT_EQ(w->windowTitle(), "Masaniello Calculator");
    EXPECT_EQ(w->lstBidType()->currentText(), "Back");
    EXPECT_EQ(w->lstPrices()->currentText(), "4");
    EXPECT_EQ(w->lstPrices()->count(), 350);
    EXPECT_EQ(w->lstEvents()->currentText(), "8");
    EXPECT_EQ(w->lstWins()->currentText(), "5");
    EXPECT_EQ(w->Text1()->text(), "1");
    EXPECT_EQ(ticks(), "00011111");
    EXPECT_EQ(w->Label7()->text(), "");

    // Choosing 3 events cuts the wins to 3 and ticks all three boxes. Going back to 8 events keeps
    // wins at 2 and ticks the last two boxes, and box 8 stays unchecked.
    choose(w->lstEvents(), "3", &frm_Masaniello::lstEvents_Click);
    EXPECT_EQ(w->lstWins()->currentText(), "3");
    EXPECT_EQ(w->lstWins()->count(), 3);
    EXPECT_EQ(ticks(), "111");
    choose(w->lstWins(), "2", &frm_Masaniello::lstWins_Click);
    choose(w->lstEvents(), "8", &frm_Masaniello::lstEvents_Click);
    EXPECT_EQ(w->lstWins()->currentText(), "2");
    EXPECT_EQ(ticks(), "00000011");
    EXPECT_FALSE(w->chkResult(8)->isChecked());

    // A tick count other than the wins: a warning and nothing computed.
    choose(w->lstEvents(), "3", &frm_Masaniello::lstEvents_Click);
    // One tick against 2 wins brings the warning, and no plan rows are made.
    outcomes("100");
    w->Command1_Click();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "Please select 2 winning outcomes");
    EXPECT_EQ(w->iGrid1()->gridModel()->rowCount(), 0);
}

TEST_F(Masaniello, PlansAndTotals) {
    // Back at 3, 2 events, 1 win, capital 100: stake x must make a first win (100+2x) equal a loss
    // then a win ((100−x)·3), so x=40. A win gives 180, the second row stakes 0, and the ROI is
    // 80/100.
    plan("Back", "3", "2", "1", "100", "10");
    EXPECT_EQ(plan(), (QStringList{"40.00|Won|80.00|180.00", "0.00|-|0.00|180.00"}));
    EXPECT_EQ(w->Label7()->text(), " Total Net P&L=80.00   R.O.I.=80.00%");
    auto* m = w->iGrid1()->gridModel();
    EXPECT_EQ(m->data(m->index(0, m->columnIndex("Net Win")), Qt::ForegroundRole).value<QColor>(),
              QColor(0, 128, 0));
    EXPECT_EQ(m->data(m->index(1, m->columnIndex("Net Win")), Qt::ForegroundRole).value<QColor>(),
              QColor(150, 150, 150));
    EXPECT_EQ(m->data(m->index(0, m->columnIndex("Bid Type")), Qt::DisplayRole), "Back");

    // Losing first leaves 60, which is all staked at 3 and brings back the same 180.
    plan("Back", "3", "2", "1", "100", "01");
    EXPECT_EQ(plan(), (QStringList{"40.00|Lost|-40.00|60.00", "60.00|Won|120.00|180.00"}));
    // Laying at 3 risks twice the stake: 100+s = 1.5·(100−2s) gives s=12.50, so a win leaves
    // 112.50.
    plan("Lay", "3", "2", "1", "100", "10");
    EXPECT_EQ(plan(), (QStringList{"12.50|Won|12.50|112.50", "0.00|-|0.00|112.50"}));
    plan("Back", "2", "3", "2", "100", "101");
    EXPECT_EQ(plan()[0].section('|', 0, 0), "50.00");
    // After a first win at 2 the second stake shows 49.99 rather than 50.00, so the cent rounding
    // is checked too.
    EXPECT_EQ(plan()[1].section('|', 0, 0), "49.99");

    // Twenty events at once.
    plan("Back", "2", "20", "10", "1000", "10101010101010101010");
    EXPECT_EQ(m->rowCount(), 20);
    EXPECT_TRUE(w->Label7()->text().startsWith(" Total Net P&L="));
    EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(Masaniello, CapitalsRefused) {
    plan("Back", "3", "2", "1", "100", "10");
    const QString totals = w->Label7()->text();
    // Each refused text is tried on its own: thousands separator, zero, negative, non-numeric and
    // empty. Each gives one warning and leaves the previous plan's totals shown.
    for (const char* refused : {"1,000", "0", "-5", "abc", ""}) {
        prompts.messages.clear();
        w->Text1()->setText(refused);
        w->Command1_Click();
        ASSERT_EQ(prompts.messages.size(), 1u) << refused;
        EXPECT_EQ(prompts.messages[0].icon, app::gui::Prompts::Icon::Warning);
        EXPECT_EQ(w->Label7()->text(), totals);  // the last plan stays
    }
    EXPECT_EQ(prompts.messages[0].text.left(10), "The capita");
    // Too many wins at a high price: the figures are refused, not shown wrong.
    prompts.messages.clear();
    // Five wins out of five at 1000 is expected to bring a critical message that mentions
    // overflow.
    plan("Back", "1000", "5", "5", "100", "11111");
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].icon, app::gui::Prompts::Icon::Critical);
    EXPECT_TRUE(prompts.messages[0].text.contains("overflow"));
}

}  // namespace
}  // namespace tarvolen::test
