#include "app/gui/grid_model.h"

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>

#include "core/gui/numeric_sort.h"

namespace tarvolen::app::gui {

namespace gc = tarvolen::core::gui;

namespace {

// A value any thread may free.
bool isPlain(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::QDate:
        case QMetaType::QTime:
        case QMetaType::QDateTime:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The cells of a grid's rows, a row's cells side by side and many rows to a slab. A long list costs
// a few large blocks, which the program holds outside the heaps: once freed they rest whole for the
// next list and are then given back (core/base/mapped_blocks.h), instead of a heap block for every
// row, whose free pages the heaps would hold, scattered among others, until they aged. The cells
// of a row removed are kept for the next row. Not shared between threads,
// but for rows made ready aside (PreparedRows), whose cells are all taken before they are written.
class GridModel::CellSlabs {
  public:
    explicit CellSlabs(int columns) : columns_(columns) {}
    ~CellSlabs() {
        for (const Slab& s : slabs_) {
            std::destroy_n(s.cells, s.used * columns_);
            ::operator delete(s.cells);
        }
    }
    CellSlabs(const CellSlabs&) = delete;
    CellSlabs& operator=(const CellSlabs&) = delete;

    int columns() const { return columns_; }
    // Room for `rows` more rows in one slab (a long list put in at once).
    void reserve(qsizetype rows) {
        const qsizetype room = free_.size() + (slabs_.empty() ? 0 : slabs_.back().rows - slabs_.back().used);
        if (rows > room && columns_ > 0) addSlab(rows - room);
    }
    // The cells of a new row: columns() null values (none without columns).
    QVariant* take() {
        if (columns_ == 0) return nullptr;
        if (!free_.empty()) {
            QVariant* cells = free_.back();
            free_.pop_back();
            return cells;
        }
        if (slabs_.empty() || slabs_.back().used == slabs_.back().rows) addSlab(std::max(kFirstRows, held_));
        Slab& s = slabs_.back();
        QVariant* cells = s.cells + s.used * columns_;
        std::uninitialized_value_construct_n(cells, columns_);
        ++s.used;
        ++held_;
        return cells;
    }
    // A row's cells back, emptied, for the next row to take.
    void give(QVariant* cells) {
        if (!cells) return;
        std::fill_n(cells, columns_, QVariant());
        free_.push_back(cells);
    }

  private:
    // A slab holds at least this many rows, and then as many as every slab before it: a list that
    // grows row by row takes few slabs.
    static constexpr qsizetype kFirstRows = 64;
    struct Slab {
        QVariant* cells;
        qsizetype rows, used;  // cells made for `used` rows
    };
    void addSlab(qsizetype rows) {
        slabs_.push_back(
            {static_cast<QVariant*>(::operator new(sizeof(QVariant) * size_t(rows * columns_))), rows, 0});
    }
    int columns_;
    qsizetype held_ = 0;  // rows' cells made
    std::vector<Slab> slabs_;
    std::vector<QVariant*> free_;
};

class GridModel::Updating {
  public:
    explicit Updating(GridModel& m) : m_(m) { ++m_.updating_; }
    ~Updating() { --m_.updating_; }
    Updating(const Updating&) = delete;
    Updating& operator=(const Updating&) = delete;

  private:
    GridModel& m_;
};

// What a pool thread building an index aside reaches the model by: nothing once the model is gone.
struct GridModel::IndexBuild {
    std::mutex mutex;
    GridModel* model = nullptr;
};

GridModel::GridModel(QObject* parent)
    : QAbstractTableModel(parent),
      cells_(std::make_shared<CellSlabs>(0)),
      indexBuild_(std::make_shared<IndexBuild>()) {
    indexBuild_->model = this;
}

GridModel::~GridModel() {
    std::lock_guard lock(indexBuild_->mutex);
    indexBuild_->model = nullptr;
}

void GridModel::setColumns(QVector<GridColumn> columns) {
    bool sameKeys = columns.size() == columns_.size();
    for (int c = 0; sameKeys && c < columns.size(); ++c)
        sameKeys = columns[c].key.compare(columns_[c].key, Qt::CaseInsensitive) == 0;
    if (sameKeys) {
        columns_ = std::move(columns);
        if (!columns_.isEmpty()) {
            emit headerDataChanged(Qt::Horizontal, 0, int(columns_.size()) - 1);
            if (!rows_.isEmpty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
        }
        return;
    }
    Updating u(*this);
    beginResetModel();
    columns_ = std::move(columns);
    columnByKey_.clear();
    for (int c = 0; c < columns_.size(); ++c) columnByKey_.insert(columns_[c].key.toLower(), c);
    // The rows' cells are made again for the new columns, keeping those of the columns both have.
    auto cells = std::make_shared<CellSlabs>(int(columns_.size()));
    cells->reserve(rows_.size());
    const int kept = std::min(cells->columns(), cells_->columns());
    for (Row& r : rows_) {
        QVariant* fresh = cells->take();
        std::move(r.values, r.values + kept, fresh);
        r.values = fresh;
    }
    cells_ = std::move(cells);
    sortColumn_ = -1;
    endResetModel();
}

int GridModel::columnIndex(const QString& key) const {
    return columnByKey_.value(key.toLower(), -1);
}

void GridModel::setHeaderText(int col, const QString& text) {
    if (col < 0 || col >= columns_.size() || columns_[col].header == text) return;
    columns_[col].header = text;
    emit headerDataChanged(Qt::Horizontal, col, col);
}

void GridModel::rebuildIndex() const {
    rowByKey_.clear();
    rowByKey_.reserve(rows_.size());
    for (int r = 0; r < rows_.size(); ++r) rowByKey_.insert(rows_[r].key, r);
    indexBase_ = 0;
    indexDirty_ = false;
    patchedSinceLook_ = 0;
}

int GridModel::rowIndex(const QString& key) const {
    if (indexDirty_) rebuildIndex();
    patchedSinceLook_ = 0;
    const auto it = rowByKey_.constFind(key);
    return it == rowByKey_.cend() ? -1 : *it + indexBase_;
}

bool GridModel::patchIndex(qsizetype cost) {
    if (indexDirty_) return false;
    patchedSinceLook_ += cost;
    // Past a rebuild's cost a change only marks the index; so does a base drifted far from zero
    // (the entries are ints), which the rebuild brings back.
    if (patchedSinceLook_ > rows_.size() || std::abs(indexBase_) > (1 << 30)) {
        indexDirty_ = true;
        return false;
    }
    return true;
}

void GridModel::shiftIndex(int from, int to, int by) {
    for (int r = from; r < to; ++r)
        if (const auto it = rowByKey_.find(rows_[r].key); it != rowByKey_.end()) *it += by;
}

int GridModel::insertKeyedRows(int at, const QVector<QPair<QString, QVector<QVariant>>>& rows) {
    return insertKeyedRows(at, QVector<QPair<QString, QVector<QVariant>>>(rows));
}

int GridModel::insertKeyedRows(int at, QVector<QPair<QString, QVector<QVariant>>>&& rows, bool keysUnique) {
    QVector<Row> fresh;
    fresh.reserve(rows.size());
    // The row's cells, its values moved in (as many as there are columns).
    const auto filled = [this](QVector<QVariant>& values) {
        QVariant* cells = cells_->take();
        std::move(values.begin(), values.begin() + std::min(values.size(), columns_.size()), cells);
        return cells;
    };
    if (keysUnique && rows_.isEmpty()) {
        // Hashing a hundred thousand keys would hold the window up; nothing here needs them yet.
        cells_->reserve(rows.size());
        for (auto& [key, values] : rows) fresh.push_back(Row{std::move(key), filled(values), false});
        if (fresh.isEmpty()) return 0;
        Updating u(*this);
        beginInsertRows({}, 0, int(fresh.size()) - 1);
        rows_ = std::move(fresh);
        rowByKey_.clear();
        indexDirty_ = true;
        ++rowsMoved_;
        endInsertRows();
        if (rows_.size() >= kRowsFreedAside) {
            QVector<QString> keys;
            keys.reserve(rows_.size());
            for (const Row& r : rows_) keys.push_back(r.key);
            buildIndexAside(std::move(keys));
        }
        return int(rows_.size());
    }
    if (indexDirty_) rebuildIndex();
    // Rows that go after the last take their places in the index as they are taken (which also
    // finds a key repeated among them); elsewhere the rows that move are patched once the new
    // rows are known.
    const bool append = at < 0 || at >= rows_.size();
    QSet<QString> seen;
    if (append) rowByKey_.reserve(rows_.size() + rows.size());
    for (auto& [key, values] : rows) {
        if (append) {
            const qsizetype held = rowByKey_.size();
            int& place = rowByKey_[key];
            if (rowByKey_.size() == held) continue;
            place = int(rows_.size() + fresh.size()) - indexBase_;
        } else {
            if (rowByKey_.contains(key) || seen.contains(key)) continue;
            seen.insert(key);
        }
        fresh.push_back(Row{std::move(key), filled(values), false});
    }
    if (fresh.isEmpty()) return 0;
    const int held = int(rows_.size()), count = int(fresh.size());
    at = append ? held : at;
    // Either the rows above the place stay and those under it move down, or (fewer) those above
    // move up against a base moved down: rows put at the top move no entry.
    if (!append && patchIndex(qsizetype(std::min(at, held - at)) + count)) {
        if (at <= held - at) {
            indexBase_ += count;
            shiftIndex(0, at, -count);
        } else {
            shiftIndex(at, held, count);
        }
        for (int i = 0; i < count; ++i) rowByKey_.insert(fresh[i].key, at + i - indexBase_);
    }
    Updating u(*this);
    ++rowsMoved_;
    beginInsertRows({}, at, at + count - 1);
    rows_.insert(at, fresh.size(), Row{});
    std::move(fresh.begin(), fresh.end(), rows_.begin() + at);
    endInsertRows();
    return int(fresh.size());
}

int GridModel::addRow(const QString& key, const QVector<QVariant>& values, int at) {
    if (rowIndex(key) >= 0) return -1;
    at = (at < 0 || at > rows_.size()) ? int(rows_.size()) : at;
    insertKeyedRows(at, {{key, values}});
    return at;
}

QVariant GridModel::value(int row, int col) const {
    if (row < 0 || row >= rows_.size() || col < 0 || col >= columns_.size()) return {};
    return rows_[row].values[col];
}

double GridModel::columnTotal(int col) const {
    double total = 0;
    if (col < 0 || col >= columns_.size()) return total;
    for (const Row& r : rows_) addToTotal(total, r.values[col]);
    return total;
}

void GridModel::setValue(int row, int col, const QVariant& v) {
    updateRow(row, {{col, v}});
}

int GridModel::updateRow(int row, const QVector<QPair<int, QVariant>>& cells) {
    if (row < 0 || row >= rows_.size()) return 0;
    int first = INT_MAX, last = -1, changed = 0;
    Row& r = rows_[row];
    for (const auto& [col, v] : cells) {
        if (col < 0 || col >= columns_.size()) continue;
        QVariant& cell = r.values[col];
        if (cell.isNull() == v.isNull() && cell == v && cell.typeId() == v.typeId()) continue;
        cell = v;
        ++changed;
        first = std::min(first, col);
        last = std::max(last, col);
    }
    if (changed > 0) {
        Updating u(*this);
        emit dataChanged(index(row, first), index(row, last));
    }
    return changed;
}

void GridModel::removeRowAt(int row) {
    if (row < 0 || row >= rows_.size()) return;
    removeBlocks({{row, row}});
}

int GridModel::removeRowsWhere(const std::function<bool(int row)>& pick) {
    Updating u(*this);
    // From the bottom up, in contiguous blocks.
    QVector<QPair<int, int>> blocks;
    int removed = 0;
    for (int r = int(rows_.size()) - 1; r >= 0;) {
        if (!pick(r)) {
            --r;
            continue;
        }
        int first = r;
        while (first > 0 && pick(first - 1)) --first;
        blocks.push_back({first, r});
        removed += r - first + 1;
        r = first - 1;
    }
    removeBlocks(blocks);
    return removed;
}

int GridModel::removeRowsAt(QVector<int> rows) {
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QVector<QPair<int, int>> blocks;
    for (const int r : rows) {
        if (r < 0 || r >= rows_.size()) continue;
        if (!blocks.isEmpty() && blocks.back().first == r + 1)
            blocks.back().first = r;
        else
            blocks.push_back({r, r});
    }
    removeBlocks(blocks);
    int removed = 0;
    for (const auto& [first, last] : blocks) removed += last - first + 1;
    return removed;
}

void GridModel::removeBlocks(const QVector<QPair<int, int>>& blocks) {
    if (blocks.isEmpty()) return;
    const int held = int(rows_.size());
    auto size = [&](int b) { return blocks[b].second - blocks[b].first + 1; };
    int removed = 0;
    for (int b = 0; b < blocks.size(); ++b) removed += size(b);
    // The rows left that move: those under the top block up by the rows gone above them, or
    // (fewer) those above the bottom block down by the rows gone under them, against a base
    // moved up by every row gone.
    const int top = int(blocks.size()) - 1;
    const int under = held - blocks[top].second - 1 - (removed - size(top));
    const int above = blocks[0].first - (removed - size(0));
    if (patchIndex(qsizetype(std::min(under, above)) + removed)) {
        for (const auto& [first, last] : blocks)
            for (int r = first; r <= last; ++r) rowByKey_.remove(rows_[r].key);
        int gone = 0;
        if (under <= above) {
            for (int b = top; b >= 0; --b) {
                gone += size(b);
                shiftIndex(blocks[b].second + 1, b > 0 ? blocks[b - 1].first : held, -gone);
            }
        } else {
            indexBase_ -= removed;
            for (int b = 0; b <= top; ++b) {
                gone += size(b);
                shiftIndex(b < top ? blocks[b + 1].second + 1 : 0, blocks[b].first, gone);
            }
        }
    }
    Updating u(*this);
    ++rowsMoved_;
    for (const auto& [first, last] : blocks) {
        beginRemoveRows({}, first, last);
        for (int r = first; r <= last; ++r) cells_->give(rows_[r].values);
        rows_.remove(first, last - first + 1);
        endRemoveRows();
    }
}

void GridModel::clearRows(std::shared_ptr<void> whileFreeing) {
    if (rows_.isEmpty()) return;
    Updating u(*this);
    beginRemoveRows({}, 0, int(rows_.size()) - 1);
    QVector<Row> gone;
    gone.swap(rows_);
    std::shared_ptr<CellSlabs> goneCells =
        std::exchange(cells_, std::make_shared<CellSlabs>(int(columns_.size())));
    QHash<QString, int> goneIndex;
    goneIndex.swap(rowByKey_);
    ++rowsMoved_;
    indexBase_ = 0;
    indexDirty_ = false;
    patchedSinceLook_ = 0;
    endRemoveRows();
    // A long list of plain values (numbers, texts, dates: nothing tied to the GUI thread, as a
    // picture is) is freed on a pool thread: its values are no longer shown or reachable from
    // here, and freeing a hundred thousand rows would hold the window up.
    // Even looking at each value would take a while: the pool thread looks, and hands a list
    // holding anything else back to this thread to be freed here.
    if (gone.size() < kRowsFreedAside) return;
    struct Gone {
        QVector<Row> rows;
        std::shared_ptr<CellSlabs> cells;
        void clear() {
            rows.clear();
            cells.reset();
        }
    };
    QThreadPool::globalInstance()->start(
        [gone = std::make_shared<Gone>(Gone{std::move(gone), std::move(goneCells)}),
         index = std::make_shared<QHash<QString, int>>(std::move(goneIndex)),
         whileFreeing = std::move(whileFreeing)]() mutable {
            index->clear();
            const int columns = gone->cells->columns();
            for (const Row& r : gone->rows)
                for (int c = 0; c < columns; ++c)
                    if (!isPlain(r.values[c])) {
                        QMetaObject::invokeMethod(QCoreApplication::instance(),
                                                  [gone, whileFreeing] { gone->clear(); });
                        return;
                    }
            gone->clear();
            whileFreeing.reset();
        });
}

GridModel::PreparedRows::PreparedRows(qsizetype rows, int columns)
    : cells_(std::make_shared<CellSlabs>(columns)), columns_(columns) {
    rows_.resize(rows);
    keys_.resize(rows);
    cells_->reserve(rows);
    for (Row& r : rows_) r.values = cells_->take();
    rowAt_ = rows_.data();
    keyAt_ = keys_.data();
}

GridModel::PreparedRows::~PreparedRows() = default;

GridModel::PreparedRows& GridModel::PreparedRows::operator=(PreparedRows&& o) noexcept {
    rows_ = std::move(o.rows_);
    cells_ = std::move(o.cells_);
    keys_ = std::move(o.keys_);
    rowAt_ = std::exchange(o.rowAt_, nullptr);
    keyAt_ = std::exchange(o.keyAt_, nullptr);
    columns_ = o.columns_;
    totalColumn_ = o.totalColumn_;
    total_ = o.total_;
    return *this;
}

void GridModel::PreparedRows::set(qsizetype row, QString key, QVector<QVariant> values) {
    std::move(values.begin(), values.begin() + std::min(values.size(), qsizetype(columns_)),
              rowAt_[row].values);
    setKey(row, std::move(key));
}

void GridModel::PreparedRows::setKey(qsizetype row, QString key) {
    keyAt_[row] = key;
    rowAt_[row].key = std::move(key);
}

void GridModel::PreparedRows::setTotal(int col, double total) {
    totalColumn_ = col;
    total_ = total;
}

QVector<QPair<QString, QVector<QVariant>>> GridModel::PreparedRows::release() {
    QVector<QPair<QString, QVector<QVariant>>> rows;
    rows.reserve(rows_.size());
    for (Row& r : rows_) {
        QVector<QVariant> values(columns_);
        std::move(r.values, r.values + columns_, values.begin());
        rows.push_back({std::move(r.key), std::move(values)});
    }
    rows_.clear();
    cells_.reset();
    keys_.clear();
    rowAt_ = nullptr;
    keyAt_ = nullptr;
    return rows;
}

bool GridModel::takePreparedRows(PreparedRows&& prepared) {
    if (!rows_.isEmpty() || prepared.columns_ != columns_.size()) return false;
    if (prepared.rows_.isEmpty()) return true;
    Updating u(*this);
    beginInsertRows({}, 0, int(prepared.rows_.size()) - 1);
    rows_ = std::move(prepared.rows_);
    cells_ = std::move(prepared.cells_);
    rowByKey_.clear();
    indexDirty_ = true;
    ++rowsMoved_;
    endInsertRows();
    if (rows_.size() >= kRowsFreedAside) buildIndexAside(std::move(prepared.keys_));
    return true;
}

void GridModel::buildIndexAside(QVector<QString> keys) {
    QThreadPool::globalInstance()->start([build = indexBuild_, keys = std::move(keys), moved = rowsMoved_] {
        auto index = std::make_shared<QHash<QString, int>>();
        index->reserve(keys.size());
        for (int r = 0; r < keys.size(); ++r) index->insert(keys[r], r);
        // Held while posting: the model is not destroyed in between (a call posted to a model
        // destroyed later is dropped with it).
        std::lock_guard lock(build->mutex);
        if (GridModel* model = build->model)
            QMetaObject::invokeMethod(
                model,
                [model, index, moved]() mutable {
                    if (model->takeIndex(std::move(*index), moved)) return;
                    // An index come too late (a search right after another meets the last one's
                    // here) goes to a pool thread: freeing a hundred thousand keys holds the window up.
                    QThreadPool::globalInstance()->start([index = std::move(index)] { index->clear(); });
                },
                Qt::QueuedConnection);
    });
}

bool GridModel::takeIndex(QHash<QString, int>&& index, quint64 rowsMoved) {
    if (!indexDirty_ || rowsMoved != rowsMoved_) return false;
    rowByKey_ = std::move(index);
    indexBase_ = 0;
    indexDirty_ = false;
    patchedSinceLook_ = 0;
    return true;
}

void GridModel::truncateRows(int count) {
    if (count < 0 || count >= rows_.size()) return;
    removeBlocks({{count, int(rows_.size()) - 1}});
}

void GridModel::markAllStale() {
    for (Row& r : rows_) r.stale = true;
}

void GridModel::setFonts(const QFont& normal, const QFont& bold) {
    normalFont_ = normal;
    boldFont_ = bold;
    if (!rows_.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::FontRole});
}

void GridModel::setImages(QVector<QIcon> images) {
    images_ = std::move(images);
}

void GridModel::setFormatSettings(const gc::FormatSettings& s) {
    formatSettings_ = s;
}

void GridModel::addToTotal(double& total, const QVariant& v) {
    // The usual cells read in place; the rest as toNumber reads them.
    switch (v.typeId()) {
        case QMetaType::Double:
            total += *static_cast<const double*>(v.constData());
            break;
        case QMetaType::LongLong:
            total += double(*static_cast<const qlonglong*>(v.constData()));
            break;
        case QMetaType::UnknownType:
            break;
        default:
            if (const auto n = toNumber(v)) total += *n;
    }
}

std::optional<double> GridModel::toNumber(const QVariant& v) {
    if (v.isNull() || !v.isValid()) return std::nullopt;
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return v.toDouble();
        case QMetaType::Bool:
            return v.toBool() ? 1.0 : 0.0;
        default:
            return gc::ParseNumber(v.toString().toStdString());
    }
}

bool GridModel::isTrue(const QVariant& v) {
    if (v.isNull() || !v.isValid()) return false;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed();
        if (s.compare("true", Qt::CaseInsensitive) == 0) return true;
        if (auto n = gc::ParseNumber(s.toStdString())) return *n != 0;
        return false;
    }
    if (auto n = toNumber(v)) return *n != 0;
    return false;
}

Qt::CheckState GridModel::checkState(int row, int col) const {
    const QVariant v = rows_[row].values[col];
    if (columns_[col].check == 2 && toNumber(v) == 2.0) return Qt::PartiallyChecked;
    return isTrue(v) ? Qt::Checked : Qt::Unchecked;
}

QString GridModel::formattedText(int row, int col) const {
    const GridColumn& c = columns_[col];
    if (c.icon || c.check != 0) return {};
    const QVariant v = rows_[row].values[col];
    if (v.isNull() || !v.isValid()) return {};
    const std::string pattern = c.format.toStdString();
    if (auto n = toNumber(v); n && v.typeId() != QMetaType::QString)
        return QString::fromStdString(gc::FormatNumber(*n, pattern, formatSettings_));
    return QString::fromStdString(gc::FormatCellText(v.toString().toStdString(), pattern, formatSettings_));
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}
int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    const int row = index.row(), col = index.column();
    const GridColumn& c = columns_[col];
    const QVariant& v = rows_[row].values[col];
    switch (role) {
        case Qt::DisplayRole: {
            QString text = shownText(row, col, v);
            // A multi-line cell breaks its lines at carriage returns, as the database writes them.
            if (c.wrap && text.contains('\r')) text.replace("\r\n", "\n").replace('\r', '\n');
            return text;
        }
        case Qt::ToolTipRole: {
            if (toolTipHook_) {
                QString tip = toolTipHook_(row, col, v);
                if (!tip.isEmpty()) return tip;
            }
            return c.wrap ? QVariant(formattedText(row, col)) : QVariant();
        }
        case RawValueRole:
            return v;
        case RowKeyRole:
            return rows_[row].key;
        case WrapRole:
            return c.wrap;
        case CheckKindRole:
            return c.check;
        case IndentRole:
            return c.indent;
        case Qt::CheckStateRole:
            return c.check != 0 ? QVariant(checkState(row, col)) : QVariant();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(c.alignment);
        case Qt::DecorationRole: {
            if (auto picture = pictureOf(row, col, v)) return *picture;
            return {};
        }
        case Qt::ForegroundRole:
        case Qt::BackgroundRole:
        case Qt::FontRole: {
            QColor fore, back;
            QFont font;
            colorsOf(row, col, v, fore, back, font);
            if (role == Qt::FontRole) return font;
            const QColor& colour = role == Qt::ForegroundRole ? fore : back;
            return colour.isValid() ? QVariant(colour) : QVariant();
        }
        default:
            return {};
    }
}

bool GridModel::plainLook(int row, int col, CellLook& look) const {
    if (row < 0 || row >= rows_.size() || col < 0 || col >= columns_.size()) return false;
    const GridColumn& c = columns_[col];
    if (c.check != 0 || c.indent > 0 || c.wrap) return false;
    const QVariant& v = rows_[row].values[col];
    if (pictureOf(row, col, v)) return false;
    look.text = shownText(row, col, v);
    // The delegate shows a line break as a line of its own.
    if (look.text.contains('\n')) return false;
    colorsOf(row, col, v, look.fore, look.back, look.font);
    look.alignment = c.alignment;
    return true;
}

QString GridModel::shownText(int row, int col, const QVariant& v) const {
    QString text = formattedText(row, col);
    if (textHook_) textHook_(row, col, v, text);
    return text;
}

std::optional<QIcon> GridModel::pictureOf(int row, int col, const QVariant& v) const {
    const GridColumn& c = columns_[col];
    if (decorationHook_) {
        QIcon picture = decorationHook_(row, col, v);
        if (picture.isNull()) return std::nullopt;
        return picture;
    }
    if (!c.icon && !iconHook_) return std::nullopt;
    int icon = -1;
    if (c.icon) {
        if (auto n = toNumber(v)) icon = int(*n);
    }
    if (iconHook_) iconHook_(row, col, v, icon);
    if (icon >= 0 && icon < images_.size()) return images_[icon];
    return std::nullopt;
}

void GridModel::colorsOf(int row, int col, const QVariant& v, QColor& fore, QColor& back, QFont& font) const {
    const GridColumn& c = columns_[col];
    fore = c.fore;
    back = c.back;
    font = c.bold ? boldFont_ : normalFont_;
    if (c.greenRed) {
        if (auto n = toNumber(v)) fore = *n >= 0 ? QColor(0, 128, 0) : QColor(255, 0, 0);
    }
    if (formattingHook_) formattingHook_(row, col, v, fore, back, font);
}

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::CheckStateRole) return false;
    const int row = index.row(), col = index.column();
    const GridColumn& c = columns_[col];
    if (c.check == 0) return false;
    const auto state = static_cast<Qt::CheckState>(value.toInt());
    if (state == checkState(row, col)) return false;
    if (checkVeto_ && !checkVeto_(row, col, state)) return false;
    const QVariant stored =
        state == Qt::PartiallyChecked ? QVariant(2) : QVariant(state == Qt::Checked ? 1 : 0);
    rows_[row].values[col] = stored;
    emit dataChanged(index, index);
    emit cellCheckChanged(row, col, state);
    return true;
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columns_.size()) return {};
    if (role == Qt::DisplayRole) return columns_[section].header;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    if (role == RawValueRole) return columns_[section].key;
    if (role == Qt::ForegroundRole && columns_[section].headerFore.isValid())
        return columns_[section].headerFore;
    if (role == Qt::DecorationRole && !columns_[section].headerIcon.isNull())
        return columns_[section].headerIcon;
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const int check = columns_[index.column()].check;
    if (check != 0) f |= Qt::ItemIsUserCheckable;
    if (check == 2) f |= Qt::ItemIsUserTristate;
    return f;
}

bool GridModel::lessThan(int col, const Row& a, const Row& b) const {
    const QVariant& va = a.values[col];
    const QVariant& vb = b.values[col];
    if (customSort_)
        if (auto less = customSort_(col, va, vb)) return *less;
    if (columns_[col].numeric) return gc::NumericSortLess(toNumber(va), toNumber(vb));
    // Empty cells first, then numbers by value, then texts ignoring case.
    const auto na = toNumber(va), nb = toNumber(vb);
    auto rank = [](const QVariant& v, const std::optional<double>& n) {
        if (v.isNull() || !v.isValid() || v.toString().isEmpty()) return 0;
        return n ? 1 : 2;
    };
    const int ra = rank(va, na), rb = rank(vb, nb);
    if (ra != rb) return ra < rb;
    if (ra == 1) return *na < *nb;
    return va.toString().compare(vb.toString(), Qt::CaseInsensitive) < 0;
}

void GridModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columns_.size()) return;
    sortColumn_ = column;
    sortOrder_ = order;
    if (rows_.size() < 2) return;
    Updating u(*this);
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QVector<int> order_(rows_.size());
    std::iota(order_.begin(), order_.end(), 0);
    std::stable_sort(order_.begin(), order_.end(), [&](int x, int y) {
        return order == Qt::AscendingOrder ? lessThan(column, rows_[x], rows_[y])
                                           : lessThan(column, rows_[y], rows_[x]);
    });
    QVector<Row> sorted;
    sorted.reserve(rows_.size());
    QVector<int> newRowOf(rows_.size());
    for (int i = 0; i < order_.size(); ++i) {
        newRowOf[order_[i]] = i;
        sorted.push_back(std::move(rows_[order_[i]]));
    }
    rows_ = std::move(sorted);
    indexDirty_ = true;
    ++rowsMoved_;
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) to.push_back(index(newRowOf[i.row()], i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace tarvolen::app::gui
