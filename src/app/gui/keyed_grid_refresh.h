#pragma once
// Brings a grid in line with the result of one read statement without rebuilding it: every row
// is marked stale, then either the grid is reloaded in full (when asked or when empty) or each
// record updates the row with its key (only the cells that differ, one dataChanged per row) or
// adds it; rows still stale at the end are removed. Selection, scroll position and column
// layout survive because the model is never reset.

#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>

#include "app/gui/grid_model.h"

namespace tarvolen::app::gui {

class Grid;

// A forward-only result: column names, then records. The row key is one of its columns (the
// first unless the refresh is told otherwise).
class RecordSource {
  public:
    virtual ~RecordSource() = default;
    virtual int columnCount() const = 0;
    virtual QString columnName(int col) const = 0;
    virtual bool next() = 0;
    // The current record's field: a number, a text, or a null QVariant.
    virtual QVariant value(int col) const = 0;
    // The current record as a grid row: `source[c]` is the field that feeds grid column c (-1:
    // none, the cell stays null). A source that holds its records laid out that way already may
    // hand the row over instead of copying it; the record's fields are then gone.
    // The current record's key, the field `col` as a text.
    virtual QString key(int col) const { return value(col).toString(); }
    // How many records there are, when known (-1: not known).
    virtual qsizetype size() const { return -1; }
    // True when no two records share a key.
    virtual bool keysUnique() const { return false; }
    // Hands every record over at once for a full reload, keyed by field `keyColumn` and laid out
    // as takeRow lays one out; false (the default) when the source cannot, and the records are
    // then taken one by one.
    virtual bool takeAll(const QVector<int>& source, int keyColumn,
                         QVector<QPair<QString, QVector<QVariant>>>& rows) {
        (void)source;
        (void)keyColumn;
        (void)rows;
        return false;
    }
    // Hands every record over at once for a full reload, laid out as takeAll lays them out and made
    // ready off the window thread for a model of `columns` columns (GridModel::PreparedRows); false
    // (the default) when the source holds no such rows.
    virtual bool takePrepared(const QVector<int>& source, int keyColumn, int columns,
                              GridModel::PreparedRows& rows) {
        (void)source;
        (void)keyColumn;
        (void)columns;
        (void)rows;
        return false;
    }
    virtual QVector<QVariant> takeRow(const QVector<int>& source) {
        QVector<QVariant> values(source.size());
        for (int c = 0; c < source.size(); ++c)
            if (source[c] >= 0) values[c] = value(source[c]);
        return values;
    }
};

// Records held in memory (tests, and windows that build their rows themselves).
class VectorRecordSource final : public RecordSource {
  public:
    VectorRecordSource(QStringList columns, QVector<QVector<QVariant>> rows)
        : columns_(std::move(columns)), rows_(std::move(rows)) {}
    int columnCount() const override { return int(columns_.size()); }
    QString columnName(int col) const override { return columns_.value(col); }
    bool next() override { return ++pos_ < rows_.size(); }
    QVariant value(int col) const override { return rows_.at(pos_).value(col); }

  private:
    QStringList columns_;
    QVector<QVector<QVariant>> rows_;
    int pos_ = -1;
};

struct KeyedRefreshOptions {
    // The most rows the grid holds. The rows a refresh removes make room for its new rows (the
    // first ones in result order), so a full grid that loses rows to new ones stays full.
    int rowLimit = 99999;
    bool addAtTop = true;  // new rows go before the first row (else after the last)
    // New rows at the top keep the result's order among themselves (else the last record found
    // stands first, as if each had been put before the first row in turn).
    bool topInResultOrder = false;
    // Where each new row of an incremental update goes instead (a list kept in its own order):
    // asked once per new row, in result order, with the rows inserted before it already in
    // place and the stale rows not yet removed; `values` holds the new row's value of every grid
    // column the result feeds (also hidden ones), and the row is stored with all of them.
    // Returns the 0-based row to insert before (the row count appends).
    std::function<int(const GridModel& model, const QVector<QVariant>& values)> insertPosition;
    bool removeStale = true;         // rows no longer in the result are removed
    bool compareVisibleOnly = true;  // hidden columns are neither compared nor written
    // Where a cell's value comes from in the incremental update: the column's RstID when it has
    // one (else the result column of the same name); the full reload always matches by name.
    bool sourceByRstId = true;
    int keyColumn = 0;  // result column that carries the row key
    // A changed row repaints whole (its drawing rules read other cells of the row).
    bool repaintWholeRow = false;
    QString totalColumnKey;  // column summed over the remaining rows ("" for none)
    QString timingLabel;     // "gui:trades" ...
};

struct KeyedRefreshResult {
    bool fullReload = false;
    int added = 0;
    int changedRows = 0;
    int removed = 0;
    double total = 0;
};

class KeyedGridRefresh final {
  public:
    KeyedGridRefresh(Grid& grid, KeyedRefreshOptions options) : grid_(grid), options_(std::move(options)) {}

    // The timing bracket (sp_TimingStart/sp_TimingStop with the label); not called when empty.
    std::function<void(const QString&label)> timingStart, timingStop;

    // Runs one refresh from `records`. `reloadAll` is the window's flag: a full reload sets it
    // to false. Exceptions from the source leave the grid as far as it got (rows may stay marked
    // stale until the next refresh) and propagate; the timing stop is then not called.
    KeyedRefreshResult run(RecordSource& records, bool& reloadAll);
    // The same with a window's reload_all: 1 asks for the full reload, and a refresh that runs
    // through leaves it 0, whether it reloaded or updated.
    KeyedRefreshResult run(RecordSource& records, int& reloadAll);

    const KeyedRefreshOptions& options() const { return options_; }

  private:
    Grid& grid_;
    KeyedRefreshOptions options_;
};

// Whether two cell values show the same thing: numbers by value, everything else by text
// (case counts); null equals only null or "".
bool SameCellValue(const QVariant& a, const QVariant& b);

}  // namespace tarvolen::app::gui
