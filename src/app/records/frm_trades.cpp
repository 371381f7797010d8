#include "app/records/frm_trades.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/gui/cr_calendar.h"
#include "app/gui/cr_label.h"
#include "app/gui/database_waits.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/grid_window_menus.h"
#include "app/gui/keyed_grid_refresh.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "app/mainwindow/image_list.h"
#include "app/mainwindow/runners_grid.h"
#include "app/records/grid_csv_export.h"
#include "app/records/records_common.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/base/block_giver.h"
#include "core/base/log.h"
#include "core/base/processors.h"
#include "core/db/connection.h"
#include "core/db/datetime.h"
#include "core/db/timing.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/number_format.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/gui/strategy_lists.h"
#include "core/gui/twips.h"
#include "core/records/trade_lookup.h"
#include "core/records/trades_list.h"
#include "core/records/trades_list_follower.h"
#include "core/records/trades_list_readers.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::records {

namespace gc = core::gui;
namespace cr = core::records;

namespace {

constexpr const char* kForm = "frm_Trades";
constexpr int kMaxRows = 99999;
// The result column of the profit (its zero shows; every other numeric zero is blank).
constexpr int kPnlResultColumn = cr::kTrPnl;
const QColor kRequestedGrey(92, 92, 92);
const QColor kGain(0, 128, 0);
const QColor kLoss(255, 0, 0);

// The list's rows as grid records, built straight from the read in the grid's column order, in
// runs at once when the list is long: each text is made a QString once for a run of equal texts in
// its column (the rows of one race, strategy or event share theirs). For a full reload the rows
// go straight into rows made ready for the grid (GridModel::PreparedRows), which it takes at once.
// Result columns that feed no grid column by name but one by RstID, or the key, keep a place after
// the grid's columns.
class TradeRecords final : public cr::TradesRowSink, public gui::RecordSource {
  public:
    // `whole`: for a full reload, whose rows hold the grid's columns only and are handed over
    // all at once, keyed by trade id, with the total of grid column `totalColumn`.
    TradeRecords(const gui::GridModel& model, bool whole, int totalColumn = -1)
        : whole_(whole),
          columns_(model.columnCount()),
          totalColumn_(totalColumn >= 0 && totalColumn < columns_ ? totalColumn : -1),
          place_(cr::kTradesColumnCount, -1),
          byName_(model.columnCount(), -1) {
        const auto names = cr::TradesColumnNames();
        for (int col = 0; col < cr::kTradesColumnCount; ++col) {
            names_ << QString::fromUtf8(names[size_t(col)].data(), qsizetype(names[size_t(col)].size()));
            const int c = model.columnIndex(names_.back());
            if (c >= 0 && byName_[c] < 0) {
                byName_[c] = col;
                place_[size_t(col)] = c;
            }
        }
        width_ = columns_;
        if (whole_) return;
        const auto fed = [&](int col) {
            for (const auto& c : model.columns())
                if (c.rstId && *c.rstId == col) return true;
            return false;
        };
        for (int col = 0; col < cr::kTradesColumnCount; ++col)
            if (place_[size_t(col)] < 0 && (col == 0 || fed(col))) place_[size_t(col)] = width_++;
    }

    // RecordSource
    int columnCount() const override { return cr::kTradesColumnCount; }
    QString columnName(int col) const override { return names_.value(col); }
    bool next() override {
        unprepare();
        return ++pos_ < int(rows_.size());
    }
    QVariant value(int col) const override {
        if (col == cr::kTrId) return rows_[pos_].first;
        if (col < 0 || col >= cr::kTradesColumnCount || place_[size_t(col)] < 0) return {};
        return rows_[pos_].second.value(place_[size_t(col)]);
    }
    QString key(int col) const override {
        return col == cr::kTrId ? rows_[pos_].first : value(col).toString();
    }
    qsizetype size() const override { return prepared_ ? prepared_->size() : rows_.size(); }
    bool keysUnique() const override { return true; }  // the list holds each trade once
    QVector<QVariant> takeRow(const QVector<int>& source) override {
        if (source != byName_) return RecordSource::takeRow(source);
        QVector<QVariant> row = std::move(rows_[pos_].second);
        if (row.size() > columns_) row.resize(columns_);
        return row;
    }
    bool takeAll(const QVector<int>& source, int keyColumn,
                 QVector<QPair<QString, QVector<QVariant>>>& rows) override {
        if (!whole_ || source != byName_ || keyColumn != cr::kTrId) return false;
        unprepare();
        rows = std::move(rows_);
        rows_.clear();
        return true;
    }
    bool takePrepared(const QVector<int>& source, int keyColumn, int columns,
                      gui::GridModel::PreparedRows& rows) override {
        if (!prepared_ || source != byName_ || keyColumn != cr::kTrId || columns != prepared_->columns())
            return false;
        rows = std::move(*prepared_);
        prepared_.reset();
        return true;
    }

    // TradesRowSink: the rows in one run on the calling thread, or in runs by parts.
    void expect(int64_t rows) override {
        if (whole_)
            prepared_.emplace(qsizetype(rows), columns_);
        else
            rows_.resize(qsizetype(rows));
        one_ = std::make_unique<Writer>(*this, 0);
    }
    TradesRowSink* part(int64_t first) override { return &parts_.emplace_back(*this, qsizetype(first)); }
    void beginRow() override { one_->beginRow(); }
    void null(int col) override { one_->null(col); }
    void integer(int col, int64_t v) override { one_->integer(col, v); }
    void real(int col, double v) override { one_->real(col, v); }
    void text(int col, std::string_view v) override { one_->text(col, v); }
    void endRow() override { one_->endRow(); }
    // Once every row is composed: the total of the rows made ready for a full reload.
    void finish() {
        if (!prepared_ || totalColumn_ < 0) return;
        double total = one_ ? one_->total() : 0.0;
        for (const Writer& w : parts_) total += w.total();
        prepared_->setTotal(totalColumn_, total);
    }

  private:
    // Fills the rows from `first` on.
    class Writer final : public cr::TradesRowSink {
      public:
        Writer(TradeRecords& records, qsizetype first)
            : records_(records), next_(first), last_(size_t(cr::kTradesColumnCount)) {}
        void beginRow() override {
            if (records_.prepared_) {
                // Written in place, in the cells made ready for the grid.
                at_ = next_++;
                cells_ = records_.prepared_->cells(at_);
                madeKey_.clear();
                key_ = &madeKey_;
            } else {
                auto& row = records_.rows_[next_++];
                row.second = QVector<QVariant>(records_.width_);
                cells_ = row.second.data();
                key_ = &row.first;
            }
        }
        void null(int) override {}
        void integer(int col, int64_t v) override {
            if (QVariant* c = cell(col)) *c = QVariant(qlonglong(v));
        }
        void real(int col, double v) override {
            if (QVariant* c = cell(col)) *c = QVariant(v);
        }
        void text(int col, std::string_view v) override { put(col, v); }
        void endRow() override {
            if (!records_.prepared_) return;
            if (records_.totalColumn_ >= 0) gui::GridModel::addToTotal(total_, cells_[records_.totalColumn_]);
            records_.prepared_->setKey(at_, std::move(madeKey_));
        }
        double total() const { return total_; }

      private:
        struct Last {
            bool set = false;
            std::string text;
            QVariant value;
        };
        QVariant* cell(int col) {
            const int at = records_.place_[size_t(col)];
            return at < 0 ? nullptr : &cells_[at];
        }
        void put(int col, std::string_view v) {
            if (col == cr::kTrId) *key_ = QString::fromUtf8(v.data(), qsizetype(v.size()));
            QVariant* c = cell(col);
            if (!c) return;
            if (col == cr::kTrId) {
                *c = *key_;
                return;
            }
            Last& last = last_[size_t(col)];
            if (!last.set || v != last.text) {
                last.value = QVariant(QString::fromUtf8(v.data(), qsizetype(v.size())));
                last.text.assign(v);
                last.set = true;
            }
            *c = last.value;
        }
        TradeRecords& records_;
        qsizetype next_;
        qsizetype at_ = 0;           // the row being made, of the prepared rows
        QString madeKey_;            // that row's key, until it is set
        QVariant* cells_ = nullptr;  // the row's cells
        QString* key_ = nullptr;     // and its key
        std::vector<Last> last_;
        double total_ = 0;  // of the rows made
    };

    // The rows prepared for the grid go back to being records (a grid that does not take them so).
    void unprepare() {
        if (!prepared_) return;
        rows_ = prepared_->release();
        prepared_.reset();
    }

    bool whole_;
    int columns_;             // the grid's
    int totalColumn_;         // the grid column summed for a full reload, -1 when none
    int width_ = 0;           // of a row: the grid's columns and the extra places
    QStringList names_;       // of the result columns
    std::vector<int> place_;  // by result column: its place in a row, -1 when none
    QVector<int> byName_;     // by grid column: the result column of its name, -1 when none
    QVector<QPair<QString, QVector<QVariant>>> rows_;  // each row with its key
    std::optional<gui::GridModel::PreparedRows> prepared_;
    std::unique_ptr<Writer> one_;
    std::deque<Writer> parts_;
    int pos_ = -1;
};

// The list's read as the filters were applied.
cr::TradesQuery QueryOf(const frm_Trades::AppliedFilter& applied) {
    cr::TradesQuery query;
    query.args.from = applied.from.toStdString();
    query.args.to = applied.to.toStdString();
    query.args.strategyId = applied.strategyId;
    query.args.searchText = applied.keyword.toStdString();
    query.args.tradeStatus = applied.tradeStatus;
    query.args.raceId = 0;
    query.active = applied.active;
    query.closed = applied.closed;
    query.limit = kMaxRows;
    return query;
}

gui::KeyedRefreshOptions RefreshOptions() {
    gui::KeyedRefreshOptions options;
    options.rowLimit = kMaxRows;
    options.addAtTop = true;
    options.compareVisibleOnly = true;
    options.sourceByRstId = true;
    options.repaintWholeRow = true;  // the request markers colour other cells of the row
    options.totalColumnKey = "P&L";
    return options;
}

// The tick's readers: half the processors this process may use (at most four), so that a read
// every second leaves the others to the trading.
int TickReaders() {
    return std::clamp(core::UsableProcessors() / 2, 1, 4);
}

using core::GiveBack;

// On a pool thread, so that no window waits for it: lets go of `spent` (what a read no longer
// needs: its readers, whose threads are joined and whose connections are closed, or the list it
// replaced), then asks for its large blocks to be given back as `giveBack` says; `heldUntilGone` is held
// until then.
// (Called on the window thread: a pool thread started from one of the readers' would run at their
// low priority.)
void ReleaseInBackground(std::shared_ptr<void> spent, GiveBack giveBack,
                         std::shared_ptr<void> heldUntilGone = {}) {
    QThreadPool::globalInstance()->start(
        [spent = std::move(spent), giveBack, heldUntilGone = std::move(heldUntilGone)]() mutable {
            spent.reset();
            core::GiveBackBlocksAside(giveBack);
            heldUntilGone.reset();
        });
}

// Held by whatever frees part of a search's memory on another thread: once the last holder lets go
// (often a thread of the search's, at its low priority), the large blocks the search left are given
// back once they have rested. The token is an object of its own, so that the window tells whether
// it holds one.
struct GiveBackWhenFreed {
    GiveBackWhenFreed() = default;
    GiveBackWhenFreed(const GiveBackWhenFreed&) = delete;
    GiveBackWhenFreed& operator=(const GiveBackWhenFreed&) = delete;
    ~GiveBackWhenFreed() { core::GiveBackBlocksAside(GiveBack::Rested); }
};
std::shared_ptr<void> GiveBackOnceFreed() {
    return std::make_shared<GiveBackWhenFreed>();
}

void setInterval(QTimer* t, int64_t ms) {
    if (ms > 0) t->setInterval(int(std::min<int64_t>(ms, INT32_MAX)));
}

// Today's local date by the clock SQL's getdate() reads.
std::chrono::year_month_day localToday() {
    return std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(core::db::nowLocal(core::db::sqlClock())));
}

QLabel* caption(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont f("Tahoma");
    f.setPointSizeF(7);
    f.setBold(true);
    l->setFont(f);
    l->setStyleSheet("color: rgb(64,64,64);");
    return l;
}

}  // namespace

frm_Trades::frm_Trades(const WindowContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(kForm);
    setWindowTitle("Trades");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(gc::TwipsToPixels(18000), gc::TwipsToPixels(7995));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The top row: the gross profit corner and the filter panel.
    auto* top = new QWidget(this);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(0);
    auto* corner = new QWidget(top);
    corner->setFixedWidth(gc::TwipsToPixels(1695));
    auto* cornerColumn = new QVBoxLayout(corner);
    cornerColumn->setContentsMargins(0, 0, 0, 0);
    cornerColumn->setSpacing(0);
    crLbl0_ = new gui::crLabel(corner);
    crLbl0_->setObjectName("cr_Lbl_0");
    crLbl0_->setWidth(1695);
    crLbl0_->setFixedHeight(gc::TwipsToPixels(285));
    crLbl0_->setLabel(gui::ToWindowsColour(QColor(0, 96, 0)), "Gross P&L");
    label2_ = new QLabel("0,00", corner);
    label2_->setObjectName("label2_0");
    QFont total("Arial");
    total.setPointSize(12);
    total.setBold(true);
    label2_->setFont(total);
    label2_->setAlignment(Qt::AlignCenter);
    label2_->setAutoFillBackground(true);
    label2_->setPalette(QPalette(Qt::white));
    cornerColumn->addWidget(crLbl0_);
    cornerColumn->addWidget(label2_, 1);
    topRow->addWidget(corner);

    picture1_ = new QWidget(top);
    picture1_->setObjectName("Picture1_1");
    picture1_->setFixedHeight(gc::TwipsToPixels(645) + 6);
    picture1_->setAutoFillBackground(true);
    picture1_->setPalette(QPalette(QColor(236, 236, 236)));
    auto* panel = new QGridLayout(picture1_);
    panel->setContentsMargins(6, 2, 6, 2);
    panel->setHorizontalSpacing(8);
    panel->setVerticalSpacing(1);
    lstDate_ = new QComboBox(picture1_);
    lstDate_->setObjectName("lst_Date");
    for (const char* item : cr::kTradeDateItems) lstDate_->addItem(item);
    lstStrategy_ = new QComboBox(picture1_);
    lstStrategy_->setObjectName("lst_Strategy_0");
    lstStrategy_->setMinimumWidth(260);
    lstStrategy_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    int col = 0;
    panel->addWidget(caption("EVENT DATE RANGE", picture1_), 0, col);
    panel->addWidget(lstDate_, 1, col++);
    const char* rangeCaptions[] = {"DATE FROM", "DATE TO"};
    for (int i = 0; i < 2; ++i) {
        auto* l = new QLabel(picture1_);
        l->setObjectName(QString("txt_range_%1").arg(i));
        l->setFrameShape(QFrame::Box);
        l->setAutoFillBackground(true);
        l->setPalette(QPalette(Qt::white));
        l->setMinimumWidth(125);
        l->setCursor(Qt::PointingHandCursor);
        l->installEventFilter(this);
        txtRange_[size_t(i)] = l;
        panel->addWidget(caption(rangeCaptions[i], picture1_), 0, col);
        panel->addWidget(l, 1, col++);
    }
    panel->addWidget(caption("STRATEGY", picture1_), 0, col);
    panel->addWidget(lstStrategy_, 1, col++);
    auto* marketBoxes = new QHBoxLayout;
    const char* marketCaptions[] = {"Active", "Closed"};
    for (int i = 0; i < 2; ++i) {
        check1_[size_t(i)] = new QCheckBox(marketCaptions[i], picture1_);
        check1_[size_t(i)]->setObjectName(QString("Check1_%1").arg(i));
        marketBoxes->addWidget(check1_[size_t(i)]);
    }
    panel->addWidget(caption("MARKET STATUS ", picture1_), 0, col);
    panel->addLayout(marketBoxes, 1, col++);
    txtHorsename_ = new QLineEdit(picture1_);
    txtHorsename_->setObjectName("txt_Horsename");
    txtHorsename_->setMinimumWidth(140);
    panel->addWidget(caption("KEYWORD", picture1_), 0, col);
    panel->addWidget(txtHorsename_, 1, col++);
    auto* statusBoxes = new QHBoxLayout;
    const char* statusCaptions[] = {"O", "C", "X", "S"};
    for (int i = 0; i < 4; ++i) {
        check2_[size_t(i)] = new QCheckBox(statusCaptions[i], picture1_);
        check2_[size_t(i)]->setObjectName(QString("Check2_%1").arg(i));
        statusBoxes->addWidget(check2_[size_t(i)]);
    }
    QLabel* frameStatus = caption("TRADE STATUS ", picture1_);
    frameStatus->setObjectName("frame_Status");
    panel->addWidget(frameStatus, 0, col);
    panel->addLayout(statusBoxes, 1, col++);
    btnSearch_ = new QPushButton("Search", picture1_);
    btnSearch_->setObjectName("btn_Search_0");
    panel->addWidget(btnSearch_, 1, col++);
    panel->setColumnStretch(col, 1);
    topRow->addWidget(picture1_, 1);
    layout->addWidget(top);

    for (int i = 0; i < 2; ++i) check1_[size_t(i)]->setChecked(true);
    check2_[0]->setChecked(true);
    check2_[1]->setChecked(true);
    check2_[2]->setChecked(false);
    check2_[3]->setChecked(true);

    calendar_ = new gui::crCalendar(this);
    calendar_->setObjectName("crCalendar1");
    calendar_->today = [] {
        const auto d = localToday();
        return gc::Date{int(d.year()), int(unsigned(d.month())), int(unsigned(d.day()))};
    };
    calendar_->hide();

    // The right-click menu of the rows.
    popup_ = new QMenu(this);
    popup_->setObjectName("mRightPopup");
    QAction* search = popup_->addAction("Search");
    search->setObjectName("mnusearch");
    search->setVisible(false);
    item("mnu_hedge_trade", "Hedge", &frm_Trades::mnu_hedge_trade_Click);
    item("mnu_delete_unmatched", "Cancel", &frm_Trades::mnu_delete_unmatched_Click);
    item("mnu_closetrade", "Close", &frm_Trades::mnu_closetrade_Click);
    popup_->addSeparator();
    item("mnu_check_bets", "Recheck", &frm_Trades::mnu_check_bets_Click);
    item("mnueditpl", "Edit P&&L", &frm_Trades::mnueditpl_Click);
    item("mnudeletetrade", "Delete", &frm_Trades::mnudeletetrade_Click);
    popup_->addSeparator();
    item("mnu_exprwatch", "Expression Watcher", &frm_Trades::mnu_exprwatch_Click);
    item("mnu_tradedetails", "View Log", &frm_Trades::mnu_tradedetails_Click);
    popup_->addSeparator();
    item("mnu_csv", "Export To .csv", &frm_Trades::mnu_csv_Click);
    popup_->addSeparator();
    const gui::GridWindowMenus menus =
        gui::AddGridMenus(popup_, this, [this](bool family, int item) { fontChosen(family, item); });
    fontFamilyMenu_ = menus.fontFamily;
    fontSizeMenu_ = menus.fontSize;
    columnsMenu_ = menus.columns;

    timer_ = new QTimer(this);
    timer_->setObjectName("Timer1");
    connect(timer_, &QTimer::timeout, this, [this] { tickTrades(); });
    background_ = std::make_unique<gui::BackgroundRead>(this);
    searchRead_ = std::make_unique<gui::BackgroundRead>(this, /*below=*/true);
    // From the window thread, so that memory is given back at its priority.
    core::StartBlockGiver();
    keepTimer_ = new QTimer(this);
    keepTimer_->setSingleShot(true);
    keepTimer_->setInterval(kSearchKeepMs);
    connect(keepTimer_, &QTimer::timeout, this, [this] { releaseSearch(); });
    giveBackTimer_ = new QTimer(this);
    giveBackTimer_->setSingleShot(true);
    giveBackTimer_->setInterval(kSearchGiveBackMs);
    connect(giveBackTimer_, &QTimer::timeout, this, [this] { giveBackAfter_.reset(); });

    trapped("Load", [&] {
        core::db::Connection& db = context_.db();
        gc::SqlGridFieldSource fields(db);
        gc::DbGuiValueStore store(db);
        gui::GridWindow parts = gui::OneGridWindow(kForm, this, layout, grid_, columnsMenu_);
        // The market status balls: 1 open, 2 suspended, 3 in play, 6 closed (0 is no picture).
        const QColor balls[6] = {QColor(0, 150, 0),    QColor(210, 0, 0),    QColor(236, 117, 0),
                                 QColor(130, 50, 160), QColor(40, 100, 200), QColor(150, 150, 150)};
        parts.images << QIcon();
        for (const QColor& c : balls) parts.images << QIcon(mainwindow::DrawDot(QSize(13, 13), c));
        parts.formatSettings = gui::LocaleFormatSettings(q(core::startup::Global().CurrencySymbol));
        gui::SetupGridColumns(parts, fields, store, flags_);
        gui::LoadWindowPosition(this, store);
    });
    if (!grid_) {
        grid_ = new gui::Grid(this);
        grid_->setObjectName("LV_1");
        layout->addWidget(grid_, 1);
    }
    applyGridRules();
    trapped("Load", [&] { InitTradeFilters(); });
    setInterval(timer_, core::startup::Global().RefreshTradesInterval);

    connect(lstDate_, &QComboBox::activated, this, [this](int) { lst_Date_Click(); });
    connect(btnSearch_, &QPushButton::clicked, this, [this] { btn_Search_Click(0); });
    connect(calendar_, &gui::crCalendar::btnClick, this, [this](int i) { crCalendar1_btnClick(i); });
    connect(grid_, &gui::Grid::cellRightClick, this, [this](int, int, const QPoint& at) {
        preparePopup();
        popup_->popup(at);
    });
    connect(grid_, &gui::Grid::cellDoubleClick, this, [this](int row, int) {
        if (row >= 0) mnu_tradedetails_Click();
    });
}

frm_Trades::~frm_Trades() {
    abandonSearch();
    abandonTick();
    releaseSearch();
    // Once the window's rows are gone (after this destructor), the large blocks they held are given
    // back to the system at once, with none kept for a next search: a year listed held hundreds of
    // megabytes.
    QTimer::singleShot(0, qApp, [] { core::GiveBackBlocksAside(GiveBack::All); });
}

QAction* frm_Trades::item(const char* name, const QString& caption, void (frm_Trades::*slot)()) {
    QAction* a = popup_->addAction(caption);
    a->setObjectName(name);
    connect(a, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    return a;
}

bool frm_Trades::trapped(const char* what, const std::function<void()>& step, const QString& title) {
    return gui::TrappedStep(kForm, what, step, this, &context_.ask(), title);
}

void frm_Trades::report(const QString& title, const std::string& message) {
    if (!message.empty()) context_.ask().message(this, gui::Prompts::Icon::Warning, title, q(message));
}

void frm_Trades::applyGridRules() {
    gui::GridModel* model = grid_->gridModel();
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setAlternatingRowColors(false);
    grid_->setStyleSheet("QTableView { background: white; gridline-color: rgb(224,224,224); }");
    // The two request markers keep their width 0.
    for (const char* key : {"lay_is_req", "back_is_req"}) {
        const int c = model->columnIndex(key);
        if (c >= 0) {
            grid_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
            grid_->setColumnWidthPx(c, 0);
        }
    }
    // Zeros are blank in numeric columns, except the profit's.
    model->setTextHook([model](int, int col, const QVariant& value, QString& text) {
        const gui::GridColumn& c = model->column(col);
        if (!c.numeric || c.rstId == kPnlResultColumn) return;
        if (const auto n = gui::GridModel::toNumber(value); n && *n == 0) text.clear();
    });
    // A side whose figures are only requested draws grey.
    model->setFormattingHook([model](int row, int col, const QVariant&, QColor& fore, QColor&, QFont&) {
        const QString key = model->column(col).key;
        const bool lay = key.compare("Lay Size", Qt::CaseInsensitive) == 0 ||
                         key.compare("Lay Avg Price", Qt::CaseInsensitive) == 0;
        const bool back = key.compare("Back Size", Qt::CaseInsensitive) == 0 ||
                          key.compare("Back Avg Price", Qt::CaseInsensitive) == 0;
        if (!lay && !back) return;
        const int flag = model->columnIndex(lay ? "lay_is_req" : "back_is_req");
        if (flag >= 0 && gui::GridModel::toNumber(model->value(row, flag)) == 1.0) fore = kRequestedGrey;
    });
}

// ---- filters

void frm_Trades::InitTradeFilters() {
    lstDate_->setCurrentIndex(int(cr::TradeDateItem::Today));
    lst_Date_Click();
    QVector<gui::StrategyFilterEntry> entries;
    for (const auto& e : gc::ReadStrategyFilter(context_.db(), kForm)) entries.push_back({e.id, q(e.descr)});
    gui::FillStrategyFilter(lstStrategy_, entries);
}

void frm_Trades::lst_Date_Click() {
    for (QLabel* l : txtRange_) l->setEnabled(false);
    const auto item = static_cast<cr::TradeDateItem>(std::max(0, lstDate_->currentIndex()));
    const auto range = cr::TradeDateRange(item, localToday());
    if (!range) {
        for (QLabel* l : txtRange_) l->setEnabled(true);
        return;
    }
    txtRange_[0]->setText(q(range->first));
    txtRange_[1]->setText(q(range->second));
}

void frm_Trades::txt_range_Click(int index) {
    QLabel* label = txtRange_[size_t(index)];
    if (!label->isEnabled()) return;
    const QString day = label->text().left(10);
    try {
        calendar_->ShowCalendar(day, day);
    } catch (const std::exception&) {
        const auto d = localToday();
        const QString today = QString("%1-%2-%3")
                                  .arg(int(d.year()), 4, 10, QChar('0'))
                                  .arg(unsigned(d.month()), 2, 10, QChar('0'))
                                  .arg(unsigned(d.day()), 2, 10, QChar('0'));
        calendar_->ShowCalendar(today, today);
    }
    const QPoint at =
        label->mapTo(this, QPoint(label->width() - gc::TwipsToPixels(60), gc::TwipsToPixels(120)));
    calendar_->move(std::min(at.x(), std::max(0, width() - calendar_->width())), at.y());
    calendar_->setProperty("Tag", QString::number(index));
    calendar_->raise();
    calendar_->show();
}

void frm_Trades::crCalendar1_btnClick(int) {
    // Ok and Cancel alike write the day the calendar shows as chosen.
    calendar_->hide();
    const QString tag = calendar_->property("Tag").toString();
    if (tag == "0" || tag == "1") txtRange_[size_t(tag.toInt())]->setText(calendar_->dateSelected);
}

bool frm_Trades::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int i = 0; i < 2; ++i)
            if (watched == txtRange_[size_t(i)]) {
                txt_range_Click(i);
                return true;
            }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- search and refresh

void frm_Trades::btn_Search_Click(int index) {
    if (index == 0) {
        calendar_->hide();
        applied_.keyword = txtHorsename_->text();
        applied_.from = txtRange_[0]->text();
        applied_.to = txtRange_[1]->text();
        applied_.active = check1_[0]->isChecked();
        applied_.closed = check1_[1]->isChecked();
        applied_.tradeStatus = cr::TradeStatusList(check2_[0]->isChecked(), check2_[1]->isChecked(),
                                                   check2_[2]->isChecked(), check2_[3]->isChecked());
        const int chosen = lstStrategy_->currentIndex();
        lstStrategy_->setProperty("tag", chosen);
        applied_.strategyId = chosen >= 0 ? lstStrategy_->itemData(chosen).toLongLong() : 0;
        searched_ = true;
        reload_all = 1;
        RefreshTrades(1);
    }
    SetTimer(timer_, core::startup::Global().RefreshTradesInterval);
}

// What a search read, on its way to the grid. What it still holds when it goes (a search replaced
// by another, or failed) is freed on a pool thread: a year's rows would hold the window up.
struct frm_Trades::SearchFound {
    std::shared_ptr<gui::RecordSource> records;
    std::shared_ptr<cr::TradesListFollower> follower;
    cr::TradesListFollower::Found read;
    bool whole = false;  // read for a full reload

    SearchFound() = default;
    SearchFound(SearchFound&&) = default;
    SearchFound& operator=(SearchFound&&) = delete;
    ~SearchFound() {
        if (records) ReleaseInBackground(std::move(records), GiveBack::No);
        if (follower) ReleaseInBackground(std::move(follower), GiveBack::No);
    }
};

void frm_Trades::RefreshTrades(int) {
    if (!searched_) return;
    if (reload_all != 1 && grid_->gridModel()->rowCount() > 0 && follower_ && !searching() &&
        !context_.db().fileName().empty()) {
        // The list brought up to date as a tick does: only what changed since its last read is read,
        // on the reading thread, and only that changes in the grid (a tick in flight, read maybe
        // before the change, is followed by another at once).
        if (background_->busy())
            tickAgain_ = true;
        else
            tickTrades();
        return;
    }
    // What a tick has in flight would be older than this, and so would a search under way.
    abandonTick();
    abandonSearch();
    core::db::Connection& db = context_.db();
    if (db.fileName().empty()) {
        refreshInPlace();
        return;
    }
    try {
        {
            // A measurement: while another program holds the database it is dropped at once, as a
            // timer's would be, rather than keeping the window waiting.
            core::db::WaitLimit bound(gui::kTimerWriteWait, core::db::WaitLimit::Kind::Tick,
                                      gui::kTimerOwnWriteWait);
            core::db::sp_TimingStart(db, "gui:trades");
        }
        // The search reads through read connections of its own, kept for a search that follows
        // soon; the ticks read only what changed, through the reading thread's connection.
        keepTimer_->stop();
        if (searchReaders_ && searchReaders_->file() != db.fileName()) releaseSearch();
        if (!searchReaders_) searchReaders_ = std::make_shared<cr::TradesListReaders>(db.fileName());
        const bool whole = reload_all == 1 || grid_->gridModel()->rowCount() == 0;
        auto records = std::make_shared<TradeRecords>(*grid_->gridModel(), whole,
                                                      grid_->gridModel()->columnIndex("P&L"));
        // The list the ticks follow once the rows are shown.
        auto follower = std::make_shared<cr::TradesListFollower>(QueryOf(applied_));
        // Once the last of what the search leaves behind is freed on other threads (its own rows
        // read, the list and rows it replaces), and no search followed it for kSearchGiveBackMs, what it
        // left is given back: a year's search costs its memory only while it runs, and searches in
        // quick succession reuse it instead of faulting it in again.
        giveBackTimer_->stop();
        if (!giveBackAfter_) giveBackAfter_ = GiveBackOnceFreed();
        auto abandon = std::make_shared<std::atomic<bool>>(false);
        searchAbandon_ = abandon;
        showSearching(true);
        searchRead_->start<SearchFound>(
            db,
            [records, follower, abandon, whole, readers = searchReaders_,
             giveBackAfter = giveBackAfter_](core::db::Connection& c) {
                SearchFound found;
                found.records = records;
                found.follower = follower;
                found.whole = whole;
                // What the ticks need of the rows read is made while the grid takes them (the first
                // tick waits for it on the reading thread).
                found.read = follower->readWhole(c, *records, readers.get(), abandon.get(),
                                                 /*keepLater=*/true, giveBackAfter);
                records->finish();
                return found;
            },
            [this](SearchFound& found) { trappedRefresh([&] { applySearch(found); }); },
            [this](std::exception_ptr e) {
                searchAbandon_.reset();
                showSearching(false);
                giveBackTimer_->start();
                if (searchReaders_) keepTimer_->start();
                // The list keeps what it showed; a failure repeated at every search is logged once.
                trappedRefresh([&] { std::rethrow_exception(e); });
            });
    } catch (const std::exception& e) {
        searchAbandon_.reset();
        showSearching(false);
        giveBackTimer_->start();
        if (!core::manageErrors()) throw;
        gui::LogRefreshErrorOnce(lastRefreshError_, "frm_Trades", e);
    }
}

void frm_Trades::applySearch(SearchFound& found) {
    searchAbandon_.reset();
    showSearching(false);
    giveBackTimer_->start();
    if (searchReaders_) keepTimer_->start();
    // Its writes (the window's timing) wait as a timer's do: the rows are shown whatever another
    // program does with the database.
    core::db::WaitLimit bound(gui::kTimerWriteWait, core::db::WaitLimit::Kind::Tick, gui::kTimerOwnWriteWait);
    core::db::Connection& db = context_.db();
    gui::GridModel& model = *grid_->gridModel();
    // The ticks follow the list read from now on; the one they followed until now goes on a pool
    // thread.
    ReleaseInBackground(std::exchange(follower_, std::move(found.follower)), GiveBack::No, giveBackAfter_);
    gui::KeyedRefreshResult result;
    try {
        if (found.whole) {
            reload_all = 1;
            // The rows shown until now are cleared here (as the refresh would), holding the blocks'
            // give-back until they are freed.
            model.clearRows(giveBackAfter_);
        }
        result = gui::KeyedGridRefresh(*grid_, RefreshOptions()).run(*found.records, reload_all);
    } catch (...) {
        // The list holds part of what was read: the next tick compares every row with it.
        follower_->forget();
        throw;
    }
    // Unless the list holds what was read, the next tick compares every row with the grid.
    if (model.rowCount() != found.read.rows) follower_->forget();
    showSummary(result.total);
    if (!isVisible()) show();
    core::db::sp_TimingStop(db, "gui:trades");
    lastRefreshError_.clear();
}

void frm_Trades::refreshInPlace() {
    try {
        core::db::Connection& db = context_.db();
        core::db::sp_TimingStart(db, "gui:trades");
        TradeRecords records(*grid_->gridModel(), reload_all == 1 || grid_->gridModel()->rowCount() == 0);
        auto follower = std::make_shared<cr::TradesListFollower>(QueryOf(applied_));
        const cr::TradesListFollower::Found found = follower->readWhole(db, records);
        if (reload_all == 1) grid_->gridModel()->clearRows();
        gui::KeyedGridRefresh refresh(*grid_, RefreshOptions());
        const gui::KeyedRefreshResult result = refresh.run(records, reload_all);
        if (grid_->gridModel()->rowCount() != found.rows) follower->forget();
        follower_ = std::move(follower);
        showSummary(result.total);
        if (!isVisible()) show();
        core::db::sp_TimingStop(db, "gui:trades");
        lastRefreshError_.clear();
    } catch (const std::exception& e) {
        // The list keeps what it showed; a failure repeated at every search is logged once.
        if (!core::manageErrors()) throw;
        gui::LogRefreshErrorOnce(lastRefreshError_, "frm_Trades", e);
    }
}

void frm_Trades::abandonSearch() {
    if (!searchAbandon_) return;
    searchAbandon_->store(true);
    searchAbandon_.reset();
    searchRead_->forget();
    showSearching(false);
}

void frm_Trades::showSearching(bool on) {
    if (on) {
        setWindowTitle(QString("Trades (%1) searching...").arg(grid_->gridModel()->rowCount()));
        setCursor(Qt::BusyCursor);
    } else {
        setWindowTitle(QString("Trades (%1)").arg(grid_->gridModel()->rowCount()));
        unsetCursor();
    }
}

void frm_Trades::waitForSearch() {
    while (searching() || background_->busy()) {
        searchRead_->waitIdle();
        background_->waitIdle();
        QCoreApplication::processEvents();
    }
}

// What a tick found: the rows that are new or differ from what the list holds, in the list's
// order (with `all`: every row listed, the list's rows unknown), the trades no longer listed,
// and the rows and profit of the list as read.
struct frm_Trades::TickFound {
    std::shared_ptr<gui::RecordSource> changed;
    bool all = false;
    QStringList gone;
    int64_t filled = 0;  // the last rows of `changed` take the places of those that left, at the end
    int64_t rows = 0;
    double total = 0;

    TickFound() = default;
    TickFound(TickFound&&) = default;
    TickFound& operator=(TickFound&&) = delete;
    // The whole list, read when the follower could not tell what changed, is freed on a pool thread.
    ~TickFound() {
        if (all && changed) ReleaseInBackground(std::move(changed), GiveBack::No);
    }
};

void frm_Trades::tickTrades() {
    if (!searched_ || background_->busy() || searching()) return;
    trappedRefresh([&] {
        core::db::Connection& db = context_.db();
        if (db.fileName().empty() || !follower_) {
            // A database in memory (no connection of another thread reaches it), or no list to follow.
            RefreshTrades(1);
            return;
        }
        {
            // A measurement: dropped at once while another program holds the database, whoever asked.
            core::db::WaitLimit bound(gui::kTimerWriteWait, core::db::WaitLimit::Kind::Tick,
                                      gui::kTimerOwnWriteWait);
            core::db::sp_TimingStart(db, "gui:trades");
        }
        auto abandon = std::make_shared<std::atomic<bool>>(false);
        tickAbandon_ = abandon;
        auto records = std::make_shared<TradeRecords>(*grid_->gridModel(), false);
        background_->start<TickFound>(
            db,
            [records, abandon, follower = follower_, file = db.fileName()](core::db::Connection& c) {
                // Only what changed since the last read, unless the follower cannot tell: then the
                // whole list through readers that go with the read.
                auto readers = std::make_unique<cr::TradesListReaders>(file, TickReaders());
                const cr::TradesListFollower::Found read =
                    follower->readChanges(c, *records, readers.get(), abandon.get());
                readers.reset();
                if (read.whole) core::GiveBackBlocksAside(GiveBack::Rested);
                TickFound found;
                found.all = read.whole;
                for (const int64_t id : read.gone) found.gone << QString::number(id);
                found.filled = read.filled;
                found.rows = read.rows;
                found.total = read.total;
                found.changed = records;
                return found;
            },
            [this](TickFound& found) {
                trappedRefresh([&] { applyTick(found); });
                if (std::exchange(tickAgain_, false)) tickTrades();
            },
            [this](std::exception_ptr e) {
                trappedRefresh([&] { std::rethrow_exception(e); });
                if (std::exchange(tickAgain_, false)) tickTrades();
            });
    });
}

void frm_Trades::applyTick(TickFound& found) {
    // A tick's work, though it arrives as a queued call rather than a timer's event: its writes (the
    // window's timing) wait as a timer's do, not as a user's command.
    core::db::WaitLimit tickBound(gui::kTimerWriteWait, core::db::WaitLimit::Kind::Tick,
                                  gui::kTimerOwnWriteWait);
    core::db::Connection& db = context_.db();
    gui::GridModel& model = *grid_->gridModel();
    try {
        if (found.all) {
            // The list's rows unknown: every row read is compared with the grid.
            gui::KeyedRefreshOptions options = RefreshOptions();
            int reload = 0;
            const gui::KeyedRefreshResult result =
                gui::KeyedGridRefresh(*grid_, options).run(*found.changed, reload);
            showSummary(result.total);
        } else if (!found.gone.isEmpty() || found.changed->size() > 0) {
            applyChanges(*found.changed, found.gone, int(found.filled));
            // Holding what was read, the list's total is that of the profits read.
            const int pnl = model.columnIndex("P&L");
            showSummary(model.rowCount() == found.rows ? found.total
                        : pnl >= 0                     ? model.columnTotal(pnl)
                                                       : 0.0);
        }
    } catch (...) {
        // The list holds part of what was read: the next tick compares every row with it.
        if (follower_) follower_->forget();
        throw;
    }
    if (follower_ && model.rowCount() != found.rows) follower_->forget();
    core::db::sp_TimingStop(db, "gui:trades");
    lastRefreshError_.clear();
}

void frm_Trades::applyChanges(gui::RecordSource& changed, const QStringList& gone, int filled) {
    gui::GridModel& model = *grid_->gridModel();
    const int columns = model.columnCount();
    QVector<int> bySource(columns, -1);
    for (int f = 0; f < changed.columnCount(); ++f) {
        const int c = model.columnIndex(changed.columnName(f));
        if (c >= 0 && bySource[c] < 0) bySource[c] = f;
    }
    for (int c = 0; c < columns; ++c)
        if (const auto& rst = model.column(c).rstId; rst && *rst >= 0 && *rst < changed.columnCount())
            bySource[c] = *rst;
    struct Incoming {
        QString key;
        QVector<QVariant> values;
    };
    std::vector<Incoming> incoming;
    while (changed.next()) {
        Incoming& in = incoming.emplace_back();
        in.key = changed.key(cr::kTrId);
        in.values.resize(columns);
        for (int c = 0; c < columns; ++c)
            if (bySource[c] >= 0) in.values[c] = changed.value(bySource[c]);
    }
    // Every look comes before this tick inserts or removes rows: rows found after the inserts
    // would stand elsewhere.
    std::vector<int> rowOf(incoming.size());
    for (size_t i = 0; i < incoming.size(); ++i) rowOf[i] = model.rowIndex(incoming[i].key);
    QVector<int> going;
    for (const QString& key : gone)
        if (const int row = model.rowIndex(key); row >= 0) going.push_back(row);
    // Rows held: the cells that differ.
    for (size_t i = 0; i < incoming.size(); ++i) {
        const int row = rowOf[i];
        if (row < 0) continue;
        QVector<QPair<int, QVariant>> cells;
        for (int c = 0; c < columns; ++c) {
            if (bySource[c] < 0) continue;
            QVariant now = incoming[i].values[c];
            const QVariant old = model.value(row, c);
            if (model.column(c).check != 0) {
                if (gui::GridModel::isTrue(now) == gui::GridModel::isTrue(old)) continue;
                now = gui::GridModel::isTrue(now) ? 1 : 0;
            } else if (gui::SameCellValue(now, old)) {
                continue;
            }
            cells.push_back({c, now});
        }
        // The request markers colour other cells of the row: it repaints whole.
        if (!cells.isEmpty() && model.updateRow(row, cells) > 0)
            emit model.dataChanged(model.index(row, 0), model.index(row, columns - 1));
    }
    // The new rows at the top, each as if put before the first row in turn (the last listed
    // stands first), within the row limit once the rows that went are gone; then those go. The
    // rows that take the places of those that left come after the last row, in the list's order.
    const size_t fills = std::min(incoming.size(), size_t(std::max(filled, 0)));
    const size_t news = incoming.size() - fills;
    QVector<QPair<QString, QVector<QVariant>>> fresh, after;
    for (size_t i = news; i-- > 0;)
        if (rowOf[i] < 0 && model.rowCount() - qsizetype(going.size()) + fresh.size() < kMaxRows)
            fresh.push_back({incoming[i].key, std::move(incoming[i].values)});
    for (size_t i = news; i < incoming.size(); ++i)
        if (rowOf[i] < 0 &&
            model.rowCount() - qsizetype(going.size()) + fresh.size() + after.size() < kMaxRows)
            after.push_back({incoming[i].key, std::move(incoming[i].values)});
    const int added = fresh.isEmpty() ? 0 : model.insertKeyedRows(0, std::move(fresh));
    if (!after.isEmpty()) model.insertKeyedRows(model.rowCount(), std::move(after));
    if (!going.empty()) {
        for (int& row : going) row += added;
        model.removeRowsAt(std::move(going));
    }
}

void frm_Trades::abandonTick() {
    tickAgain_ = false;
    if (tickAbandon_) tickAbandon_->store(true);
    tickAbandon_.reset();
    if (background_) background_->forget();
}

void frm_Trades::showSummary(double total) {
    setWindowTitle(QString("Trades (%1)").arg(grid_->gridModel()->rowCount()));
    gc::FormatSettings money = gui::LocaleFormatSettings(q(core::startup::Global().CurrencySymbol));
    label2_->setText(q(gc::FormatNumber(total, "#,##0.00", money)));
    QPalette pal = label2_->palette();
    pal.setColor(QPalette::WindowText, total >= 0 ? kGain : kLoss);
    label2_->setPalette(pal);
}

void frm_Trades::trappedRefresh(const std::function<void()>& step) {
    try {
        step();
    } catch (const cr::TradesReadAbandoned&) {
    } catch (const std::exception& e) {
        // The rows already changed stay (and the next tick compares every row with them). A
        // failure repeated at every tick is logged once.
        if (!core::manageErrors()) throw;
        gui::LogRefreshErrorOnce(lastRefreshError_, "frm_Trades", e);
    }
}

// ---- openers

void frm_Trades::openFromTray() {
    ID_Race = 0;
    if (lstStrategy_->count() > 0) lstStrategy_->setCurrentIndex(0);
    lstDate_->setCurrentIndex(int(cr::TradeDateItem::Today));
    lst_Date_Click();
    txtHorsename_->clear();
    reload_all = 1;
    btn_Search_Click(0);
}

void frm_Trades::openOnPeriod(int64_t strategyId, const QString& from, const QString& to) {
    ID_Race = 0;
    const int i = lstStrategy_->findData(QVariant::fromValue<qlonglong>(strategyId));
    if (i >= 0) lstStrategy_->setCurrentIndex(i);
    lstDate_->setCurrentIndex(int(cr::TradeDateItem::CustomRange));
    lst_Date_Click();
    txtHorsename_->clear();
    txtRange_[0]->setText(from);
    txtRange_[1]->setText(to);
    reload_all = 1;
    btn_Search_Click(0);
}

void frm_Trades::openOnStrategy(int64_t strategyId) {
    openOnPeriod(strategyId, "2001-01-01", "2099-01-01");
}

void frm_Trades::retarget(const gui::OpenArgs& args) {
    if (!args.dateFrom.isEmpty())
        openOnPeriod(args.strategyId, args.dateFrom, args.dateTo.isEmpty() ? args.dateFrom : args.dateTo);
    else if (args.strategyId != 0)
        openOnStrategy(args.strategyId);
}

void frm_Trades::prepareToShow() {
    setProperty("Tag", QString());
    openFromTray();
}

void frm_Trades::applyRefreshTimers() {
    SetTimerInterval(timer_, core::startup::Global().RefreshTradesInterval);
}

void frm_Trades::releaseSearch() {
    keepTimer_->stop();
    giveBackTimer_->stop();
    // Its readers' threads are joined and their connections closed; what the last search left is
    // given back once it is freed.
    ReleaseInBackground(std::shared_ptr<cr::TradesListReaders>(std::move(searchReaders_)), GiveBack::Rested,
                        std::exchange(giveBackAfter_, nullptr));
}

void frm_Trades::closeEvent(QCloseEvent* event) {
    timer_->stop();
    abandonSearch();
    abandonTick();
    ReleaseInBackground(std::move(follower_), GiveBack::No);
    releaseSearch();
    if (property("Tag").toString() != "[error]") {
        trapped("Unload",
                [&] { gui::SaveGridWindow(this, context_.db(), kForm, grid_, columnsMenu_, flags_); });
    }
    event->accept();
}

// ---- the menu

int64_t frm_Trades::currentTrade() const {
    return gui::CurrentRowKey(grid_);
}

void frm_Trades::preparePopup() {
    trapped("menu", [&] {
        gc::DbGuiValueStore store(context_.db());
        gui::TickFontMenus(store, kForm, 1, fontFamilyMenu_, fontSizeMenu_);
    });
    const bool hasRow = grid_->currentIndex().isValid();
    bool found = false;
    if (hasRow) trapped("menu", [&] { found = cr::FindTrade(context_.db(), currentTrade()).has_value(); });
    const gui::WindowRegistry& registry = context_.registry;
    auto set = [this](const char* name, bool on) { popup_->findChild<QAction*>(name)->setEnabled(on); };
    set("mnu_tradedetails", hasRow && registry.isRegistered("frm_Bets"));
    set("mnu_exprwatch", hasRow && registry.isRegistered("frm_ExprWatch"));
    set("mnu_hedge_trade", hasRow);
    set("mnu_delete_unmatched", hasRow);
    set("mnu_closetrade", hasRow);
    set("mnu_check_bets", hasRow);
    set("mnueditpl", hasRow && found);
    set("mnudeletetrade", hasRow && found);
}

void frm_Trades::mnudeletetrade_Click() {
    const int64_t id = currentTrade();
    if (id <= 0) return;
    // No question: only a trade whose bets are all off the exchange is deleted (else the refusal).
    const QString title = "Delete trade";
    bool done = false;
    trapped(
        "Delete",
        [&] {
            const cr::DeleteResult r = cr::DeleteTrade(context_.db(), id);
            done = r.done;
            report(title, r.message);
        },
        title);
    if (done) RefreshTrades(1);
}

void frm_Trades::mnu_exprwatch_Click() {
    const int64_t id = currentTrade();
    if (id <= 0) return;
    trapped("Expression Watcher", [&] {
        gui::OpenArgs args;
        args.tradeId = id;
        if (const auto keys = cr::FindTrade(context_.db(), id)) {
            args.strategyId = keys->strategyId;
            args.raceId = keys->raceId;
            args.horseId = keys->horseId;
        }
        context_.registry.open("frm_ExprWatch", args);
    });
}

void frm_Trades::mnu_tradedetails_Click() {
    const int64_t id = currentTrade();
    if (id <= 0) return;
    gui::OpenArgs args;
    args.tradeId = id;
    trapped("View Log", [&] { context_.registry.open("frm_Bets", args); });
}

void frm_Trades::mnu_csv_Click() {
    const QString today =
        QString::fromStdString(core::db::formatDateTime(core::db::nowLocal(core::db::sqlClock()))).left(10);
    gui::ExportGridToCsv(this, *grid_, TradesCsvSettings(), TradesCsv_path(), CsvExportFolder(),
                         q(core::startup::Startup().DecimalSeparator), today, context_.ask());
}

void frm_Trades::fontChosen(bool family, int itemNumber) {
    trapped("font", [&] { gui::SaveGridFontChoice(context_.db(), kForm, family, itemNumber); });
    // Closed (placement and columns stored) and opened again through the tray's Trades item, once
    // this window is gone; the new one applies the font.
    const WindowContext* context = &context_;
    gui::CloseAndReopen(this, context_.registry, kForm, [context] {
        service::frm_SysTray* tray = context->trayWindow();
        if (tray) tray->mBets_Click();
        return tray != nullptr;
    });
}

}  // namespace tarvolen::app::records
