/*
 * Builds the System Monitor window: a header with the service button, four view buttons and two
 * switches, above a stack of layers (the Summary's framed grids, the Tracer grid, the Timing grid
 * and the log text). A view button brings its layer to the front, refreshes its grids and restarts
 * the timer. Each tick refreshes the current view. The Tracer and Timing are read on the window's
 * thread; the Summary's six grids are read together through the background reader and applied when
 * the read returns. Every grid's rows come from gridSource and are merged into the grid by a keyed
 * refresh, and reload_all is passed to each merge. A failing grid step is trapped per grid and
 * logged once while the same error repeats.
 */
#include "app/processor/frm_monitor.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTextStream>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/gui/database_waits.h"
#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/keyed_grid_refresh.h"
#include "app/gui/window_helpers.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/db/timing.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/gui/twips.h"
#include "core/processor/broker.h"
#include "core/processor/service_stats.h"
#include "core/startup/job_broker.h"
#include "core/startup/settings_load.h"

namespace tarvolen::app::processor {

namespace gc = core::gui;
namespace proc = core::processor;
using gc::TwipsToPixels;

namespace {

constexpr const char* kForm = "frm_Monitor";
// The row limit given to every grid's keyed refresh in applyGrid.
constexpr int kMaxRows = 99999;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
// An empty optional becomes a null QVariant, so the cell is left blank instead of showing 0.
QVariant optional(const std::optional<int64_t>& v) {
    return v ? QVariant(qlonglong(*v)) : QVariant();
}

// The pictures of the service button: a triangle offers to start, a square to stop.
QIcon servicePicture(bool running) {
    // Drawn at 40x40 and shown by the button at its 24x24 icon size.
    QPixmap pix(40, 40);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1.5));
    if (running) {
        p.setBrush(QColor(200, 40, 40));
        p.drawRoundedRect(9, 9, 22, 22, 3, 3);
    } else {
        p.setBrush(QColor(0, 160, 60));
        const QPointF triangle[] = {{11, 7}, {33, 20}, {11, 33}};
        p.drawPolygon(triangle, 3);
    }
    return QIcon(pix);
}

// Drawing stays suspended only while the grid is rewritten, whatever happens meanwhile.
class UpdatesSuspended {
  public:
    // Restores the state found on entry rather than forcing updates on, so a grid whose drawing
    // was already off stays off.
    explicit UpdatesSuspended(QWidget* w) : w_(w), was_(w->updatesEnabled()) { w_->setUpdatesEnabled(false); }
    ~UpdatesSuspended() { w_->setUpdatesEnabled(was_); }
    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

  private:
    QWidget* w_;
    bool was_;
};

// The three overloads let std::visit in tracer pick a conversion from the type of the member each
// column points to.
QVariant value(int64_t v) {
    return qlonglong(v);
}
QVariant value(const std::string& v) {
    return q(v);
}
QVariant value(const std::optional<int64_t>& v) {
    return optional(v);
}

// The Tracer's rows under the names of their columns, taken from one list.
gui::VectorRecordSource tracer(core::db::Connection& db, bool errors, bool betting) {
    // Names and cells are both taken from kTracerColumns in the same order, so each cell lands
    // under its own column name.
    QStringList names;
    for (const auto& c : proc::kTracerColumns) names << q(std::string(c.name));
    QVector<QVector<QVariant>> rows;
    for (const auto& r : proc::fun_tbl_Service_Tracer(db, errors, betting)) {
        QVector<QVariant>& row = rows.emplace_back();
        row.reserve(names.size());
        // c.field holds a pointer to a member of the row; r.*field reads that member and the
        // matching value overload converts it.
        for (const auto& c : proc::kTracerColumns)
            row.push_back(std::visit([&r](auto field) { return value(r.*field); }, c.field));
    }
    return gui::VectorRecordSource(names, rows);
}

}  // namespace

// The widgets are built in dependency order: the frames exist before createGrid places grids in
// them, and rtb_ is added to the stack only after the grids.
frm_Monitor::frm_Monitor(const WindowContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName(kForm);
    setWindowTitle("System Monitor");
    // The window is deleted once closeEvent accepts the close.
    setAttribute(Qt::WA_DeleteOnClose);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The header strip: the service button, the four view buttons, the two switches.
    header_ = new QWidget(this);
    header_->setObjectName("Picture1_0");
    header_->setFixedHeight(TwipsToPixels(975));
    root->addWidget(header_);
    service_ = new QToolButton(header_);
    service_->setObjectName("btn_Service");
    service_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    service_->setIconSize(QSize(24, 24));
    service_->setGeometry(TwipsToPixels(135), TwipsToPixels(90), TwipsToPixels(870), TwipsToPixels(810));
    QFont small = service_->font();
    small.setPointSizeF(6.5);
    small.setStretch(QFont::Condensed);  // the caption fits the button's width
    service_->setFont(small);
    connect(service_, &QToolButton::clicked, this, [this] { btn_Service_Click(); });
    // index is the btn_Search_Click argument, the key in viewButtons_ and the suffix of the object
    // name; left and top are in twips.
    const struct {
        int index, left, top;
        const char* caption;
    } views[] = {{6, 1035, 90, "Summary"},
                 {4, 2565, 90, "Tracer"},
                 {7, 1035, 510, "Timing"},
                 {0, 2565, 510, "UI Log"}};
    for (const auto& v : views) {
        auto* b = new QPushButton(v.caption, header_);
        b->setObjectName(QString("btn_Search_%1").arg(v.index));
        b->setGeometry(TwipsToPixels(v.left), TwipsToPixels(v.top), TwipsToPixels(1500), TwipsToPixels(390));
        b->setFlat(false);
        // Copied into a plain int so the lambda captures a value and not the loop's table entry.
        const int index = v.index;
        connect(b, &QPushButton::clicked, this, [this, index] { btn_Search_Click(index); });
        viewButtons_[v.index] = b;
    }
    fullLog_ = new QCheckBox("Full Request Content Log", header_);
    fullLog_->setObjectName("chk_FullLog");
    // Hidden until the Tracer view shows it; the Timing view moves timing_ to this same spot.
    fullLog_->move(TwipsToPixels(4440), TwipsToPixels(360));
    fullLog_->hide();
    // clicked fires only on the user's click, so each click writes the switch's new state to
    // tbl_SysCfg.
    connect(fullLog_, &QCheckBox::clicked, this, [this](bool on) { setSwitch("response_log", on); });
    timing_ = new QCheckBox("Timing Active", header_);
    timing_->setObjectName("chk_Timing");
    timing_->move(TwipsToPixels(6930), TwipsToPixels(360));
    timing_->hide();
    connect(timing_, &QCheckBox::clicked, this, [this](bool on) { setSwitch("timing_enabled", on); });

    // The four layers under the header; the current view brings one to the front.
    layers_ = new QStackedWidget(this);
    layers_->setObjectName("layers");
    root->addWidget(layers_, 1);
    summary_ = new QWidget(layers_);
    summary_->setObjectName("pic_Monitor");
    layers_->addWidget(summary_);
    rtb_ = new QTextEdit(layers_);
    rtb_->setObjectName("RTB");
    rtb_->setReadOnly(true);
    rtb_->setLineWrapMode(QTextEdit::NoWrap);
    rtb_->setFont(QFont("Courier New", 9));

    // The Summary's six framed grids.
    const struct {
        // grid is the number of the grid the frame will hold; it keys frameOf and names the box.
        int grid, left, top, width, height;
        const char* title;
    } frames[] = {
        {9, 150, 75, 7005, 1065, " SERVICE"},           {8, 7290, 75, 7005, 1065, " DATABASE SIZE (MB)"},
        {3, 14445, 75, 3900, 8265, " TRANSACTIONS"},    {4, 150, 1275, 9495, 4845, " PROCESSES"},
        {6, 9795, 1275, 4485, 4845, " RECORDS COUNT "}, {10, 150, 6255, 14130, 2085, " EVENTS LOG"}};
    // Grid number to its frame. createGrid captures it by copy, and the fallback loop below reads
    // it too.
    std::map<int, QGroupBox*> frameOf;
    for (const auto& f : frames) {
        auto* box = new QGroupBox(f.title, summary_);
        box->setObjectName(QString("Frame_%1").arg(f.grid));
        box->setGeometry(TwipsToPixels(f.left), TwipsToPixels(f.top), TwipsToPixels(f.width),
                         TwipsToPixels(f.height));
        box->setStyleSheet(
            "QGroupBox { font-family: Tahoma; font-size: 9pt; font-weight: bold; color: rgb(30,60,100); "
            "margin-top: 8px; } QGroupBox::title { subcontrol-origin: margin; left: 4px; }");
        // Gives each box a layout so a grid can later be added into it.
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(2, 6, 2, 2);
        frameOf[f.grid] = box;
    }

    // The popup of the Tracer and Timing grids.
    popup_ = new QMenu(this);
    popup_->setObjectName("mRightPopup");
    // Each action gets an object name, because later code finds it again through findChild by that
    // name.
    auto add = [this](const char* name, const char* caption) {
        QAction* a = popup_->addAction(caption);
        a->setObjectName(name);
        return a;
    };
    connect(add("mnu_retry", "Retry"), &QAction::triggered, this, [this] { mnu_retry_Click(); });
    QAction* betting = add("mnu_betting_only", "Filter for betting only");
    QAction* errors = add("mnu_onlyerrors", "Filter for errors only");
    betting->setCheckable(true);
    errors->setCheckable(true);
    // The menu has already flipped the clicked item's check mark when it reports the click.
    connect(betting, &QAction::triggered, this, [this](bool on) { setTracerFilter("mnu_betting_only", on); });
    connect(errors, &QAction::triggered, this, [this](bool on) { setTracerFilter("mnu_onlyerrors", on); });
    connect(add("mnu_clear", "Clear"), &QAction::triggered, this, [this] { mnu_clear_Click(); });

    timer_ = new QTimer(this);
    timer_->setObjectName("Timer1");
    connect(timer_, &QTimer::timeout, this, &frm_Monitor::onTimer);
    // Runs the Summary's timed read off the window's thread; forget() and busy() govern it in the
    // view and tick code.
    background_ = std::make_unique<gui::BackgroundRead>(this);

    // The grids from their layout rows, then the placement (always this wide).
    try {
        core::db::Connection& db = context_.db();
        gc::SqlGridFieldSource fields(db);
        gc::DbGuiValueStore store(db);
        gui::GridWindow parts;
        parts.formName = kForm;
        // Grids 1 and 5 are whole layers of the stack, the others go into their frames, and any
        // other number gets no grid (nullptr).
        parts.createGrid = [this, frameOf](int g) -> gui::Grid* {
            gui::Grid* grid = nullptr;
            if (g == 1 || g == 5) {
                grid = new gui::Grid(layers_);
                layers_->addWidget(grid);
            } else if (auto it = frameOf.find(g); it != frameOf.end()) {
                grid = new gui::Grid(it->second);
                it->second->layout()->addWidget(grid);
            } else {
                return nullptr;
            }
            grids_[g] = grid;
            return grid;
        };
        // Number and currency formats for the grids, using the currency symbol from the global
        // settings.
        parts.formatSettings = gui::LocaleFormatSettings(q(core::startup::Global().CurrencySymbol));
        gui::SetupGridColumns(parts, fields, store, flags_);
        gui::LoadWindowPosition(this, store);
    } catch (const std::exception& e) {
        // With error management off the failure propagates out of the constructor. Otherwise it is
        // logged and the window carries on with the empty grids made below.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Monitor) Load: ") + e.what());
    }
    // Makes sure every grid number the rest of the code uses has a grid, so grids_[1], grids_[5]
    // and the Summary's grids are never missing.
    for (int g : {1, 3, 4, 5, 6, 8, 9, 10}) {
        if (grids_.count(g)) continue;  // no layout rows: an empty grid all the same
        // Same parent choice as createGrid: the stack for 1 and 5, the frame for the others.
        gui::Grid* grid = new gui::Grid(g == 1 || g == 5 ? static_cast<QWidget*>(layers_) : frameOf[g]);
        grid->setObjectName(QString("LV_%1").arg(g));
        if (g == 1 || g == 5) {
            layers_->addWidget(grid);
        } else {
            frameOf[g]->layout()->addWidget(grid);
        }
        grids_[g] = grid;
    }
    // rtb_ is added after the grids, so it is the last layer of the stack.
    layers_->addWidget(rtb_);
    for (auto& [g, grid] : grids_) {
        // The structured binding is copied into n because C++17 lambdas cannot capture a
        // structured binding.
        const int n = g;
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setRowHeight(18);
        grid->horizontalHeader()->setStyleSheet(
            "QHeaderView::section { background-color: palette(button); border: 0px; border-right: 1px solid "
            "palette(mid); border-bottom: 1px solid palette(mid); padding: 1px 3px; }");
        // row can be -1 when no row was hit; preparePopup decides whether this grid shows a menu
        // at all.
        connect(grid, &gui::Grid::cellRightClick, this, [this, n](int row, int, const QPoint& at) {
            if (preparePopup(n, row)) popup_->popup(at);
        });
        // The database size does not sort.
        if (g == 8) grid->setHeaderClickHook([](int) { return false; });
    }
    // A double click on a Tracer row opens the job viewer with that row's key as the job id; a
    // click on no row (row < 0) does nothing.
    connect(grids_[1], &gui::Grid::cellDoubleClick, this, [this](int row, int) {
        if (row < 0) return;
        gui::OpenArgs args;
        args.jobId = grids_[1]->gridModel()->rowKey(row).toLongLong();
        context_.registry.open("frm_Text", args);
    });
    // Only the layer is chosen here; the Summary's grids are first filled by prepareToShow through
    // btn_Search_Click(6).
    layers_->setCurrentWidget(summary_);

    // The service's real state, on the button and on the tray icon.
    service::frm_SysTray* tray = context_.trayWindow();
    // With no tray window the button shows the stopped state, offering to start.
    if (tray) tray->applyServiceIcon();
    showMonitorServiceState(tray && tray->serviceRunning());
    resize(TwipsToPixels(20415), height());
}

frm_Monitor::~frm_Monitor() = default;

// nullptr for a number with no grid; RefreshGrid and the Summary's apply both check this before
// use.
gui::Grid* frm_Monitor::LV(int n) const {
    auto it = grids_.find(n);
    return it == grids_.end() ? nullptr : it->second;
}

void frm_Monitor::prepareToShow() {
    // Clearing Tag lets closeEvent save the placement and turn the switches off; any value other
    // than "[error]" would do the same.
    setProperty("Tag", QString());
    btn_Search_Click(6);
}

void frm_Monitor::showMonitorServiceState(bool running) {
    service_->setIcon(servicePicture(running));
    service_->setText(running ? "Stop Service" : "Start Service");
}

void frm_Monitor::btn_Service_Click() {
    service::frm_SysTray* tray = context_.trayWindow();
    if (!tray) return;
    // Starting also sets reload_all, so the next refresh rebuilds the grids whole; stopping leaves
    // it as it was.
    if (!tray->serviceRunning()) {
        tray->ServiceRun(true);
        reload_all = 1;
    } else {
        tray->ServiceRun(false);
    }
}

// The chosen button gets bold text and a grey background; every other button returns to its
// default style.
void frm_Monitor::styleViewButtons(int chosen) {
    for (auto& [i, b] : viewButtons_) {
        QFont f = b->font();
        f.setBold(i == chosen);
        b->setFont(f);
        b->setStyleSheet(i == chosen ? "background-color: rgb(224,224,224);" : "");
    }
}

void frm_Monitor::btn_Search_Click(int index) {
    // A Summary read in flight is older than what a view shown now reads.
    background_->forget();
    try {
        switch (index) {
            case 0: {
                // The log as it is now, read at every click.
                QFile file(QString::fromStdString(core::logFile().string()));
                // An unreadable log file returns early, skipping the button style and the timer
                // restart, so the window stays as it was.
                if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
                QTextStream in(&file);
                QString text;
                while (!in.atEnd()) text += in.readLine() + "\r\n";
                // A read error likewise leaves the previous text shown. This case does not change
                // view_, so the timer keeps refreshing the last grid view behind the log.
                if (in.status() != QTextStream::Ok) return;
                rtb_->setPlainText(text);
                fullLog_->hide();
                timing_->hide();
                layers_->setCurrentWidget(rtb_);
                break;
            }
            // Button 4 shows grid 1 and sets view_ 1, which onTimer maps back to RefreshGrid(1).
            case 4:
                view_ = 1;
                layers_->setCurrentWidget(grids_[1]);
                reload_all = 1;
                fullLog_->show();
                timing_->hide();
                RefreshGrid(1);
                break;
            // The first Summary refresh reads the six grids on the window's thread; later ticks go
            // through tickSummary and the background reader.
            case 6:
                view_ = 4;
                for (int g : {9, 8, 4, 6, 3, 10}) RefreshGrid(g);
                fullLog_->hide();
                timing_->hide();
                layers_->setCurrentWidget(summary_);
                break;
            case 7:
                view_ = 5;
                layers_->setCurrentWidget(grids_[5]);
                reload_all = 1;
                fullLog_->hide();
                // The Timing switch takes the hidden full-log switch's place, so only one switch
                // is shown, at the same spot.
                timing_->move(fullLog_->pos());
                timing_->show();
                RefreshGrid(5);
                break;
            default:
                return;
        }
        styleViewButtons(index);
        // Read at every view change. For example, 5000 ticks every 5 s. The value is capped at
        // INT32_MAX because QTimer takes an int, and zero or less stops the timer. start() also
        // restarts a running timer.
        const int64_t ms = core::startup::Global().RefreshSysMonitorInterval;
        if (ms > 0) {
            timer_->start(int(std::min<int64_t>(ms, INT32_MAX)));
        } else {
            timer_->stop();
        }
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Monitor) view: ") + e.what());
    }
}

void frm_Monitor::onTimer() {
    // view_ 0 means no view has been chosen yet, so a tick does nothing.
    switch (view_) {
        case 1:
            RefreshGrid(1);
            break;
        case 4:
            tickSummary();
            break;
        case 5:
            RefreshGrid(5);
            break;
        default:
            break;
    }
}

// What a grid's read needs besides the database: the Tracer's filters and the broker's queue.
struct frm_Monitor::GridInputs {
    bool onlyErrors = false, onlyBetting = false;
    std::optional<int64_t> queueDepth;
};

// The filters are read from the popup's check marks. The broker is the tray's when the tray has
// one, otherwise the job broker. With neither, queueDepth stays empty.
frm_Monitor::GridInputs frm_Monitor::gridInputs() const {
    GridInputs in;
    in.onlyErrors = popup_->findChild<QAction*>("mnu_onlyerrors")->isChecked();
    in.onlyBetting = popup_->findChild<QAction*>("mnu_betting_only")->isChecked();
    service::frm_SysTray* tray = context_.trayWindow();
    core::processor::Broker* broker = tray && tray->broker() ? tray->broker() : core::startup::JobBroker();
    if (broker) in.queueDepth = broker->queueDepth();
    return in;
}

// Static and fed only by its arguments, so the Summary's read can call it on the reading thread
// with that thread's connection. Each case returns column names and rows, and an unknown n returns
// an empty source.
gui::VectorRecordSource frm_Monitor::gridSource(int n, core::db::Connection& db, const GridInputs& in) {
    QVector<QVector<QVariant>> rows;
    switch (n) {
        case 1:
            return tracer(db, in.onlyErrors, in.onlyBetting);
        case 3:
            for (const auto& r : proc::fun_tbl_Service_Transactions(db))
                rows.push_back({q(r.hour), qlonglong(r.transactions)});
            return {{"Hour", "Transactions"}, rows};
        case 4:
            for (const auto& r : proc::fun_tbl_Service_DataRequests(db))
                rows.push_back({q(r.processName), q(r.requestsLastMin), qlonglong(r.avgCpuMs),
                                qlonglong(r.avgNetMs), qlonglong(r.avgMs)});
            return {{"Process name", "Requests last min", "Avg CPU ms", "Avg NET ms", "Avg ms"}, rows};
        case 5: {
            auto timings = proc::fun_tbl_Service_Timing(db);
            // Sorted by name ignoring case; stable, so entries with equal names keep the order the
            // database returned.
            std::stable_sort(timings.begin(), timings.end(), [](const auto& a, const auto& b) {
                return QString::compare(q(a.procedureName), q(b.procedureName), Qt::CaseInsensitive) < 0;
            });
            for (const auto& r : timings)
                rows.push_back({q(r.procedureName), q(r.lastrun), qlonglong(r.counter), qlonglong(r.totMs),
                                qlonglong(r.avgMs), qlonglong(r.lastMs)});
            return {{"ProcedureName", "lastrun", "Counter", "Tot ms", "Avg ms", "Last ms"}, rows};
        }
        case 6: {
            auto totals = proc::fun_tbl_Service_DBtotals(db);
            std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) {
                return QString::compare(q(a.table), q(b.table), Qt::CaseInsensitive) < 0;
            });
            for (const auto& r : totals) rows.push_back({q(r.table), qlonglong(r.records)});
            return {{"Table", "Records"}, rows};
        }
        case 8: {
            // One row keyed "1" holding the four size settings; a missing setting gives a blank
            // cell.
            QVector<QVariant> row{QString("1")};
            for (const char* key :
                 {"dbsize_tarvolen_data", "dbsize_tarvolen_log", "dbsize_tempdb_data", "dbsize_tempdb_log"})
                row.push_back(optional(core::db::fun_GetCfgInt(db, key)));
            rows.push_back(row);
            return {{"ID", "TarvolenDB_Data", "TarvolenDB_Log", "TempDB_Data", "TempDB_Log"}, rows};
        }
        case 9: {
            const auto r = proc::fun_tbl_Service_Service(db, in.queueDepth);
            rows.push_back(
                {q(r.id), q(r.status), q(r.time), optional(r.processesQueue), qlonglong(r.errors)});
            return {{"ID", "Status", "Time", "Processes Queue", "Errors"}, rows};
        }
        case 10: {
            // The newest 100 messages, highest ID first, which the merge keeps on top
            // (topInResultOrder).
            auto st =
                db.prepare("SELECT ID, Datestamp, Text FROM tbl_SysMessages ORDER BY ID DESC LIMIT 100");
            while (st.step()) rows.push_back({qlonglong(st.getInt64(0)), q(st.getText(1)), q(st.getText(2))});
            return {{"ID", "Timestamp", "Description"}, rows};
        }
        default:
            return {{}, {}};
    }
}

// sp_TimingStart is called before the read and its sp_TimingStop in applyGrid after the merge. A
// failure between them skips the stop and is trapped by gridStep.
void frm_Monitor::RefreshGrid(int n) {
    if (!LV(n)) return;
    gridStep(n, [&] {
        core::db::Connection& db = context_.db();
        core::db::sp_TimingStart(db, "gui:monitor");
        gui::VectorRecordSource records = gridSource(n, db, gridInputs());
        applyGrid(n, records);
    });
}

void frm_Monitor::tickSummary() {
    // While the previous read is still under way this tick is skipped, so reads never pile up.
    if (background_->busy()) return;
    // The Summary's grids are read together on the reading thread and applied as they came.
    static constexpr int kSummary[] = {10, 9, 8, 4, 6, 3};
    using Sources = std::vector<std::pair<int, gui::VectorRecordSource>>;
    // A failure to start the read is trapped and logged under grid 10, the first of kSummary.
    gridStep(kSummary[0], [&] {
        background_->start<Sources>(
            context_.db(),
            [in = gridInputs()](core::db::Connection& c) {
                Sources out;
                for (int n : kSummary) out.emplace_back(n, gridSource(n, c, in));
                return out;
            },
            [this](Sources& sources) {
                for (auto& [n, records] : sources) {
                    if (!LV(n)) continue;
                    // n = n copies the binding so the inner lambda can capture it.
                    gridStep(n, [&, n = n] {
                        core::db::sp_TimingStart(context_.db(), "gui:monitor");
                        applyGrid(n, records);
                    });
                }
            },
            [this](std::exception_ptr e) { gridStep(kSummary[0], [&] { std::rethrow_exception(e); }); });
    });
}

// Merges the rows into the grid by key. New rows go at the top, and at most kMaxRows rows are
// kept.
void frm_Monitor::applyGrid(int n, gui::VectorRecordSource& records) {
    gui::Grid* grid = LV(n);
    gui::KeyedRefreshOptions options;
    options.rowLimit = kMaxRows;
    options.addAtTop = true;
    options.topInResultOrder = n == 1 || n == 10;  // newest first, within a refresh's new rows too
    options.compareVisibleOnly = false;
    options.sourceByRstId = false;
    gui::KeyedGridRefresh refresh(*grid, options);
    {
        // Drawing resumes when this scope ends, before the window may be shown below.
        UpdatesSuspended suspended(grid);
        refresh.run(records, reload_all);
    }
    // A successful merge shows a window that is not yet visible, after pending events are
    // processed.
    if (!isVisible()) {
        QCoreApplication::processEvents();
        show();
    }
    core::db::sp_TimingStop(context_.db(), "gui:monitor");
    // A success forgets the grid's last error, so the same failure later is logged again.
    lastErrors_.erase(n);
}

// For example, if grid 9 fails with the same message at every tick, only the first is logged. It
// is logged again only if the message changes, or after a success cleared it in applyGrid.
void frm_Monitor::gridStep(int n, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        // The grid keeps what it showed; a failure that repeats at every tick is logged once.
        if (!core::manageErrors()) throw;
        if (lastErrors_[n] != e.what()) {
            lastErrors_[n] = e.what();
            core::WriteLog("ERROR: (frm_Monitor) refresh of grid " + std::to_string(n) + ": " + e.what());
        }
    }
}

bool frm_Monitor::preparePopup(int n, int row) {
    // All four items are hidden first, so each right click starts from a clean menu.
    for (const char* name : {"mnu_retry", "mnu_clear", "mnu_onlyerrors", "mnu_betting_only"})
        popup_->findChild<QAction*>(name)->setVisible(false);
    if (n == 1) {
        for (const char* name : {"mnu_onlyerrors", "mnu_betting_only", "mnu_retry"})
            popup_->findChild<QAction*>(name)->setVisible(true);
        // Retry needs a row to act on, so it is greyed when the click hit no row.
        popup_->findChild<QAction*>("mnu_retry")->setEnabled(row >= 0);
        return true;
    }
    if (n == 5) {
        QAction* clear = popup_->findChild<QAction*>("mnu_clear");
        clear->setVisible(true);
        clear->setEnabled(true);
        return true;
    }
    // No popup for the Summary's grids.
    return false;
}

void frm_Monitor::setTracerFilter(const char* name, bool on) {
    // The menu has already flipped the mark; setting it again keeps the action in line with the
    // value passed. reload_all is set because a changed filter changes which rows exist, not only
    // their values.
    popup_->findChild<QAction*>(name)->setChecked(on);
    reload_all = 1;
    RefreshGrid(1);
}

void frm_Monitor::mnu_retry_Click() {
    // Retries the job whose key is the Tracer's current row; with no current row nothing happens.
    const QModelIndex current = grids_[1]->currentIndex();
    if (!current.isValid()) return;
    try {
        proc::RetryJob(context_.db(), grids_[1]->gridModel()->rowKey(current.row()).toLongLong());
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Monitor) Retry: ") + e.what());
    }
}

void frm_Monitor::mnu_clear_Click() {
    try {
        // Empties the whole timing table; the Timing grid is refreshed whether or not the delete
        // succeeded.
        context_.db().exec("DELETE FROM tbl_SysTiming");
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Monitor) Clear: ") + e.what());
    }
    RefreshGrid(5);
}

// codice is the Codice key of the row in tbl_SysCfg; on is written as 1 and off as 0.
void frm_Monitor::setSwitch(const char* codice, bool on) {
    try {
        context_.db().execute("UPDATE tbl_SysCfg SET ValueNum = ? WHERE Codice = ?", on ? 1 : 0, codice);
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Monitor) ") + codice + ": " + e.what());
    }
}

void frm_Monitor::closeEvent(QCloseEvent* event) {
    // Stopped first, so no tick runs while the window closes.
    timer_->stop();
    // A Tag of "[error]" skips both saving the placement and turning the switches off.
    if (property("Tag").toString() != "[error]") {
        try {
            gc::DbGuiValueStore store(context_.db());
            gui::SaveWindowPosition(this, store);
        } catch (const std::exception& e) {
            // Another program's lock while the program closes the windows: said once, for all.
            if (!gui::NoteLayoutNotSaved(e, "frm_Monitor")) {
                if (!core::manageErrors()) throw;
                core::WriteLog(std::string("ERROR: (frm_Monitor) Unload: ") + e.what());
            }
        }
        // Both switches are on only while the monitor is open.
        setSwitch("response_log", false);
        setSwitch("timing_enabled", false);
    }
    // The close is always accepted, even when saving the placement failed.
    event->accept();
}

}  // namespace tarvolen::app::processor
