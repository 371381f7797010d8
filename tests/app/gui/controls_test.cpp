/*
 * Tests for a set of custom GUI controls: a check list box fed by an in-memory query runner, a
 * caption label, a month calendar, a date tile and a drop-down list. Each test drives one control
 * through its public calls, mouse clicks and timers, then checks visible state, counters and
 * emitted signals. Countries stands in for the database, so the SQL and parameters the list box
 * sends can be read back. Clock-dependent controls get fixed dates through their injectable today
 * and bound functions, so their results do not depend on when the test runs.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_calendar.h"
#include "app/gui/cr_label.h"
#include "app/gui/cr_list_box.h"
#include "app/gui/cr_simple_list_box.h"
#include "app/gui/grid.h"
#include "support/wait_until.h"

using namespace tarvolen::app::gui;
namespace gc = tarvolen::core::gui;

namespace {

// The countries list of the strategy editor, answered in memory: Selected follows the
// choice the list binds as ":selection".
struct Countries {
    // Each run of the query appends here in call order, so a test can check the latest SQL and
    // parameters with last().
    QStringList queries;
    QVector<QueryParameters> bound;
    QVector<QPair<QString, QString>> rows = {
        {"GB", "Great Britain"}, {"IE", "Ireland"}, {"FR", "France"}, {"AB", "Absurdistan"}};
    // The returned runner captures this, so a Countries must outlive any box it is given to.
    QueryRunner runner() {
        return [this](const QString& sql, const QueryParameters& parameters) {
            queries << sql;
            bound << parameters;
            // Selected is 1 when :selection is "All" or holds the code as a whole comma-separated
            // item: both sides are wrapped in commas, so "GB,IE" becomes ",GB,IE," and ",GB,"
            // matches while ",G," would not.
            QString sel;
            for (const auto& [name, value] : parameters)
                if (name == ":selection") sel = value;
            QueryRows r{{"Selected", "code", "Name"}, {}};
            for (const auto& [code, name] : rows)
                r.rows.push_back(
                    {(sel == "All" || ("," + sel + ",").contains("," + code + ",")) ? 1 : 0, code, name});
            return r;
        };
    }
};

// Counts every row whose column 0 is true, hidden rows included, so a search does not change the
// count.
int checkedRows(crListBox& box) {
    int n = 0;
    for (int r = 0; r < box.grid()->gridModel()->rowCount(); ++r)
        n += GridModel::isTrue(box.grid()->gridModel()->value(r, 0));
    return n;
}

}  // namespace

TEST(crListBox, SelectionAllCommaListsAndSearch) {
    Countries c;
    crListBox box;
    box.setQueryRunner(c.runner());
    QStringList events;
    QObject::connect(&box, &crListBox::Edit, [&] { events << "Edit"; });
    QObject::connect(&box, &crListBox::Saved, [&] { events << "Saved"; });
    QObject::connect(&box, &crListBox::Cropped, [&] { events << "Cropped"; });

    // No query: an empty list saves "".
    box.open();
    // With no SQL set, open loads nothing; close still fires Edit, Saved and Cropped in that order
    // and saves an empty selection.
    EXPECT_EQ(box.grid()->gridModel()->rowCount(), 0);
    box.close();
    EXPECT_EQ(box.Selection(), "");
    EXPECT_EQ(events, (QStringList{"Edit", "Saved", "Cropped"}));

    // The choice is bound beside the list's own values, never pasted into the query.
    box.setSql("select :selection from tbl_countries");
    box.setParameters({{":sport1", "Horse Racing"}});
    box.setSelection("O'Neill");
    box.RefreshGrid();
    EXPECT_EQ(c.queries.last(), "select :selection from tbl_countries");
    // The list's own parameters come first and :selection is appended last; the quote in O'Neill
    // travels as a bound value, untouched in the SQL text.
    EXPECT_EQ(c.bound.last(), (QueryParameters{{":sport1", "Horse Racing"}, {":selection", "O'Neill"}}));
    box.setParameters({});

    box.setSelection("GB,IE");
    box.open();
    // "GB,IE" checks two of the four rows, which is not every row, so "All" stays unchecked.
    EXPECT_EQ(checkedRows(box), 2);
    EXPECT_FALSE(box.allBox()->isChecked());

    // "All" checks every row and saves "All".
    events.clear();
    box.allBox()->setChecked(true);
    EXPECT_EQ(checkedRows(box), 4);
    EXPECT_EQ(box.Selection(), "All");
    EXPECT_EQ(box.boxTexts(), QStringList{" ALL "});

    // Unchecking one row of a fully checked list unchecks "All" but keeps the other rows;
    // the timer's save records the remaining keys.
    GridModel* m = box.grid()->gridModel();
    // rowIndex finds a row by its code key, so the test does not depend on row order.
    ASSERT_TRUE(m->setData(m->index(m->rowIndex("FR"), 0), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(box.allBox()->isChecked());
    EXPECT_EQ(checkedRows(box), 3);
    // The save runs on a timer, so the selection is polled until it matches or kHangGuardMs
    // passes.
    QTRY_COMPARE_WITH_TIMEOUT(box.Selection(), QString("GB,IE,AB"), tarvolen::test::kHangGuardMs);

    // Unchecking "All" by hand unchecks every row.
    box.allBox()->setChecked(true);
    box.allBox()->setChecked(false);
    EXPECT_EQ(checkedRows(box), 0);
    EXPECT_EQ(box.Selection(), "");

    // Search ignores case in code and name; hidden rows keep their checks.
    box.searchBox()->setText("ab");
    // "ab" matches the code AB regardless of case; GB has "ab" in neither code nor name, so it is
    // hidden.
    EXPECT_FALSE(box.grid()->isRowHidden(m->rowIndex("AB")));
    EXPECT_TRUE(box.grid()->isRowHidden(m->rowIndex("GB")));
    box.searchBox()->setText("");
    EXPECT_FALSE(box.grid()->isRowHidden(m->rowIndex("GB")));

    // Sorting the Selected column puts checked rows first.
    box.allBox()->setChecked(false);
    m->setData(m->index(m->rowIndex("AB"), 0), Qt::Checked, Qt::CheckStateRole);
    m->sort(0, Qt::AscendingOrder);
    EXPECT_EQ(m->rowKey(0), "AB");

    // A list with one row, checked, is "All" too.
    c.rows = {{"GB", "Great Britain"}};
    box.setSelection("GB");
    box.RefreshGrid();
    EXPECT_TRUE(box.allBox()->isChecked());
    EXPECT_EQ(box.Selection(), "All");

    // Boxes: quotes gone, upper case, the ones that do not fit left out.
    box.setSelection("'gb',ie");
    EXPECT_EQ(box.boxTexts(), (QStringList{" GB ", " IE "}));
    box.setSelection(
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA,BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB,cc");
    // The 47-character B item is left out, yet "cc" after it still shows, so an item that does not
    // fit is skipped, not a cut-off point.
    EXPECT_EQ(box.boxTexts(), (QStringList{" AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA ", " CC "}));
}

TEST(crLabel, PrintsOnlyWhatChanged) {
    crLabel label;
    // Colour -1 with an empty caption prints nothing, so the count stays 0.
    label.setLabel(-1, "");
    EXPECT_EQ(label.printCount(), 0);
    label.setLabel(0x808080, "Races");
    EXPECT_EQ(label.printCount(), 1);
    EXPECT_EQ(label.Caption, "Races");
    label.setLabel(0x808080, "Races");  // same colour and caption: nothing
    EXPECT_EQ(label.printCount(), 1);
    label.setLabel(0x0000FF, "");  // a new colour reprints the caption; an empty one never replaces it
    EXPECT_EQ(label.printCount(), 2);
    // The colour number keeps red in its lowest byte, so 0x0000FF shows as QColor(255, 0, 0).
    EXPECT_EQ(label.backColor(), QColor(255, 0, 0));
    EXPECT_EQ(label.printedText(), "Races");

    label.setFontSize(8);
    label.setLabel(-1, "A");
    EXPECT_EQ(label.captionPosition().y(), 30);
    label.setFontSize(9);
    label.setLabel(-1, "B");
    EXPECT_EQ(label.captionPosition().y(), 15);
    label.setFontSize(9.75);
    label.setAlignment("left");
    label.setLabel(-1, "A caption far wider than the label itself");
    // A left-aligned caption wider than the label starts at x 4 and y 0.
    EXPECT_EQ(label.captionPosition(), QPoint(4, 0));
    label.setWidth(3000);
    // A requested width of 3000 is capped at 200.
    EXPECT_EQ(label.width(), 200);

    QSignalSpy clicks(&label, &crLabel::Click);
    label.show();
    QTest::mouseClick(&label, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}

TEST(crCalendar, MonthsSelectionAndButtons) {
    crCalendar cal;
    // today is injected, so the calendar does not depend on the real date.
    cal.today = [] { return gc::Date{2024, 4, 10}; };
    cal.ShowCalendar("2025-01-15", "2025-01-15");
    EXPECT_EQ(cal.monthLabel(), "JAN");
    EXPECT_EQ(cal.yearLabel(), "2025");
    EXPECT_EQ(cal.monthButton(0)->text(), "<- DEC");
    // The grid starts on Monday 2024-12-30, so 15 January is index 16: two December days, then 1
    // to 15 January at indexes 2 to 16.
    EXPECT_EQ(cal.dayButton(0)->property("tag").toString(), "2024-12-30");
    EXPECT_EQ(cal.dayButton(16)->palette().color(QPalette::Button), QColor(255, 184, 0));  // 15 January
    EXPECT_EQ(cal.dayButton(0)->palette().color(QPalette::Button), QColor(215, 215, 215));

    // A December day of the first row turns the calendar to December 2024.
    QTest::mouseClick(cal.dayButton(0), Qt::LeftButton);
    // Clicking a day from another month selects it and turns the calendar to that month.
    EXPECT_EQ(cal.dateSelected, "2024-12-30");
    EXPECT_EQ(cal.monthLabel(), "DEC");
    EXPECT_EQ(cal.yearLabel(), "2024");
    QTest::mouseClick(cal.monthButton(1), Qt::LeftButton);
    EXPECT_EQ(cal.monthLabel(), "JAN");
    // Moving forward with monthButton(1) changes only the shown month, not the selection.
    EXPECT_EQ(cal.dateSelected, "2024-12-30");

    QSignalSpy clicks(&cal, &crCalendar::btnClick);
    QTest::mouseClick(cal.saveButton(1), Qt::LeftButton);
    ASSERT_EQ(clicks.count(), 1);
    // btnClick carries the index of the save button clicked.
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);
    EXPECT_THROW(cal.ShowCalendar("not a date", ""), std::invalid_argument);
}

TEST(crCal2, TilesAndSelection) {
    crCal2 tile;
    tile.today = [] { return gc::Date{2024, 5, 15}; };
    // The old and next bounds are injected, so the tile can classify dates against fixed limits.
    tile.oldUpperDate = [] { return std::string("2024-05-13"); };
    tile.nextLowerDate = [] { return std::string("2024-05-20"); };
    tile.setDate(QDateTime(QDate(2024, 5, 14), QTime(0, 0)), "5 markets");
    EXPECT_EQ(tile.firstLine(), "Tue");
    EXPECT_EQ(tile.secondLine(), "14");
    EXPECT_EQ(tile.calDateLower, "2024-05-14 00:00:00");
    EXPECT_EQ(tile.lineColour(), QColor(176, 190, 197));
    tile.setDate(QDateTime(QDate(2001, 1, 1), QTime(0, 0)), "");
    // 2001 is before the old upper bound 2024-05-13, so the tile shows "Old" and its range ends at
    // 23:59:59 on that day.
    EXPECT_EQ(tile.firstLine(), "Old");
    EXPECT_EQ(tile.calDateUpper, "2024-05-13 23:59:59");
    EXPECT_EQ(tile.toolTip(), "Old Evnt");

    tile.Selected(false);
    EXPECT_EQ(tile.backgroundLoads(), 0);
    tile.Selected(true);
    tile.Selected(true);
    // Selecting an already selected tile does not load its background again, and deselecting loads
    // none.
    EXPECT_EQ(tile.backgroundLoads(), 1);
    EXPECT_TRUE(tile.isSelected);
}

TEST(crSimpleListBox, ItemsIndexAndCaption) {
    crSimpleListBox list;
    list.resize(250, 22);
    // The list is shown at a set size so its rows have a screen position to click.
    list.show();
    list.AddItem("Win", 1);
    list.AddItem("Place", 2);
    list.AddItem("Each way", 3);
    // "Win" is already present, so the count stays 3 and data 9 is dropped.
    list.AddItem("Win", 9);  // a repeated text is not added
    EXPECT_EQ(list.ListCount(), 3);
    EXPECT_EQ(list.List(2), "Each way");
    EXPECT_EQ(list.ItemData(1), 2);

    list.setListIndex(2);
    EXPECT_EQ(list.ListIndex(), 2);
    EXPECT_EQ(list.caption(), "Each way");

    QSignalSpy clicks(&list, &crSimpleListBox::Click);
    list.clickCaption();
    EXPECT_TRUE(list.isListShown());
    // The click goes to the centre of row 0's cell in the grid's viewport.
    QTest::mouseClick(list.grid()->viewport(), Qt::LeftButton, {},
                      list.grid()->visualRect(list.grid()->gridModel()->index(0, 0)).center());
    EXPECT_EQ(list.ListIndex(), 0);
    EXPECT_EQ(list.caption(), "Win");
    EXPECT_FALSE(list.isListShown());  // a row click closes the list
    // Both the caption click and the row click emit Click.
    EXPECT_EQ(clicks.count(), 2);

    list.RemoveItem(0);
    EXPECT_EQ(list.caption(), "");
    // Removing item 0 clears the caption, and the index stays at 0.
    EXPECT_EQ(list.ListIndex(), 0);
    list.setListIndex(1);
    list.Clear();
    EXPECT_EQ(list.caption(), "");
    // Clear empties the caption but keeps ListIndex at 1.
    EXPECT_EQ(list.ListIndex(), 1);
    EXPECT_EQ(list.Name(), "");
}
