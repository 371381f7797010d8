/*
 * Paints the main window's grids through two cooperating parts. SilkCache maps a silk value to a
 * picture index; each miss is queued in pending_, and a zero-delay timer runs process() after the
 * current paint. That pass reads the silk's file from the folder or asks the exchange, then emits
 * loaded. GridPainter installs text, formatting, decoration and, for the trades grid, tooltip
 * hooks on the grid model. Each hook takes the column's rule from findColumns and reads the row's
 * other values once into a single cached Row, which is invalidated by a generation counter that
 * model signals bump.
 */
#include "app/mainwindow/main_grid_paint.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QTimer>
#include <array>
#include <exception>
#include <memory>
#include <vector>

#include "app/gui/database_waits.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/image_list.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/mainwindow/grid_paint.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;

// ---- silks ----

namespace {

// What a silk that cannot be shown looks like: a grey shirt outline.
QPixmap placeholder(QSize size) {
    QPixmap p(size);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setPen(QColor(150, 150, 150));
    painter.setBrush(QColor(225, 225, 225));
    // The outline is inset 4 from the left and 2 from the top, and 9 narrower and 5 shorter than
    // the picture. For the silks' 26x21 size it is drawn at (4,2) with size 17x16.
    painter.drawRect(QRect(QPoint(4, 2), size - QSize(9, 5)));
    return p;
}

// The picture of a silk file; a placeholder for one too large or that holds no picture.
QPixmap silkPicture(const QString& file, QSize size) {
    // The file size is checked before anything is read. The declared size from QImageReader::size
    // is checked before read(), so an oversized file or picture is never decoded.
    if (QFileInfo(file).size() > SilkCache::kMaxFileBytes) return placeholder(size);
    QImageReader reader(file);
    const QSize natural = reader.size();
    // An invalid size, such as from a format that cannot report one or a file that is no picture,
    // also gives the placeholder.
    if (!natural.isValid() || natural.width() > SilkCache::kMaxPicturePixels ||
        natural.height() > SilkCache::kMaxPicturePixels)
        return placeholder(size);
    const QImage image = reader.read();
    if (image.isNull()) return placeholder(size);
    // The picture keeps its natural size here; ImageList::add scales it to the list's size.
    return QPixmap::fromImage(image);
}

}  // namespace

SilkCache::SilkCache(ImageList& pictures, Host host, QObject* parent)
    : QObject(parent),
      pictures_(pictures),
      host_(std::move(host)),
      requests_(host_.clock ? *host_.clock : core::Clock::program()) {}

int SilkCache::lookup(const QString& silkValue, bool mayRequest) {
    if (silkValue.isEmpty()) return 0;
    const QString key = QString::fromStdString(cm::SilkKey(silkValue.toStdString()));
    // A value whose SilkKey is empty has no picture and is never queued.
    if (key.isEmpty()) return 0;
    if (const int i = pictures_.indexOf(key); i > 0) return i;
    // pending_ is keyed by the raw silk value rather than the key, so process() can send that
    // value in the request. operator[] first inserts false, and the OR keeps permission once any
    // caller grants it: a runners-grid miss (true) followed by a trades-grid miss (false) stays
    // true.
    bool& ask = pending_[silkValue];
    ask = ask || mayRequest;
    // Only one pass is queued per batch. scheduled_ stays true until process() starts, so all
    // misses during one paint share a single pass, run from the event loop after painting ends.
    if (!scheduled_) {
        scheduled_ = true;
        QTimer::singleShot(0, this, [this] { process(); });
    }
    return 0;
}

void SilkCache::clear() {
    pictures_.clear();
}

void SilkCache::process() {
    // scheduled_ is cleared and pending_ swapped out first, so lookups made during this pass start
    // a new batch instead of changing the hash being looped over.
    scheduled_ = false;
    const QHash<QString, bool> pending = std::exchange(pending_, {});
    const QString folder = host_.folder ? host_.folder() : QString();
    bool added = false;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        const QString key = QString::fromStdString(cm::SilkKey(it.key().toStdString()));
        // Several values can share one key; once the first has been added, contains() skips the
        // rest.
        if (key.isEmpty() || pictures_.contains(key)) continue;
        // Without a folder no file is looked for, but the value may still be requested below.
        const QString file = folder.isEmpty() ? QString() : folder + "/" + key;
        if (!file.isEmpty() && QFileInfo::exists(file)) {
            // The picture is stored under the key so the next lookup finds it. When silkPicture
            // gives a placeholder, that placeholder stays as the silk's picture.
            pictures_.add(silkPicture(file, pictures_.imageSize()), key);
            added = true;
            continue;
        }
        // Values noted only by the trades grid are never requested, and nothing is requested while
        // the host reports the service suspended.
        if (!it.value() || (host_.suspended && host_.suspended())) continue;
        core::db::Connection* db = host_.db ? host_.db() : nullptr;
        if (!db) continue;
        try {
            // Asked for by painting, not by the user: it does not wait while another connection
            // holds the database.
            core::db::WaitLimit bound(app::gui::kTimerWriteWait, core::db::WaitLimit::Kind::Tick,
                                      app::gui::kTimerOwnWriteWait);
            requests_.request(*db, it.key().toStdString());
        } catch (const core::db::DbBusy&) {
            // The next paint of the silk asks again.
        } catch (const std::exception& e) {
            // The next paint of the silk tries again.
            if (!core::manageErrors()) throw;
            core::WriteLog(std::string("ERROR: frm_Main silk request: ") + e.what());
        }
    }
    // loaded is emitted only when a file was added. A request alone emits nothing, because its
    // picture is not in the cache yet.
    if (added) emit loaded();
}

// ---- the grids' paint rules ----

namespace {

// Integer and boolean variants become int64_t (true is 1), floating ones become double, and any
// other type becomes its string form. An invalid or null variant gives the empty Cell.
cm::Cell toCell(const QVariant& v) {
    if (!v.isValid() || v.isNull()) return {};
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Bool:
            return int64_t(v.toLongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble();
        default:
            return v.toString().toStdString();
    }
}

QColor toColor(const core::gui::Rgb& c) {
    return QColor(c.r, c.g, c.b);
}

// Maps the paint rules' list numbers, counted from 1, onto image lists in the given order. A
// number outside 1..size gives no list, and therefore index 0.
class Keys final : public cm::ImageKeys {
  public:
    explicit Keys(std::vector<const ImageList*> lists) : lists_(std::move(lists)) {}
    int indexOf(int list, std::string_view key) const override {
        const ImageList* l = at(list);
        // The string_view need not end in a terminator, so its length is passed explicitly.
        return l ? l->indexOf(QString::fromUtf8(key.data(), qsizetype(key.size()))) : 0;
    }
    const ImageList* at(int list) const {
        return list >= 1 && list <= int(lists_.size()) ? lists_[size_t(list - 1)] : nullptr;
    }

  private:
    std::vector<const ImageList*> lists_;
};

// The paint rules of one grid, with the other cells of the row they read found once by key and
// the row's values read once per row while the grid paints it.
class GridPainter final : public QObject {
  public:
    GridPainter(gui::Grid& grid, int index, MainGridPaintHost host)
        : QObject(&grid), model_(*grid.gridModel()), index_(index), host_(std::move(host)) {
        MainImages& images = *host_.images;
        // Grid 1 sees lists 1 status symbols, 2 flags, 3 sports. Every other grid sees 1 silks, 2
        // marks.
        keys_ = index == 1
                    ? std::make_unique<Keys>(
                          std::vector<const ImageList*>{&images.statusSymbols, &images.flags, &images.sports})
                    : std::make_unique<Keys>(std::vector<const ImageList*>{&images.silks, &images.marks});
        findColumns();
        // Any change of rows or values makes the rows' values be read again.
        const auto changed = [this] { ++generation_; };
        connect(&model_, &QAbstractItemModel::layoutChanged, this, changed);
        connect(&model_, &QAbstractItemModel::rowsInserted, this, changed);
        connect(&model_, &QAbstractItemModel::rowsRemoved, this, changed);
        connect(&model_, &QAbstractItemModel::dataChanged, this, changed);
        // A reset or header change may alter the column set, so columns are found again;
        // findColumns also bumps the generation.
        connect(&model_, &QAbstractItemModel::modelReset, this, [this] { findColumns(); });
        connect(&model_, &QAbstractItemModel::headerDataChanged, this, [this] { findColumns(); });

        model_.setTextHook(
            [this](int row, int col, const QVariant& v, QString& text) { this->text(row, col, v, text); });
        model_.setFormattingHook([this](int row, int col, const QVariant& v, QColor& fore, QColor& back,
                                        QFont& font) { colours(row, col, v, fore, back, font); });
        model_.setDecorationHook([this](int row, int col, const QVariant& v) { return icon(row, col, v); });
        // A trade the exchange refused says why wherever the pointer rests on it: its error mark
        // sits in the last column, and its status and error columns are hidden by default.
        if (index_ == 3)
            model_.setToolTipHook([this](int row, int, const QVariant&) {
                return QString::fromStdString(cm::TradeRowTip(this->row(row).trade));
            });
    }

  private:
    // rule drives text and colours, and iconRule (PaintColumnOf with true) drives icons. flags
    // copies the grid column's greenRed, numeric and icon settings, and whether check is nonzero.
    struct Column {
        cm::PaintColumn rule = cm::PaintColumn::Other;
        cm::PaintColumn iconRule = cm::PaintColumn::Other;
        cm::PaintFlags flags;
    };
    // The row's values the rules read, and the texts they point into.
    struct Row {
        // row -1 with generation 0 never matches, because generation_ starts at 1, so the first
        // call always reads.
        int row = -1;
        quint64 generation = 0;
        cm::MarketPaintRow market;
        cm::RunnerPaintRow runner;
        cm::TradePaintRow trade;
        std::string status, betSize, persistenceBack, persistenceLay;
    };

    void findColumns() {
        // columns_ lines up with the model's columns by index, which text, colours and icon rely
        // on.
        columns_.clear();
        for (const gui::GridColumn& c : model_.columns()) {
            Column col;
            const std::string key = c.key.toStdString();
            col.rule = cm::PaintColumnOf(key);
            col.iconRule = cm::PaintColumnOf(key, true);
            col.flags = {c.greenRed, c.numeric, c.icon, c.check != 0};
            columns_.push_back(col);
        }
        auto at = [this](const char* key) { return model_.columnIndex(key); };
        // In the markets grid the status is read from the "icon" column. A missing column gives a
        // negative index, which row() reads as an empty cell or text.
        statusCol_ = at(index_ == 1 ? "icon" : "Status");
        redFlagCol_ = at("Red flag");
        betSizeCol_ = at("Bet Size");
        // The order fixes the indices used in row(): 0–7 are the matched, required and SP count
        // columns, 8–9 the show flags, and 10–11 the persistence texts.
        tradeCols_ = {at("Matched Back Size"),     at("Matched Lay Size"),     at("Required Size Back"),
                      at("Required Size Lay"),     at("TotalSPBetsCountBack"), at("TotalSPBetsCountLay"),
                      at("TotalSPLBetsCountBack"), at("TotalSPLBetsCountLay"), at("show_persistence_back"),
                      at("show_persistence_lay"),  at("Persistence Back"),     at("Persistence Lay")};
        ++generation_;
    }

    const Row& row(int r) const {
        // Only one row is cached. Painting goes cell by cell across a row, so its cells share one
        // read. The returned reference changes on the next call for another row.
        if (cache_.row == r && cache_.generation == generation_) return cache_;
        Row& c = cache_;
        c.row = r;
        c.generation = generation_;
        auto cell = [&](int col) { return col >= 0 ? toCell(model_.value(r, col)) : cm::Cell{}; };
        auto text = [&](int col) {
            return col >= 0 ? model_.value(r, col).toString().toStdString() : std::string();
        };
        if (index_ == 1) {
            c.market = {cell(statusCol_), cell(redFlagCol_)};
        } else if (index_ == 2) {
            c.status = text(statusCol_);
            c.betSize = text(betSizeCol_);
            c.runner = {c.status, c.betSize, cell(redFlagCol_)};
        } else {
            c.status = text(statusCol_);
            c.persistenceBack = text(tradeCols_[10]);
            c.persistenceLay = text(tradeCols_[11]);
            cm::TradePaintRow& t = c.trade;
            t.status = c.status;
            t.matchedBack = cell(tradeCols_[0]);
            t.matchedLay = cell(tradeCols_[1]);
            t.requiredBack = cell(tradeCols_[2]);
            t.requiredLay = cell(tradeCols_[3]);
            t.spBetsBack = cell(tradeCols_[4]);
            t.spBetsLay = cell(tradeCols_[5]);
            t.splBetsBack = cell(tradeCols_[6]);
            t.splBetsLay = cell(tradeCols_[7]);
            t.showPersistenceBack = cell(tradeCols_[8]);
            t.showPersistenceLay = cell(tradeCols_[9]);
            t.persistenceBack = c.persistenceBack;
            t.persistenceLay = c.persistenceLay;
        }
        return c;
    }

    void text(int r, int col, const QVariant& v, QString& text) const {
        // Until columns are found, or for a column outside them, the model's text is left as it
        // is.
        if (col < 0 || col >= int(columns_.size())) return;
        const Column& c = columns_[size_t(col)];
        cm::TextRule rule = cm::TextRule::Keep;
        if (index_ == 1)
            rule = cm::MarketCellText(c.rule, c.flags, toCell(v));
        else if (index_ == 2)
            rule = cm::RunnerCellText(c.rule, c.flags, toCell(v), row(r).runner);
        else
            rule = cm::TradeCellText(c.rule, c.flags, toCell(v), row(r).trade);
        // Keep leaves the text, Empty clears it, and Blank writes a single space.
        if (rule == cm::TextRule::Empty) text.clear();
        if (rule == cm::TextRule::Blank) text = " ";
    }

    void colours(int r, int col, const QVariant& v, QColor& fore, QColor& back, QFont& font) const {
        if (col < 0 || col >= int(columns_.size())) return;
        const Column& c = columns_[size_t(col)];
        cm::CellColours out;
        if (index_ == 1)
            out = cm::MarketCellColours(c.rule, c.flags, toCell(v), row(r).market);
        else if (index_ == 2)
            out = cm::RunnerCellColours(c.rule, c.flags, toCell(v), row(r).runner);
        else
            out = cm::TradeCellColours(c.rule, c.flags, toCell(v), row(r).trade);
        // This runs before a rule colour is applied, so a colour from the rule still wins.
        if (c.flags.greenRed && !out.fore) fore = model_.column(col).fore;  // no number: the column's own
        if (out.fore) fore = toColor(*out.fore);
        if (out.back) back = toColor(*out.back);
        // The hook only switches strike-out on; it never turns it off.
        if (out.struckThrough) font.setStrikeOut(true);
    }

    QIcon icon(int r, int col, const QVariant& v) const {
        if (col < 0 || col >= int(columns_.size())) return {};
        const Column& c = columns_[size_t(col)];
        // The result starts as list 1, index 0, so a rule that sets nothing gives no icon.
        cm::CellIcon out{1, 0};
        if (index_ == 1) {
            cm::MarketCellIcon(c.iconRule, c.flags, toCell(v), row(r).market, *keys_, out);
        } else if (c.iconRule == cm::PaintColumn::Silk) {
            out.list = cm::kSilkList;
            if (host_.silks) out.index = host_.silks->lookup(v.toString(), index_ == 2);
        } else if (index_ == 2) {
            cm::RunnerCellIcon(c.iconRule, row(r).runner, out);
        } else {
            // Without a marketClosed hook, the market counts as open.
            const bool closed = host_.marketClosed && host_.marketClosed();
            cm::TradeCellIcon(c.iconRule, toCell(v), row(r).trade, closed, out);
        }
        const ImageList* list = keys_->at(out.list);
        // Index 0, or a list number with no list, gives a null icon.
        return list && out.index > 0 ? list->icon(out.index) : QIcon();
    }

    gui::GridModel& model_;
    int index_;
    MainGridPaintHost host_;
    std::unique_ptr<Keys> keys_;
    std::vector<Column> columns_;
    int statusCol_ = -1, redFlagCol_ = -1, betSizeCol_ = -1;
    std::array<int, 12> tradeCols_{};
    quint64 generation_ = 1;
    mutable Row cache_;
};

}  // namespace

// Call this after the grid's columns are set so findColumns sees them; later header changes are
// caught by the signal.
void InstallMainGridPaint(gui::Grid& grid, int index, const MainGridPaintHost& host) {
    new GridPainter(grid, index, host);
}

}  // namespace tarvolen::app::mainwindow
