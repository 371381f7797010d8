#pragma once
// The keyed table model behind every list grid: rows found by key in O(1), cells by column key
// ignoring case, a raw-value role for sorting next to the formatted display text, sorting inside
// the model with a strict ordering, and hooks for dynamic text, icons and formatting that work
// only on the values held (nothing here touches the database).

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QIcon>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

#include "core/gui/number_format.h"

namespace tarvolen::app::gui {

// Roles beyond Qt's.
enum GridRole {
    RawValueRole = Qt::UserRole + 1,  // the value as held (number, text or null)
    RowKeyRole,                       // the row's key (any column)
    WrapRole,                         // true for multi-line (word-wrapped) cells
    CheckKindRole,                    // 0 none, 1 check box, 2 three-state check box
    IndentRole,                       // pixels the cell's content stands in from its left edge
};

struct GridColumn {
    QString key;     // also the default header text
    QString header;  // shown text ("" when the header is blank)
    QString format;  // display pattern (number_format.h)
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QColor back;  // invalid: the view's default
    QColor fore;
    bool bold = false;
    int check = 0;  // 0 none, 1 two-state, 2 three-state
    bool icon = false;
    bool numeric = false;
    bool greenRed = false;
    bool wrap = false;
    int indent = 0;            // pixels before the cell's content
    QColor headerFore;         // invalid: the header's default
    QIcon headerIcon;          // shown in the header beside (or instead of) its text
    std::optional<int> rstId;  // result column that feeds this column in a keyed refresh
};

class GridModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit GridModel(QObject* parent = nullptr);
    ~GridModel() override;

    // Columns: a change of keys rebuilds the model (a structural change, only at set-up);
    // the same keys update the columns' looks in place.
    void setColumns(QVector<GridColumn> columns);
    const QVector<GridColumn>& columns() const { return columns_; }
    const GridColumn& column(int c) const { return columns_.at(c); }
    int columnIndex(const QString& key) const;  // -1 when unknown; case does not count
    // The shown header text of a column (a count after the name, ...).
    void setHeaderText(int col, const QString& text);

    // Rows.
    int rowIndex(const QString& key) const;  // -1 when no row has the key
    QString rowKey(int row) const { return rows_.at(row).key; }
    // Inserts rows (key and values by column) at `at` in one step; a key already held is skipped.
    // Returns how many were inserted.
    int insertKeyedRows(int at, const QVector<QPair<QString, QVector<QVariant>>>& rows);
    // The same, taking the rows over. `keysUnique`: the caller vouches that no two of the rows
    // share a key; into an empty model the rows then go without a look at their keys (the index
    // of keys is built when first asked).
    int insertKeyedRows(int at, QVector<QPair<QString, QVector<QVariant>>>&& rows, bool keysUnique = false);
    // Rows made ready for an empty model off the window thread (any thread may make them: they
    // touch no model), laid out as the model holds them, with their keys and the total of one
    // column; takePreparedRows then puts a long list in at once.
    class PreparedRows;
    // Into an empty model of the column count they were made for, the rows go in one step without
    // a look at them (the caller vouches that no two share a key); the index of their keys is built
    // aside. False, and nothing done, otherwise.
    bool takePreparedRows(PreparedRows&& rows);
    int addRow(const QString& key, const QVector<QVariant>& values = {}, int at = -1);  // row index or -1
    QVariant value(int row, int col) const;
    // The sum of a column's values that read as numbers (toNumber), over every row.
    double columnTotal(int col) const;
    void setValue(int row, int col, const QVariant& v);
    // Writes several cells of one row with a single dataChanged; returns how many differed.
    int updateRow(int row, const QVector<QPair<int, QVariant>>& cells);
    void removeRowAt(int row);
    // Removes every row the predicate picks, in contiguous blocks; returns how many.
    int removeRowsWhere(const std::function<bool(int row)>& pick);
    // Removes the rows given (in any order; rows out of range are passed over), in contiguous
    // blocks, without a look at the others; returns how many.
    int removeRowsAt(QVector<int> rows);
    // `whileFreeing` is held until the rows removed are freed (on a pool thread for a long list).
    void clearRows(std::shared_ptr<void> whileFreeing = {});
    void truncateRows(int count);

    // Row tags of the keyed refresh.
    bool isStale(int row) const { return rows_.at(row).stale; }
    void setStale(int row, bool stale) { rows_[row].stale = stale; }
    void markAllStale();

    // Looks.
    void setFonts(const QFont& normal, const QFont& bold);
    QFont normalFont() const { return normalFont_; }
    void setImages(QVector<QIcon> images);
    void setFormatSettings(const core::gui::FormatSettings& s);
    const core::gui::FormatSettings& formatSettings() const { return formatSettings_; }

    // Hooks, asked per cell while the grid draws; they see the held value only.
    using TextHook = std::function<void(int row, int col, const QVariant& value, QString& text)>;
    using IconHook = std::function<void(int row, int col, const QVariant& value, int& iconIndex)>;
    using FormattingHook =
        std::function<void(int row, int col, const QVariant& value, QColor& fore, QColor& back, QFont& font)>;
    // Asked before a check box changes; false keeps the old state.
    using CheckVeto = std::function<bool(int row, int col, Qt::CheckState newState)>;
    void setTextHook(TextHook h) { textHook_ = std::move(h); }
    void setIconHook(IconHook h) { iconHook_ = std::move(h); }
    void setFormattingHook(FormattingHook h) { formattingHook_ = std::move(h); }
    void setCheckVeto(CheckVeto v) { checkVeto_ = std::move(v); }
    // A cell's picture taken from anywhere (a grid whose icons come from several image lists); a
    // null icon shows none. When set it answers instead of the icon hook and the column's images.
    using DecorationHook = std::function<QIcon(int row, int col, const QVariant& value)>;
    void setDecorationHook(DecorationHook h) { decorationHook_ = std::move(h); }
    // A cell's tip; an empty one leaves the column's own (the whole text of a multi-line cell).
    using ToolTipHook = std::function<QString(int row, int col, const QVariant& value)>;
    void setToolTipHook(ToolTipHook h) { toolTipHook_ = std::move(h); }
    // A window's own order for a column: "a before b", or nullopt for the column's usual order.
    // It must be a strict weak ordering.
    using CustomSort = std::function<std::optional<bool>(int col, const QVariant& a, const QVariant& b)>;
    void setCustomSort(CustomSort s) { customSort_ = std::move(s); }

    // The cell's text before the hooks (formatted value; empty in icon and check columns).
    QString formattedText(int row, int col) const;
    // What a plain text cell shows, as the display, colour, font and alignment roles give it but
    // asking the formatting hook once. False for a cell with a check box, a picture, an indent or
    // lines of its own: those are drawn from the roles alone.
    struct CellLook {
        QString text;
        QColor fore, back;
        QFont font;
        Qt::Alignment alignment;
    };
    bool plainLook(int row, int col, CellLook& look) const;
    static std::optional<double> toNumber(const QVariant& v);
    // Adds a cell's value to a column's total, as columnTotal does (when it reads as a number).
    static void addToTotal(double& total, const QVariant& v);
    static bool isTrue(const QVariant& v);

    // True while the model changes itself (refresh, sort): the grid's current-cell event stays quiet.
    bool isUpdating() const { return updating_ > 0; }

    int sortColumn() const { return sortColumn_; }
    Qt::SortOrder sortOrder() const { return sortOrder_; }

    // QAbstractItemModel
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

  signals:
    void cellCheckChanged(int row, int col, Qt::CheckState state);

  private:
    // A cell's parts as the roles give them: the text after the text hook; the picture (none when
    // the cell shows none; an image of the list may itself be empty); colours and font after the
    // formatting hook.
    QString shownText(int row, int col, const QVariant& v) const;
    std::optional<QIcon> pictureOf(int row, int col, const QVariant& v) const;
    void colorsOf(int row, int col, const QVariant& v, QColor& fore, QColor& back, QFont& font) const;
    // The cells of the rows: a row's cells side by side, many rows to a block (grid_model.cpp).
    class CellSlabs;
    struct Row {
        QString key;
        QVariant* values = nullptr;  // the row's columns_.size() cells, in cells_
        bool stale = false;
    };
    class Updating;
    // Rows removed by clearRows() from this many on are freed on a pool thread.
    static constexpr int kRowsFreedAside = 10000;
    void rebuildIndex() const;
    // Whether the index of keys is to be patched for a change that moves `cost` of its entries:
    // while the patches since the last look cost less than the rebuild that look would pay, they
    // are; past that, the index is rebuilt whole at the next look instead.
    bool patchIndex(qsizetype cost);
    // Moves the index's entries of rows [from, to) by `by` rows.
    void shiftIndex(int from, int to, int by);
    // Removes rows in blocks [first, last], given from the bottom up; one signal per block.
    void removeBlocks(const QVector<QPair<int, int>>& blocks);
    // Builds the index of keys of a long list on a pool thread; it is taken when it comes back
    // unless the rows moved or the index was built meanwhile.
    void buildIndexAside(QVector<QString> keys);
    // Whether the index was taken (`index` is left as it was when not).
    bool takeIndex(QHash<QString, int>&& index, quint64 rowsMoved);
    struct IndexBuild;
    Qt::CheckState checkState(int row, int col) const;
    bool lessThan(int col, const Row& a, const Row& b) const;

    QVector<GridColumn> columns_;
    QHash<QString, int> columnByKey_;  // lower-cased key
    QVector<Row> rows_;
    std::shared_ptr<CellSlabs> cells_;  // of rows_
    // The index of keys: a key's row is its entry plus indexBase_, so that rows put before every
    // other row (or taken from the top) move the rest without a look at their entries.
    mutable QHash<QString, int> rowByKey_;
    mutable int indexBase_ = 0;
    mutable bool indexDirty_ = false;
    mutable qsizetype patchedSinceLook_ = 0;  // entries patched since the index was last looked at
    quint64 rowsMoved_ = 0;                   // counts the changes that put rows in, out or elsewhere
    std::shared_ptr<IndexBuild> indexBuild_;  // shared with an index being built aside
    QFont normalFont_, boldFont_;
    QVector<QIcon> images_;
    core::gui::FormatSettings formatSettings_;
    TextHook textHook_;
    IconHook iconHook_;
    FormattingHook formattingHook_;
    CheckVeto checkVeto_;
    DecorationHook decorationHook_;
    ToolTipHook toolTipHook_;
    CustomSort customSort_;
    int updating_ = 0;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

class GridModel::PreparedRows {
  public:
    PreparedRows() = default;
    PreparedRows(PreparedRows&& o) noexcept { *this = std::move(o); }
    PreparedRows& operator=(PreparedRows&& o) noexcept;
    PreparedRows(const PreparedRows&) = delete;
    PreparedRows& operator=(const PreparedRows&) = delete;
    // Room for `rows` rows of `columns` columns, each then set once.
    PreparedRows(qsizetype rows, int columns);
    ~PreparedRows();
    // Row `row`'s key and values; several threads may set different rows at once.
    void set(qsizetype row, QString key, QVector<QVariant> values);
    // The same in place: row `row`'s `columns()` cells, null until written, and its key.
    QVariant* cells(qsizetype row) { return rowAt_[row].values; }
    void setKey(qsizetype row, QString key);
    // The total of column `col` over the rows, as columnTotal would sum it (its maker knows it).
    void setTotal(int col, double total);

    qsizetype size() const { return rows_.size(); }
    int columns() const { return columns_; }
    int totalColumn() const { return totalColumn_; }
    double total() const { return total_; }
    // The rows as insertKeyedRows takes them (for a model that cannot take them prepared).
    QVector<QPair<QString, QVector<QVariant>>> release();

  private:
    friend class GridModel;
    QVector<Row> rows_;
    std::shared_ptr<CellSlabs> cells_;  // of rows_
    QVector<QString> keys_;
    Row* rowAt_ = nullptr;  // rows_ and keys_ as set() fills them
    QString* keyAt_ = nullptr;
    int columns_ = 0;
    int totalColumn_ = -1;
    double total_ = 0;
};

}  // namespace tarvolen::app::gui
