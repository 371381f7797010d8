#include "app/gui/grid.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QThreadPool>
#include <memory>
#include <thread>
#include <vector>

#include "app/gui/grid_delegate.h"
#include "app/gui/grid_model.h"
#include "app/gui/keyed_grid_refresh.h"

using namespace tarvolen::app::gui;

namespace {

QVector<GridColumn> tradeColumns() {
    GridColumn id{"ID trade", "ID trade"};
    GridColumn active{"Active", ""};
    active.check = 1;
    active.alignment = Qt::AlignCenter;
    GridColumn runner{"Runner", "Runner"};
    GridColumn pl{"P&L", "P&L"};
    pl.numeric = true;
    pl.greenRed = true;
    pl.format = "#,##0.00\xE2\x82\xAC";
    pl.alignment = Qt::AlignRight | Qt::AlignVCenter;
    GridColumn icon{"icon", ""};
    icon.icon = true;
    return {id, active, runner, pl, icon};
}

QStringList tradeFields() {
    return {"ID trade", "Active", "Runner", "P&L", "icon"};
}

QVector<QVariant> trade(int id, bool active, const QString& runner, QVariant pl, int icon = 0) {
    return {id, active ? 1 : 0, runner, pl, icon};
}

struct Fixture {
    Grid grid;
    GridModel& model = *grid.gridModel();
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    Fixture() { model.setColumns(tradeColumns()); }
    KeyedRefreshResult refresh(KeyedGridRefresh& r, QVector<QVector<QVariant>> rows, bool reloadAll = false) {
        VectorRecordSource src(tradeFields(), std::move(rows));
        return r.run(src, reloadAll);
    }
    QStringList keys() const {
        QStringList k;
        for (int r = 0; r < model.rowCount(); ++r) k << model.rowKey(r);
        return k;
    }
};

}  // namespace

TEST(GridModel, RolesFormatsAndHooks) {
    Fixture f;
    f.model.setImages({QIcon(), QIcon(QPixmap(4, 4))});
    f.model.addRow("7", trade(7, true, "Frankel", 1234.5, 1));
    f.model.addRow("8", trade(8, false, "Dancer", QVariant(), 0));
    f.model.addRow("9", trade(9, false, "Loser", "-2.5", 0));
    const auto at = [&](int r, int c) { return f.model.index(r, c); };
    EXPECT_EQ(f.model.rowIndex("8"), 1);
    EXPECT_EQ(f.model.rowIndex("nope"), -1);
    EXPECT_EQ(f.model.columnIndex("p&l"), 3);
    EXPECT_EQ(at(0, 3).data().toString(), "1,234.50\xE2\x82\xAC");
    EXPECT_EQ(at(0, 3).data(RawValueRole).toDouble(), 1234.5);
    EXPECT_EQ(at(0, 3).data(Qt::ForegroundRole).value<QColor>(), QColor(0, 128, 0));
    EXPECT_EQ(at(2, 3).data(Qt::ForegroundRole).value<QColor>(),
              QColor(255, 0, 0));  // text "-2.5" reads as a number
    EXPECT_EQ(at(1, 3).data().toString(), "");
    EXPECT_EQ(at(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(at(0, 1).data().toString(), "");  // check and icon columns show no text
    EXPECT_EQ(at(0, 4).data().toString(), "");
    EXPECT_FALSE(at(0, 4).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_TRUE(f.model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString().isEmpty());

    f.model.setTextHook([](int, int col, const QVariant& v, QString& text) {
        if (col == 3 && GridModel::toNumber(v) == 0.0) text.clear();
    });
    f.model.setValue(1, 3, 0.0);
    EXPECT_EQ(at(1, 3).data().toString(), "");
    f.model.setFormattingHook([](int row, int, const QVariant&, QColor& fore, QColor&, QFont& font) {
        if (row == 2) fore = QColor(92, 92, 92), font.setBold(true);
    });
    EXPECT_EQ(at(2, 2).data(Qt::ForegroundRole).value<QColor>(), QColor(92, 92, 92));
    EXPECT_TRUE(at(2, 2).data(Qt::FontRole).value<QFont>().bold());
}

TEST(GridModel, CheckBoxesWithVetoAndThreeState) {
    Fixture f;
    f.model.addRow("1", trade(1, false, "A", 1));
    QSignalSpy spy(&f.model, &GridModel::cellCheckChanged);
    bool allow = false;
    f.model.setCheckVeto([&](int, int, Qt::CheckState) { return allow; });
    EXPECT_FALSE(f.model.setData(f.model.index(0, 1), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(spy.count(), 0);
    allow = true;
    EXPECT_TRUE(f.model.setData(f.model.index(0, 1), Qt::Checked, Qt::CheckStateRole));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(2).value<Qt::CheckState>(), Qt::Checked);
    EXPECT_FALSE(f.model.setData(f.model.index(0, 2), "x", Qt::EditRole));  // no text editing

    auto cols = tradeColumns();
    cols[1].check = 2;
    f.model.setColumns(cols);
    EXPECT_TRUE(f.model.flags(f.model.index(0, 1)) & Qt::ItemIsUserTristate);
    f.model.setValue(0, 1, 2);
    EXPECT_EQ(f.model.index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);

    // A click in the centred check cell toggles it through the delegate.
    f.grid.resize(400, 200);
    f.grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.grid));
    f.model.setValue(0, 1, 0);
    const QRect cell = f.grid.visualRect(f.model.index(0, 1));
    QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(f.model.index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST(GridModel, NumericSortIsStrictAndKeepsSelection) {
    Fixture f;
    const QVariant values[] = {5.0, QVariant(), "12.5", 0.0, -3.0, "2"};
    for (int i = 0; i < 6; ++i)
        f.model.addRow(QString::number(i), trade(i, false, QString("R%1").arg(i), values[i]));
    f.grid.selectRow(2);  // key "2", 12.5
    f.model.sort(3, Qt::AscendingOrder);
    EXPECT_EQ(f.keys(),
              (QStringList{"1", "3", "4", "5", "0", "2"}));  // empty and 0 lowest, texts read as numbers
    EXPECT_EQ(f.grid.selectionModel()->selectedRows().value(0).row(), f.model.rowIndex("2"));
    f.model.sort(3, Qt::DescendingOrder);
    EXPECT_EQ(f.keys().first(), "2");
    EXPECT_EQ(f.model.rowIndex("4"), 3);  // the key index follows the sort
    f.model.sort(2, Qt::DescendingOrder);
    EXPECT_EQ(f.keys(), (QStringList{"5", "4", "3", "2", "1", "0"}));
}

TEST(KeyedGridRefresh, AddsUpdatesAndRemovesByKey) {
    Fixture f;
    KeyedRefreshOptions o;
    o.totalColumnKey = "P&L";
    o.timingLabel = "gui:trades";
    KeyedGridRefresh refresh(f.grid, o);
    QStringList timing;
    refresh.timingStart = [&](const QString& l) { timing << "start " + l; };
    refresh.timingStop = [&](const QString& l) { timing << "stop " + l; };

    // An empty grid is filled by a full reload even without the flag.
    auto r =
        f.refresh(refresh, {trade(3, false, "C", 3.0), trade(2, true, "B", 2.0), trade(1, false, "A", 1.0)});
    EXPECT_TRUE(r.fullReload);
    EXPECT_EQ(f.keys(), (QStringList{"3", "2", "1"}));
    EXPECT_EQ(r.total, 6.0);
    EXPECT_EQ(timing, (QStringList{"start gui:trades", "stop gui:trades"}));

    f.grid.resize(500, 300);
    f.grid.show();
    f.grid.selectRow(2);  // "1"
    f.grid.setCurrentIndex(f.model.index(2, 2));
    QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy current(&f.grid, &Grid::currentCellChanged);

    // Two new trades (newest first), "2" gone, "3" changed in two cells, "1" unchanged.
    r = f.refresh(refresh, {trade(5, false, "E", 5.0), trade(4, false, "D", 4.0), trade(3, true, "C2", 3.0),
                            trade(1, false, "A", 1.0)});
    EXPECT_FALSE(r.fullReload);
    EXPECT_EQ(f.keys(), (QStringList{"4", "5", "3", "1"}));  // the older new trade on top
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.changedRows, 1);
    EXPECT_EQ(r.total, 13.0);
    ASSERT_EQ(changed.count(), 1);                           // one dataChanged for the one changed row
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);  // "3" was the first row when it changed
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().column(), 1);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().column(), 2);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(current.count(), 0);  // the refresh never fires the current-cell event
    EXPECT_EQ(f.grid.currentIndex().row(), f.model.rowIndex("1"));
    EXPECT_EQ(f.grid.selectionModel()->selectedRows().value(0).row(), f.model.rowIndex("1"));

    // An unchanged result changes nothing.
    changed.clear();
    r = f.refresh(refresh, {trade(5, false, "E", 5.0), trade(4, false, "D", 4.0), trade(3, true, "C2", "3"),
                            trade(1, false, "A", 1.0)});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(r.changedRows, 0);

    // The flag forces a full reload and is cleared; an empty result empties the grid.
    bool reloadAll = true;
    VectorRecordSource src(tradeFields(), {trade(9, false, "Z", 9.0)});
    r = refresh.run(src, reloadAll);
    EXPECT_TRUE(r.fullReload);
    EXPECT_FALSE(reloadAll);
    EXPECT_EQ(f.keys(), QStringList{"9"});
    f.model.addRow("10", trade(10, false, "Y", 1.0));
    r = f.refresh(refresh, {});
    EXPECT_FALSE(r.fullReload);
    EXPECT_EQ(f.model.rowCount(), 0);
    EXPECT_EQ(r.total, 0.0);
    EXPECT_EQ(reset.count(), 0);
}

TEST(KeyedGridRefresh, HiddenColumnsLimitAndScroll) {
    Fixture f;
    KeyedRefreshOptions o;
    o.rowLimit = 3;
    KeyedGridRefresh refresh(f.grid, o);
    f.refresh(refresh, {trade(1, false, "A", 1.0), trade(2, false, "B", 2.0), trade(3, false, "C", 3.0),
                        trade(4, false, "D", 4.0)});
    EXPECT_EQ(f.model.rowCount(), 3);  // the limit holds on a full reload

    // Rows that leave a full grid make room for new ones in the same refresh.
    f.refresh(refresh, {trade(5, false, "E", 5.0), trade(1, false, "A", 1.0)});
    EXPECT_EQ(f.keys(), (QStringList{"5", "1"}));

    // A value changed only in a hidden column is left alone until the column shows again.
    f.grid.setColumnVisible(2, false);
    f.refresh(refresh, {trade(5, false, "E-new", 5.0), trade(1, false, "A", 1.0)});
    EXPECT_EQ(f.model.value(0, 2).toString(), "E");
    f.grid.setColumnVisible(2, true);
    f.refresh(refresh, {trade(5, false, "E-new", 5.0), trade(1, false, "A", 1.0)});
    EXPECT_EQ(f.model.value(0, 2).toString(), "E-new");

    // The check column compares truth, not text.
    f.refresh(refresh, {trade(5, false, "E-new", 5.0), QVector<QVariant>{1, "True", "A", 1.0, 0}});
    EXPECT_EQ(f.model.index(1, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);

    // Many rows: an update-only refresh keeps the scroll position.
    Fixture big;
    KeyedGridRefresh bigRefresh(big.grid, {});
    QVector<QVector<QVariant>> rows;
    for (int i = 0; i < 300; ++i) rows.push_back(trade(i, false, QString("R%1").arg(i), double(i)));
    big.refresh(bigRefresh, rows);
    big.grid.resize(400, 200);
    big.grid.show();
    big.grid.verticalScrollBar()->setValue(120);
    for (auto& row : rows) row[3] = row[3].toDouble() + 1;
    rows.removeAt(299);
    big.refresh(bigRefresh, rows);
    EXPECT_EQ(big.grid.verticalScrollBar()->value(), 120);
    EXPECT_EQ(big.model.rowCount(), 299);
}

// A full grid whose rows leave while as many new ones come stays full after one refresh: the
// first new rows in result order take the room the leaving rows make, the rest find none. Without
// the removal of stale rows only the room left takes new rows.
TEST(KeyedGridRefresh, AFullGridStaysFullInOnePass) {
    Fixture f;
    KeyedRefreshOptions o;
    o.rowLimit = 3;
    o.totalColumnKey = "P&L";
    KeyedGridRefresh refresh(f.grid, o);
    f.refresh(refresh, {trade(3, false, "C", 3.0), trade(2, false, "B", 2.0), trade(1, false, "A", 1.0)});
    auto r = f.refresh(refresh, {trade(5, false, "E", 5.0), trade(4, false, "D", 4.0),
                                 trade(3, false, "C", 3.0), trade(0, false, "Z", 0.0)});
    EXPECT_EQ(f.keys(), (QStringList{"4", "5", "3"}));  // "0" finds no room; "2" and "1" left
    EXPECT_EQ(r.added, 2);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.total, 12.0);
    // A list that lost one row to a whole read (the next row of the list comes in its place).
    r = f.refresh(refresh, {trade(4, false, "D", 4.0), trade(3, false, "C", 3.0), trade(2, false, "B", 2.0)});
    EXPECT_EQ(f.keys(), (QStringList{"2", "4", "3"}));
    EXPECT_EQ(f.model.rowCount(), 3);

    KeyedRefreshOptions keep = o;
    keep.removeStale = false;
    KeyedGridRefresh keeping(f.grid, keep);
    f.refresh(keeping, {trade(9, false, "I", 9.0)});
    EXPECT_EQ(f.keys(), (QStringList{"2", "4", "3"}));
    f.model.removeRowsWhere([](int r) { return r == 0; });
    f.refresh(keeping, {trade(9, false, "I", 9.0), trade(8, false, "H", 8.0)});
    EXPECT_EQ(f.keys(), (QStringList{"9", "4", "3"}));
}

TEST(Grid, HeaderClicksSortUnlessTheWindowSaysOtherwise) {
    Fixture f;
    for (int i = 0; i < 4; ++i)
        f.model.addRow(QString::number(i), trade(i, false, QString("R%1").arg(3 - i), double(i % 2)));
    f.grid.resize(500, 200);
    f.grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.grid));
    QHeaderView* header = f.grid.horizontalHeader();
    auto clickHeader = [&](int col) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(col) + 5, header->height() / 2));
    };
    QSignalSpy clicks(&f.grid, &Grid::headerClick);
    clickHeader(2);
    EXPECT_EQ(f.keys(), (QStringList{"3", "2", "1", "0"}));  // by runner name, ascending
    clickHeader(2);
    EXPECT_EQ(f.keys(), (QStringList{"0", "1", "2", "3"}));  // descending
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // The window sorts by a companion column instead of the clicked one.
    f.grid.setHeaderClickHook([&](int col) {
        if (col != 2) return true;
        f.grid.sortBy(3, Qt::AscendingOrder);
        return false;
    });
    clickHeader(2);
    EXPECT_EQ(f.model.sortColumn(), 3);
    EXPECT_EQ(header->sortIndicatorSection(), 3);
    EXPECT_EQ(clicks.count(), 3);

    // A column dragged where the window does not allow it goes back.
    f.grid.setColumnMoveHook([](int col, int, int) { return col != 1; });
    header->moveSection(header->visualIndex(1), 3);
    EXPECT_EQ(f.grid.columnPosition(1), 2);
    header->moveSection(header->visualIndex(2), 0);
    EXPECT_EQ(f.grid.columnPosition(2), 1);
}

TEST(KeyedGridRefresh, InsertPositionKeepsAListInItsOwnOrder) {
    Fixture f;
    KeyedRefreshOptions o;
    // Rows ordered by P&L: each new row goes after the last row with a smaller or equal value.
    int asked = 0;
    o.insertPosition = [&](const GridModel& m, const QVector<QVariant>& values) {
        ++asked;
        int r = m.rowCount();
        while (r > 0 && m.value(r - 1, 3).toDouble() > values[3].toDouble()) --r;
        return r;
    };
    KeyedGridRefresh refresh(f.grid, o);
    f.refresh(refresh, {trade(1, false, "A", 1.0), trade(3, false, "C", 3.0)});
    f.grid.setColumnVisible(3, false);  // the placing value comes also from a hidden column
    const auto r =
        f.refresh(refresh, {trade(4, false, "D", 4.0), trade(1, false, "A", 1.0), trade(2, false, "B", 2.0),
                            trade(0, false, "Z", 0.5), trade(3, false, "C", 3.0)});
    EXPECT_EQ(f.keys(), (QStringList{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(r.added, 3);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(f.model.value(f.model.rowIndex("2"), 3).toDouble(), 2.0);  // stored with every fed column
}

// Rows inserted at once: a key the grid holds, or one repeated among them, is skipped, at the end
// as in the middle, and every row is found by its key afterwards; a long list cleared leaves an
// empty grid that takes new rows at once, and what the clearing was given to hold goes once the
// rows are freed (on a pool thread).
TEST(GridModel, InsertedRowsSkipKeysHeldOrRepeatedAndClearingALongListEmptiesIt) {
    Fixture f;
    const auto rows = [](std::initializer_list<int> ids) {
        QVector<QPair<QString, QVector<QVariant>>> out;
        for (int id : ids) out.push_back({QString::number(id), trade(id, false, "R", id)});
        return out;
    };
    EXPECT_EQ(f.model.insertKeyedRows(-1, rows({1, 2, 2, 3})), 3);
    EXPECT_EQ(f.model.insertKeyedRows(f.model.rowCount(), rows({3, 4, 4})), 1);
    EXPECT_EQ(f.model.insertKeyedRows(1, rows({5, 1, 5, 6})), 2);
    EXPECT_EQ(f.keys(), (QStringList{"1", "5", "6", "2", "3", "4"}));
    for (int r = 0; r < f.model.rowCount(); ++r) EXPECT_EQ(f.model.rowIndex(f.model.rowKey(r)), r);
    EXPECT_EQ(f.model.rowIndex("7"), -1);

    QVector<QPair<QString, QVector<QVariant>>> many;
    for (int id = 10; id < 20010; ++id)
        many.push_back({QString::number(id), trade(id, id % 2, "Runner", 1.5)});
    EXPECT_EQ(f.model.insertKeyedRows(-1, many), 20000);
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldWhileFreeing = held;
    f.model.clearRows(std::move(held));
    EXPECT_EQ(f.model.rowCount(), 0);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(heldWhileFreeing.expired());
    EXPECT_EQ(f.model.rowIndex("10"), -1);
    EXPECT_EQ(f.model.insertKeyedRows(-1, rows({10, 11})), 2);
    EXPECT_EQ(f.keys(), (QStringList{"10", "11"}));

    // Keys vouched unique go into an empty grid unhashed, and are found by key all the same; a
    // column's total reads numbers, numeric texts and nulls as toNumber does.
    f.model.clearRows();
    many[7].second[3] = QString("2.5");
    many[8].second[3] = QVariant();
    EXPECT_EQ(f.model.insertKeyedRows(0, std::move(many), true), 20000);
    EXPECT_EQ(f.model.rowIndex("15000"), 14990);
    EXPECT_EQ(f.model.rowIndex("20010"), -1);
    EXPECT_DOUBLE_EQ(f.model.columnTotal(3), 1.5 * 19998 + 2.5);
}

// The index of keys follows rows put in or taken out anywhere, one change or several between
// looks: every key is found at its row, and a key gone at none.
TEST(GridModel, KeysFoundAtTheirRowsAsRowsComeAndGo) {
    Fixture f;
    QStringList expected, gone;
    int next = 0;
    const auto put = [&](int at, int count) {
        QVector<QPair<QString, QVector<QVariant>>> rows;
        for (int i = 0; i < count; ++i, ++next)
            rows.push_back({QString::number(next), trade(next, false, "R", 1)});
        const int place = at < 0 ? int(expected.size()) : at;
        for (int i = 0; i < count; ++i) expected.insert(place + i, rows[i].first);
        EXPECT_EQ(f.model.insertKeyedRows(at, std::move(rows)), count);
    };
    // Rows as they stand, picked by a predicate or given as a list (in any order, a row twice
    // and a row out of range among them).
    const auto take = [&](const QList<int>& rows, bool listed = false) {
        std::vector<uint8_t> drop(size_t(expected.size()));
        for (int r : rows) drop[size_t(r)] = 1;
        for (int r = int(expected.size()) - 1; r >= 0; --r)
            if (drop[size_t(r)]) gone << expected.takeAt(r);
        if (listed)
            EXPECT_EQ(f.model.removeRowsAt(QVector<int>(rows) << rows.value(0) << -1 << 100000), rows.size());
        else
            EXPECT_EQ(f.model.removeRowsWhere([&](int r) { return drop[size_t(r)] != 0; }), rows.size());
    };
    put(-1, 60);
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Step> steps = {
        {"rows at the top", [&] { put(0, 3); }},
        {"rows near the top", [&] { put(4, 2); }},
        {"rows near the bottom", [&] { put(int(expected.size()) - 3, 2); }},
        {"rows after the last", [&] { put(-1, 2); }},
        {"the first row out", [&] { gone << expected.takeFirst(), f.model.removeRowAt(0); }},
        {"a row near the bottom out",
         [&] {
             const int r = int(expected.size()) - 2;
             gone << expected.takeAt(r);
             f.model.removeRowAt(r);
         }},
        {"blocks near the top out",
         [&] {
             take({1, 2, 6, 10, 11, 12});
         }},
        {"blocks near the bottom out",
         [&] {
             const int n = int(expected.size());
             take({n - 9, n - 8, n - 5, n - 1});
         }},
        {"listed rows out",
         [&] {
             take({33, 3, 4, int(expected.size()) - 4, 5, 40}, true);
         }},
        {"blocks at both ends and in the middle out",
         [&] {
             take({0, 1, 30, int(expected.size()) - 1});
         }},
        {"the last rows cut",
         [&] {
             gone << expected.mid(expected.size() - 2);
             expected.resize(expected.size() - 2);
             f.model.truncateRows(int(expected.size()));
         }},
        {"several changes between looks",
         [&] {
             put(0, 1);
             take({20}, true);
             put(int(expected.size()) - 5, 1);
             take({0, int(expected.size()) - 2});
             put(0, 2);
         }},
    };
    for (const Step& step : steps) {
        step.run();
        SCOPED_TRACE(step.what);
        ASSERT_EQ(f.keys(), expected);
        for (int r = 0; r < expected.size(); ++r)
            EXPECT_EQ(f.model.rowIndex(expected[r]), r) << expected[r].toStdString();
        for (const QString& key : gone) EXPECT_EQ(f.model.rowIndex(key), -1) << key.toStdString();
    }
}

// A long list's index built aside is taken only while it still fits the rows: rows taken out
// before it comes leave it unused, and every key is found at its row either way.
TEST(GridModel, AnIndexBuiltAsideIsTakenOnlyWhileItFitsTheRows) {
    for (const bool moveFirst : {false, true}) {
        SCOPED_TRACE(moveFirst ? "rows moved before the index came" : "rows as they were");
        Fixture f;
        QVector<QPair<QString, QVector<QVariant>>> many;
        for (int id = 0; id < 20000; ++id) many.push_back({QString::number(id), trade(id, false, "R", 1)});
        ASSERT_EQ(f.model.insertKeyedRows(0, std::move(many), true), 20000);
        if (moveFirst) f.model.removeRowsAt({0, 1, 2});
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        const int shift = moveFirst ? 3 : 0;
        for (const int id : {3, 10000, 19999})
            EXPECT_EQ(f.model.rowIndex(QString::number(id)), id - shift) << id;
        EXPECT_EQ(f.model.rowIndex("0"), moveFirst ? -1 : 0);
    }
}

namespace {

// Rows made ready for the grid on threads of their own, as a long list's reader makes them.
class PreparedSource final : public RecordSource {
  public:
    PreparedSource(int rows, int columns, int threads) : rows_(rows, columns) {
        std::vector<std::thread> makers;
        for (int t = 0; t < threads; ++t)
            makers.emplace_back([this, t, rows, threads] {
                for (int id = t; id < rows; id += threads)
                    rows_.set(id, QString::number(id), trade(id, id % 2 == 0, "R" + QString::number(id), id));
            });
        for (auto& m : makers) m.join();
        rows_.setTotal(3, double(rows) * (rows - 1) / 2);
    }
    int columnCount() const override { return int(tradeFields().size()); }
    QString columnName(int col) const override { return tradeFields().value(col); }
    bool next() override { return false; }
    QVariant value(int) const override { return {}; }
    bool keysUnique() const override { return true; }
    bool takePrepared(const QVector<int>&, int, int, GridModel::PreparedRows& rows) override {
        if (taken_) return false;
        taken_ = true;
        rows = std::move(rows_);
        return true;
    }

  private:
    GridModel::PreparedRows rows_;
    bool taken_ = false;
};

}  // namespace

// A full reload takes rows made ready on other threads at once, with their total; their keys are
// found once the index built aside is in. Rows made for another column count are put in the usual
// way.
TEST(KeyedGridRefresh, AFullReloadTakesRowsMadeReadyElsewhere) {
    for (const int columns : {5, 4}) {
        SCOPED_TRACE(columns);
        Fixture f;
        KeyedRefreshOptions o;
        o.totalColumnKey = "P&L";
        KeyedGridRefresh refresh(f.grid, o);
        f.model.addRow("old", trade(0, false, "old", 1.0));
        PreparedSource rows(20000, columns, 3);
        bool reloadAll = true;
        const KeyedRefreshResult r = refresh.run(rows, reloadAll);
        EXPECT_TRUE(r.fullReload);
        EXPECT_EQ(r.added, 20000);
        EXPECT_EQ(r.total, 20000.0 * 19999 / 2);
        ASSERT_EQ(f.model.rowCount(), 20000);
        EXPECT_EQ(f.model.rowKey(12345), "12345");
        EXPECT_EQ(f.model.value(12345, 2).toString(), "R12345");
        EXPECT_EQ(f.model.value(12345, 3).toInt(), 12345);
        EXPECT_EQ(f.model.value(12345, 4).isNull(), columns == 4);  // made without the icon column
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        EXPECT_EQ(f.model.rowIndex("19999"), 19999);
        EXPECT_EQ(f.model.rowIndex("old"), -1);
    }
}

namespace {

// The style's own drawing of every cell, nothing kept (its check boxes stand elsewhere: the
// comparison leaves their column out).
class StyleOnly final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
};

// Pixels that differ, and where the first one stands.
std::string difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return "sizes differ";
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    QString first;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c)
            if (x.pixel(c, r) != y.pixel(c, r) && n++ == 0)
                first = QString(" first at %1,%2: %3 against %4")
                            .arg(c)
                            .arg(r)
                            .arg(x.pixel(c, r), 8, 16)
                            .arg(y.pixel(c, r), 8, 16);
    return n ? std::to_string(n) + " pixels" + first.toStdString() : "";
}

}  // namespace

// Plain cells drawn from kept pictures show the very pixels the style draws in place: colours
// from the columns and the hook, bold, right and centred text, a text cut short, a selected row,
// the current cell, an icon beside them; and a changed value is drawn anew.
TEST(GridDelegate, KeptCellsShowWhatTheStyleDraws) {
    Fixture f;
    f.grid.setStyleSheet("QTableView { background: white; gridline-color: rgb(224,224,224); }");
    f.model.setImages({QIcon(), QIcon(QPixmap(4, 4))});
    f.model.setFormattingHook([](int row, int col, const QVariant&, QColor& fore, QColor& back, QFont& font) {
        if (row == 1) back = QColor(255, 255, 192);
        if (row == 2 && col == 2) fore = QColor(0, 0, 160), font.setBold(true);
    });
    f.model.addRow("7", trade(7, true, "Frankel", 1234.5, 1));
    f.model.addRow("8", trade(8, false, "Sea The Stars by a length and a half", -2.5, 0));
    f.model.addRow("9", trade(9, false, "Dancer", 0.25, 0));
    f.model.addRow("10", trade(10, true, "Enable", QVariant(), 1));
    f.grid.setColumnWidthPx(2, 90);
    f.grid.setColumnVisible(1, false);
    f.grid.resize(420, 160);
    f.grid.show();
    f.grid.selectRow(2);
    f.grid.setCurrentIndex(f.model.index(3, 2));
    const auto* kept = static_cast<GridDelegate*>(f.grid.itemDelegate());
    const QImage first = f.grid.grab().toImage();
    const QImage again = f.grid.grab().toImage();
    EXPECT_GT(kept->cachedCells(), 0);
    EXPECT_GT(kept->cacheHits(), 0);
    f.model.setValue(0, 2, "Nijinsky");
    const QImage changed = f.grid.grab().toImage();

    StyleOnly style;
    f.grid.setItemDelegate(&style);
    const QImage drawn = f.grid.grab().toImage();
    f.model.setValue(0, 2, "Frankel");
    const QImage before = f.grid.grab().toImage();
    f.grid.setItemDelegate(const_cast<GridDelegate*>(kept));
    EXPECT_EQ(difference(first, before), "");
    EXPECT_EQ(difference(again, before), "");
    EXPECT_EQ(difference(changed, drawn), "");
    EXPECT_NE(difference(changed, before), "");
}
