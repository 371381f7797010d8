/*
 * Builds and runs the main trading window. The constructor creates every control: strips, header
 * labels, toolbar, floating panels, grids, dividers and timers. It reads no settings. Form_Load
 * then reads settings from Global and the value store, sets up the grids, placement and dividers,
 * shows the window and runs the first search. Form_Unload saves the layout and clears the race
 * focus, but only for a window that finished loading and is not tagged "[error]". eventFilter
 * routes events from grid viewports, drop-downs, strips, the money label, the search box and the
 * hot buttons to their handlers. store() rebuilds its cached store and field source whenever db()
 * returns a different connection.
 */
#include "app/mainwindow/frm_main.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <stdexcept>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_label.h"
#include "app/gui/database_waits.h"
#include "app/gui/grid.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "app/mainwindow/bet_panel.h"
#include "app/mainwindow/chart_panel.h"
#include "app/mainwindow/custom_value_panel.h"
#include "app/mainwindow/divider.h"
#include "app/mainwindow/grid_context_menu.h"
#include "app/mainwindow/hedge_panel.h"
#include "app/mainwindow/main_error_trap.h"
#include "app/mainwindow/markets_loader.h"
#include "app/mainwindow/markets_refresh_cycle.h"
#include "app/mainwindow/price_list.h"
#include "app/mainwindow/runners_cell_change.h"
#include "app/mainwindow/runners_grid.h"
#include "app/mainwindow/stake_buttons.h"
#include "app/mainwindow/trades_grid.h"
#include "app/service/frm_systray.h"
#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/sql_grid_field_source.h"
#include "core/gui/twips.h"
#include "core/mainwindow/main_state.h"
#include "core/mainwindow/markets_day_strip.h"
#include "core/startup/connections.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;
using core::startup::Global;

namespace {

// The form's own colour; the strips and the dividers take it at load.
const QColor kFormBack(160, 160, 160);

// Setting both the Window and Button roles lets plain widgets and buttons, such as the next-race
// arrows, take the colour alike. Auto-fill makes the Window colour actually painted.
void setBack(QWidget* w, const QColor& colour) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::Button, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

// Gives a borderless frame that paints its own background; its colour comes from setBack or stays
// the palette default.
QFrame* frame(QWidget* parent, const QString& name) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setFrameShape(QFrame::NoFrame);
    f->setAutoFillBackground(true);
    return f;
}

}  // namespace

// The constructor only builds. Stored values arrive later in Form_Load, which must run before the
// window is used.
frm_Main::frm_Main(Environment env, QWidget* parent) : QMainWindow(parent), env_(std::move(env)) {
    setObjectName("frm_Main");
    captionBase_ = "Tarvolen";
    setWindowTitle(captionBase_);
    setProperty("Tag", QString());
    form_ = new QWidget(this);
    form_->setObjectName("frm_Main_form");
    setCentralWidget(form_);
    setBack(form_, kFormBack);
    // Resize events of the form widget come back through eventFilter to Form_Resize.
    form_->installEventFilter(this);
    // Fills images_, which gridImageLists hands out per grid.
    DrawMainImages(images_);
    buildForm();
    buildAnalysisItems();
}

frm_Main::~frm_Main() = default;

core::db::Connection& frm_Main::db() const {
    // The environment's connection hook wins over the startup connection. With neither open,
    // DbError is thrown, so every caller of db() fails the same way.
    core::db::Connection* c = env_.appDb ? env_.appDb() : core::startup::AppDbConnection();
    if (!c) throw core::db::DbError(1, "the application connection is not open");
    return *c;
}

gui::Prompts& frm_Main::prompts() const {
    // The environment's prompts win; otherwise the standard prompts are used.
    return env_.prompts ? *env_.prompts : gui::Prompts::standard();
}

// Builds the value store and the grid field source lazily for the current connection. Both are
// rebuilt whenever db() returns a different connection, so nothing is written through one bound to
// an old connection. fields_ is only valid after a call to store(). The const_cast lets const
// callers share this cache.
core::gui::GuiValueStore& frm_Main::store() const {
    auto* self = const_cast<frm_Main*>(this);
    core::db::Connection* c = &db();
    if (!store_ || storeDb_ != c) {
        self->store_ = std::make_unique<gc::DbGuiValueStore>(*c);
        self->fields_ = std::make_unique<gc::SqlGridFieldSource>(*c);
        self->storeDb_ = c;
    }
    return *store_;
}

void frm_Main::trapped(const std::function<void()>& step) {
    MainWindowStep({}, step);
}

// ---- the designed form ----

void frm_Main::buildForm() {
    // Five strips, as used below: 0 header, 1 market, 2 day, 3 footer, 4 search.
    for (int i = 0; i < 5; ++i) {
        picTool_[size_t(i)] = frame(form_, QString("pic_tool_%1").arg(i));
        picTool_[size_t(i)]->setProperty("Tag", "0");
        // A press on any strip reaches pic_tool_Click through eventFilter.
        picTool_[size_t(i)]->installEventFilter(this);
    }
    // The strips must exist first, since the builders parent their controls to them and header
    // labels may go into the market strip.
    buildHeaderStrip();
    buildMarketStrip();
    buildOtherStrips();
    buildPanels();
    buildMenus();
    buildTrading();
    for (int g = 0; g < 3; ++g) {
        // Three grid timers, Timer1 to Timer3. They are created without an interval or start here,
        // and Form_Unload stops all three.
        auto* t = new QTimer(this);
        t->setObjectName(QString("Timer%1").arg(g + 1));
        gridTimers_[size_t(g)] = t;
    }
    lockNoticeTimer_ = new QTimer(this);
    lockNoticeTimer_->setObjectName("TimerLockNotice");
    // Once a second, showLockNotice rechecks whether prices stand still and updates the caption.
    // The timer runs from construction until Form_Unload stops it.
    lockNoticeTimer_->setInterval(1000);
    connect(lockNoticeTimer_, &QTimer::timeout, this, &frm_Main::showLockNotice);
    lockNoticeTimer_->start();
    // The designed form: header, search, day and footer strips hidden, the market strip shown
    // without its hot-button row.
    placeTwips(picTool_[0], 0, 0, 30000, cm::kHeaderHeight);
    // Form_Load later keeps this strip's left and width and resets only its top and height.
    placeTwips(picTool_[1], 13155, 0, 13155, cm::kMarketStripHeight);
    placeTwips(picTool_[3], 0, 9000, 30000, 420);
    placeTwips(picTool_[4], 0, 0, 6885, 330);
    // Of the five strips, only the market strip (1) stays visible.
    for (int i : {0, 2, 3, 4}) picTool_[size_t(i)]->hide();
    // Widgets created later would otherwise stack above earlier ones, so restack sets the fixed
    // order.
    restack();
}

void frm_Main::buildHeaderStrip() {
    QFrame* header = picTool_[0];
    for (const cm::HeaderLabelDesign& design : cm::HeaderLabels()) {
        // Each design names its strip; a label not marked Header goes into the market strip.
        auto* l = new gui::crLabel(design.strip == cm::LabelStrip::Header ? header : picTool_[1]);
        l->setObjectName(QString("cr_Lbl_%1").arg(design.index));
        placeTwips(l, design.left, design.top, design.width, cm::kLabelHeight);
        l->setVisible(!design.hidden);
        l->setProperty("Tag", QString());
        const int index = design.index;
        connect(l, &gui::crLabel::Click, this, [this, index] { cr_Lbl_Click(index); });
        connect(l, &gui::crLabel::MouseDown, this, [this, index] { cr_Lbl_MouseDown(index); });
        // Labels are stored by their design index, not by their position in the list; cr_Lbl
        // checks the bounds.
        crLbl_[size_t(design.index)] = l;
    }
    for (int i = 0; i < 4; ++i) {
        auto* m = new QLabel("0,00", header);
        m->setObjectName(QString("lbl_Money_%1").arg(i));
        m->setAlignment(Qt::AlignCenter);
        QFont f("Arial");
        f.setPointSize(12);
        f.setBold(true);
        m->setFont(f);
        QPalette pal = m->palette();
        pal.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
        m->setPalette(pal);
        // The i-th money figure sits under the i-th header label design: it takes that design's
        // left and width, lies 300 twips down and is 330 twips high.
        const cm::HeaderLabelDesign& over = cm::HeaderLabels()[size_t(i)];
        placeTwips(m, over.left, 300, over.width, 330);
        lblMoney_[size_t(i)] = m;
    }
    // Only the first money figure is clickable; eventFilter sends its presses to cr_Lbl_Click(0).
    lblMoney_[0]->installEventFilter(this);

    crCalOne_ = new gui::crCal2(header);
    crCalOne_->setObjectName("crCalOne");
    moveTwips(crCalOne_, 6930, 15);
    connect(crCalOne_, &gui::crCal2::Click, this, &frm_Main::crCalOne_Click);
    buildToolbar();
}

void frm_Main::buildToolbar() {
    // The toolbar's buttons; toolb(1) stands rightmost, its right edge bounds the header.
    struct Button {
        int index;
        const char* tip;
        const char* badge;
        QColor colour;
    };
    // Buttons are laid left to right from 7515 twips, 435 apart (420 wide plus 15 of gap).
    // toolb(1), listed last, lands at 7515 + 4 × 435 = 9255 twips.
    const Button buttons[] = {{0, "Strategies", "S", QColor(40, 100, 160)},
                              {2, "Trades", "T", QColor(0, 120, 60)},
                              {3, "Options", "O", QColor(110, 110, 110)},
                              {4, "Options", "M", QColor(150, 80, 20)},
                              {1, "Statistics", "St", QColor(120, 40, 140)}};
    int left = 7515;
    for (const Button& b : buttons) {
        auto* t = new QToolButton(picTool_[0]);
        t->setObjectName(QString("toolb_%1").arg(b.index));
        t->setToolTip(b.tip);
        t->setAutoRaise(true);
        const QPixmap picture = DrawBadge(QSize(24, 24), b.colour, b.badge);
        t->setIcon(QIcon(picture));
        t->setIconSize(picture.size());
        placeTwips(t, left, 75, 420, 420);
        left += 435;
        const int index = b.index;
        connect(t, &QToolButton::clicked, this, [this, index] { toolb_Click(index); });
        // Stored by button index, so toolb_[1] is the rightmost button.
        toolb_[size_t(b.index)] = t;
    }
}

void frm_Main::buildMarketStrip() {
    QFrame* strip = picTool_[1];
    // Figures of the strategy in the market under "P&L" and "Liability".
    const int moneyLeft[4] = {8655, 6930, 8655, 6930};
    for (int i = 0; i < 4; ++i) {
        auto* m = new QLabel(i < 2 ? "0,00" : "", strip);
        m->setObjectName(QString("lbl_Money_Runners_%1").arg(i));
        m->setAlignment(Qt::AlignCenter);
        QFont f("Arial");
        f.setPointSize(12);
        f.setBold(true);
        m->setFont(f);
        QPalette pal = m->palette();
        pal.setColor(QPalette::WindowText, QColor(128, 128, 128));
        m->setPalette(pal);
        placeTwips(m, moneyLeft[i], 300, 1680, 330);
        m->setVisible(i < 2);
        lblMoneyRunners_[size_t(i)] = m;
    }
    plBtn_ = new QPushButton(strip);
    plBtn_->setObjectName("pl_btn");
    plBtn_->setToolTip("Hedge");
    plBtn_->setIcon(QIcon(DrawBadge(QSize(24, 24), QColor(0, 96, 0), "H")));
    // The hedge button starts disabled.
    plBtn_->setEnabled(false);
    placeTwips(plBtn_, 6300, 15, 585, 570);

    picRun_ = new QWidget(strip);
    picRun_->setObjectName("pic_run_0");
    picRun_->setProperty("Tag", "1");
    picRun_->hide();
    lblPersists_ = new QLabel(strip);
    lblPersists_->setObjectName("lbl_persists");
    lblPersists_->setProperty("Tag", QString());
    lblPersists_->hide();
    for (int i = 0; i < 2; ++i) {
        auto* a = new QToolButton(strip);
        a->setObjectName(QString("btn_NextRace_%1").arg(i));
        a->setArrowType(i == 0 ? Qt::LeftArrow : Qt::RightArrow);
        // The left arrow sits at 0 twips and the right arrow at 12900, both hidden at build.
        placeTwips(a, i == 0 ? 0 : 12900, 15, 240, 285);
        a->hide();
        connect(a, &QToolButton::clicked, this, [this, i] { btn_NextRace_Click(i); });
        btnNextRace_[size_t(i)] = a;
    }
    chkMarketPresence_ = new QCheckBox(strip);
    chkMarketPresence_->setObjectName("chk_market_check_presence");
    placeTwips(chkMarketPresence_, 12840, 675, 240, 240);

    picHalo_ = frame(strip, "pic_Halo");
    setBack(picHalo_, QColor(255, 128, 0));
    placeTwips(picHalo_, 0, 990, 1185, 555);
    picHalo_->hide();

    auto* all = new QPushButton(strip);
    all->setObjectName("HB_0");
    all->setProperty("Tag", "0");
    QFont f = all->font();
    f.setPointSize(8);
    all->setFont(f);
    // Only HB_0 is built here. HB_1 upwards come from createHotButtons at load, copying this font.
    placeTwips(all, 15, cm::kHotButtonTop, cm::kHotButtonWidth, cm::kHotButtonHeight);
    connect(all, &QPushButton::clicked, this, [this] { HB_Click(0); });
    all->installEventFilter(this);
    hb_[0] = all;
}

void frm_Main::buildOtherStrips() {
    // Day strip: the tiles come with the day-strip builder; its close button stays.
    QFrame* days = picTool_[2];
    // The day strip sits at 660 twips down, 6405 wide; its close button lies near its right end.
    placeTwips(days, 0, 660, 6405, 660);
    cmdCloseCal_ = new QPushButton("x", days);
    cmdCloseCal_->setObjectName("cmd_CloseCal");
    placeTwips(cmdCloseCal_, 6090, 15, 300, 300);
    connect(cmdCloseCal_, &QPushButton::clicked, this, &frm_Main::cmd_CloseCal_Click);

    // Footer: four pairs of status icons, the good state first.
    const char* tips[8] = {
        "The database is in good working order",        "The database has reached a critical size",
        "Service Broker is in good working order",      "Service Broker is experiencing delays",
        "Internet connection is in good working order", "Internet connection has been lost",
        "The betting process is in good working order", "Some bets without funds have been detected"};
    for (int i = 0; i < 8; ++i) {
        auto* p = new QLabel(picTool_[3]);
        p->setObjectName(QString("syspic_%1").arg(i));
        p->setToolTip(tips[i]);
        // Even indices are green good-state dots and odd ones red warnings, matching the order of
        // the tips. They are spaced 315 twips apart until Form_Load stacks the pairs.
        p->setPixmap(DrawDot(QSize(15, 15), i % 2 == 0 ? QColor(0, 150, 0) : QColor(210, 0, 0)));
        placeTwips(p, 60 + i * 315, 90, 255, 255);
        syspic_[size_t(i)] = p;
    }
    // After Form_Load puts each warning on its partner, raising the good-state dots keeps the
    // warning covered until its partner is hidden.
    for (int i = 0; i < 8; i += 2) syspic_[size_t(i)]->raise();

    // Search strip: the keyword box (the filter chips join it when they are laid out).
    crSearchKeyword_ = new gui::crLabel(picTool_[4]);
    crSearchKeyword_->setObjectName("crSearchKeyword");
    placeTwips(crSearchKeyword_, 15, 0, 1260, cm::kLabelHeight);
    txtHorsename_ = new QLineEdit("search..", picTool_[4]);
    txtHorsename_->setObjectName("txt_Horsename");
    txtHorsename_->setFrame(false);
    txtHorsename_->setProperty("Tag", QString());
    QFont small = txtHorsename_->font();
    small.setPointSize(8);
    txtHorsename_->setFont(small);
    placeTwips(txtHorsename_, 60, 45, 1170, 195);
}

void frm_Main::buildPanels() {
    ChartPanel::Host chart;
    // Every panel reaches the database through db() at call time, so a new connection is picked up
    // without rebuilding the panel.
    chart.db = [this]() -> core::db::Connection& { return db(); };
    // The chart follows the current row of grid 2.
    chart.currentRunner = [this] { return currentRowKey(2); };
    chart.resized = [this] { Form_Resize(); };
    picGraph_ = new ChartPanel(std::move(chart), form_);
    picHorseName_ = picGraph_->pic_HorseName();
    picPedigree_ = picGraph_->pic_Pedigree();
    txtHorsenote_ = picGraph_->txt_horsenote();

    checkAll_ = new QCheckBox(form_);
    checkAll_->setObjectName("checkAll");
    checkAll_->resize(gc::TwipsToPixels(195), gc::TwipsToPixels(195));
    checkAll_->hide();

    // The floating panels of the trading actions.
    BetPanel::Host bet;
    bet.db = [this]() -> core::db::Connection& { return db(); };
    bet.minimums = [] {
        return cm::SpMinimums{double(Global().MinimumStake), Global().MinimumBspLayLiability};
    };
    bet.windowHeight = [this] { return gc::PixelsToTwips(height()); };
    // Queued events run before grid 2 is refreshed.
    bet.afterWrite = [this] {
        QApplication::processEvents();
        RefreshGridNow(2, false);
    };
    // Closing the bet panel also hides the price list and the hedge and custom-value panels, drops
    // the hedge panel below, and returns focus to grid 2 if it exists. picHedge_ and
    // picCustomValue_ are created below; the lambda reads them only when it runs.
    bet.closed = [this] {
        lsPrices_->hide();
        picHedge_->hide();
        picCustomValue_->hide();
        picHedge_->lower();
        if (LV(2)) LV(2)->setFocus();
    };
    // The panels start with an empty number format until loadStakeButtons sets the user's format.
    picInput_ = new BetPanel(std::move(bet), {}, form_);
    HedgePanel::Host hedge;
    hedge.db = [this]() -> core::db::Connection& { return db(); };
    hedge.afterWrite = [this] { RefreshGridNow(2, false); };
    picHedge_ = new HedgePanel(std::move(hedge), {}, form_);
    CustomValuePanel::Host custom;
    custom.db = [this]() -> core::db::Connection& { return db(); };
    custom.afterSave = [this] { RefreshGridNow(2, false); };
    // A save only refreshes grid 2, while every close rebuilds it through RefreshMainGrid.
    custom.closed = [this] { RefreshMainGrid(2); };
    picCustomValue_ = new CustomValuePanel(std::move(custom), {}, form_);

    picture2_ = frame(form_, "Picture2");
    setBack(picture2_, QColor(30, 60, 100));
    picture2_->hide();
    ls_ = new gui::Grid(picture2_);
    ls_->setObjectName("Ls");
    picture3_ = frame(form_, "Picture3");
    setBack(picture3_, QColor(30, 60, 100));
    picture3_->setProperty("Tag", "0");
    picture3_->hide();
    lsTypes_ = new gui::Grid(picture3_);
    lsTypes_->setObjectName("ls_Types");
    lsPrices_ = new gui::Grid(form_);
    lsPrices_->setObjectName("ls_Prices");
    // The price list wraps the ls_Prices grid and is shared with the bet panel.
    priceList_ = new PriceList(lsPrices_, ".");
    picInput_->setPriceList(priceList_);

    picReload_ = new QLabel(form_);
    picReload_->setObjectName("pic_reload");
    picReload_->setPixmap(DrawBadge(QSize(120, 40), QColor(30, 60, 100), "Loading..."));
    picReload_->resize(120, 40);
    picReload_->hide();

    btnSearch_ = new QPushButton("Search", form_);
    btnSearch_->setObjectName("btn_Search_0");
    connect(btnSearch_, &QPushButton::clicked, this, [this] { btn_Search_Click(0); });

    div1_ = new Divider(Qt::Vertical, form_);
    div1_->setObjectName("div1");
    div1_->onDown = [this](int x) { div1_MouseDown(x); };
    div1_->onMove = [this](bool down, int x) { div1_MouseMove(down, x); };
    div1_->onUp = [this] { div1_MouseUp(); };
    div2_ = new Divider(Qt::Horizontal, form_);
    div2_->setObjectName("div2");
    div2_->onDown = [this](int y) { div2_MouseDown(y); };
    div2_->onMove = [this](bool down, int y) { div2_MouseMove(down, y); };
    div2_->onUp = [this] { div2_MouseUp(); };
    // These are starting sizes only; Form_Resize lays the dividers out from splitVertical_ and
    // splitHorizontal_.
    placeTwips(div1_, 0, 0, cm::kDividerWidth, 3000);
    placeTwips(div2_, 0, 3000, 3000, cm::kDivider2Height);
}

void frm_Main::restack() {
    // Back to front: search strip, header, grids, dividers, market strip, day strip, footer,
    // the panels over the grids and the drop-downs on top.
    picTool_[4]->lower();
    // The header goes above the search strip.
    for (QWidget* w : std::initializer_list<QWidget*>{picTool_[0]}) w->raise();
    // A grid that does not exist yet is skipped.
    for (int g = 1; g <= 3; ++g)
        if (LV(g)) LV(g)->raise();
    for (QWidget* w : std::initializer_list<QWidget*>{div1_, div2_, picTool_[1], picTool_[2], picTool_[3],
                                                      picGraph_, checkAll_, picInput_, lsPrices_, picHedge_,
                                                      picCustomValue_, picture2_, picture3_, picReload_})
        w->raise();
}

// ---- geometry helpers ----

void frm_Main::placeTwips(QWidget* w, int left, int top, int width, int height) const {
    // Negative sizes clamp to 0 pixels, so a layout that shrinks past zero still gives a valid
    // geometry.
    w->setGeometry(gc::TwipsToPixels(left), gc::TwipsToPixels(top), std::max(0, gc::TwipsToPixels(width)),
                   std::max(0, gc::TwipsToPixels(height)));
}

void frm_Main::moveTwips(QWidget* w, int left, int top) const {
    w->move(gc::TwipsToPixels(left), gc::TwipsToPixels(top));
}

cm::Rect frm_Main::twipsRect(const QWidget* w) const {
    const QRect r = w->geometry();
    return cm::Rect{gc::PixelsToTwips(r.x()), gc::PixelsToTwips(r.y()), gc::PixelsToTwips(r.width()),
                    gc::PixelsToTwips(r.height())};
}

int frm_Main::ScaleWidth() const {
    return gc::PixelsToTwips(form_->width());
}
int frm_Main::ScaleHeight() const {
    return gc::PixelsToTwips(form_->height());
}

// Grids live in gridWindow_; callers such as restack test for null.
gui::Grid* frm_Main::LV(int g) const {
    return gridWindow_.grid(g);
}
gui::crLabel* frm_Main::cr_Lbl(int index) const {
    // An index out of range gives null instead of reading past the array.
    return index >= 0 && index < cm::kHeaderLabelCount ? crLbl_[size_t(index)] : nullptr;
}
QPushButton* frm_Main::HB(int index) const {
    // Valid indices are 0 to 16, the same range eventFilter checks.
    return index >= 0 && index <= 16 ? hb_[size_t(index)] : nullptr;
}
QWidget* frm_Main::pic_tool(int index) const {
    return index >= 0 && index < 5 ? picTool_[size_t(index)] : nullptr;
}

// Grid 1 takes the status, flag and sport images; grids 2 and 3 take silks and marks; any other
// index gets none.
QVector<const ImageList*> frm_Main::gridImageLists(int g) const {
    if (g == 1) return {&images_.statusSymbols, &images_.flags, &images_.sports};
    if (g == 2 || g == 3) return {&images_.silks, &images_.marks};
    return {};
}

QString frm_Main::CurrentStrategy() const {
    // The selected strategy is kept in the Tag property of header label 11, the selector.
    return crLbl_[11]->property("Tag").toString();
}

// ---- Load ----

void frm_Main::Form_Load() {
    try {
        // The distinct flag decides below whether HB_0 moves and where createHotButtons places the
        // other buttons.
        const bool distinct = Global().StrategyDistinctEnable == 1;
        // 2. Header labels.
        paintHeaderLabels();
        // 3. The Search button out of view (clicked from code); arrows green; chart boxes white.
        moveTwips(btnSearch_, 0, -500);
        for (QToolButton* a : btnNextRace_) setBack(a, QColor(0, 96, 0));
        for (QLabel* l : {picHorseName_, picPedigree_}) setBack(l, Qt::white);
        // 4. The market-presence box out of view until a strategy asks for it.
        moveTwips(chkMarketPresence_, twipsRect(chkMarketPresence_).left, -675);
        // 5.
        refreshCount_ = 0;
        // The window stays hidden while the setup passes run, until step 26 shows it.
        hide();
        // 6.
        recolourToggles();
        // 7. The strips and the chart panel in the window's colour.
        for (QWidget* w : std::initializer_list<QWidget*>{picTool_[0], picTool_[1], picTool_[2], picGraph_})
            setBack(w, form_->palette().color(QPalette::Window));
        // 8. Hot-button row.
        if (!distinct) moveTwips(hb_[0], cm::HotButtonZeroLeft(false), cm::kHotButtonTop);
        // HB_0 has already been moved for a non-distinct setup, so every hot button is now placed
        // by the same flag.
        createHotButtons();
        // 9.
        max_records = 99999;
        // 10. and 11. Grids.
        setupMainGrids();
        // Drop-down, market, runner and trade grids are set up after the main grids exist.
        setupDropDownGrids();
        setupMarkets();
        setupRunnersAndTrades();
        // 12.
        placeTwips(picTool_[0], twipsRect(picTool_[0]).left, twipsRect(picTool_[0]).top,
                   twipsRect(picTool_[0]).width, cm::kHeaderHeight);
        // The market strip's top is reset to 0; its left and width stay as laid out.
        placeTwips(picTool_[1], twipsRect(picTool_[1]).left, 0, twipsRect(picTool_[1]).width,
                   cm::kMarketStripHeight);
        // 13. Dividers.
        readDividers();
        // 14. Font menus; the stored depth once more.
        gui::FillFontFamilyMenu(mnuFontFamily_);
        gui::FillFontSizeMenu(mnuFontSize_);
        // The stored best-price setting is applied to the columns again, now that the grids are
        // set up.
        ShowBestPriceColumns(Global().ShowBestPrices);
        // 15. Placement, selector and hot buttons.
        applyPlacement(true);
        // The first call records the stored window state in pendingState, which step 26 reads.
        LoadStrategiesGrid(0);
        LoadHotButtons(0, false);
        // 16. Strips as stored.
        replayStripMenus();
        // 17. First layout pass (nothing else runs inside it).
        SkipTrig = 1;
        // skipResize is 0 only for this one layout pass. It is set to 1 afterwards, so the
        // placement and showing below do not trigger new passes until step 26 clears it.
        skipResize = 0;
        Form_Resize();
        skipResize = 1;
        // 18. The normal placement again, also for a maximised window (it restores to it).
        applyPlacement(false);
        // 19. Market date range.
        const cm::MarketDayRange range = cm::ReadMarketDayRange(db());
        firstMarketDate_ = QString::fromStdString(range.first);
        lastMarketDate_ = QString::fromStdString(range.last);
        // 20. Each warning icon over its good-state partner.
        for (int i = 1; i < 8; i += 2)
            syspic_[size_t(i)]->move(syspic_[size_t(i - 1)]->x(), syspic_[size_t(i)]->y());
        // 21. Day tiles.
        const QDateTime today = now();
        // Both the calendar and the day tiles start from the same now() value.
        crCalOne_->setDate(today, QString());
        LoadCalendarDays(today);
        // 22. and 23. Currency and stake buttons.
        loadStakeButtons();
        // 24.
        goToFirstActive = 1;
        // 25. Price list.
        loadPriceList();
        // 26. Show, then the first search.
        refreshCommandStates();
        restack();
        // The state recorded in step 15 picks maximised, minimised or a normal show.
        const auto state = property("pendingState").toInt();
        if (state == int(cm::MainWindowState::Maximised))
            showMaximized();
        else if (state == int(cm::MainWindowState::Minimised))
            showMinimized();
        else
            show();
        // Resizes and triggers are turned back on only after showing, and loaded_ allows
        // Form_Unload to save the layout.
        skipResize = 0;
        SkipTrig = 0;
        loaded_ = true;
        // The shown window may have another size than the hidden one had.
        Form_Resize();
        // The first search fills the grids.
        btn_Search_Click(0);
    } catch (const std::exception& e) {
        // With error management off, the exception propagates. Otherwise it is logged and the
        // window stays hidden with loaded_ false, so closing it stores nothing.
        if (!core::manageErrors()) throw;
        // SkipTrig is cleared so a failed load does not leave triggers blocked.
        SkipTrig = 0;
        core::WriteLog(("ERROR: Form_Load: (frm_Main) " + ErrorNumberAndText(e)).toStdString());
        hide();
    }
}

void frm_Main::paintHeaderLabels() {
    const bool distinct = Global().StrategyDistinctEnable == 1;
    const cm::DisplaySettings settings{int(Global().RetiredVisible), int(Global().RunnersOrder),
                                       int(Global().ShowCancelledTrades), Global().ShowBestPrices};
    for (const cm::HeaderLabelDesign& design : cm::HeaderLabels()) {
        gui::crLabel* l = crLbl_[size_t(design.index)];
        // A fontSize of 0 or less keeps the label's current font size.
        if (design.fontSize > 0) l->setFontSize(design.fontSize);
        l->setWidth(design.width);
        const QString caption =
            design.index == 11 ? QString(cm::SelectorCaption(distinct)) : QString(design.caption);
        // Each label's colour comes from the display settings, so the toggle labels show their
        // current state.
        l->setLabel(cm::HeaderLabelColour(design.index, settings), caption);
        if (design.hand) l->setMouseIcon();
        // An empty tip leaves the tool tip unset; the tip must not be null.
        if (*design.toolTip) l->setToolTipText(design.toolTip);
    }
}

void frm_Main::recolourToggles() {
    const cm::DisplaySettings settings{int(Global().RetiredVisible), int(Global().RunnersOrder),
                                       int(Global().ShowCancelledTrades), Global().ShowBestPrices};
    // Only the toggle labels 12, 13 and 14 are recoloured from the current settings.
    for (int i : {12, 13, 14}) crLbl_[size_t(i)]->setLabel(cm::HeaderLabelColour(i, settings), QString());
}

void frm_Main::createHotButtons() {
    const bool distinct = Global().StrategyDistinctEnable == 1;
    for (int i = 1; i <= cm::kHotButtonCount; ++i) {
        // Buttons are created only once, so a later call just places them again.
        if (!hb_[size_t(i)]) {
            auto* b = new QPushButton(picTool_[1]);
            b->setObjectName(QString("HB_%1").arg(i));
            b->setProperty("Tag", "0");
            b->setFont(hb_[0]->font());
            connect(b, &QPushButton::clicked, this, [this, i] { HB_Click(i); });
            b->installEventFilter(this);
            hb_[size_t(i)] = b;
        }
        placeTwips(hb_[size_t(i)], cm::HotButtonLeft(i, distinct), cm::kHotButtonTop, cm::kHotButtonWidth,
                   cm::kHotButtonHeight);
        // Every hot button from 1 up ends hidden here.
        hb_[size_t(i)]->hide();
    }
}

void frm_Main::readDividers() {
    const cm::Separators s = cm::ReadSeparators(store());
    splitVertical_ = s.vertical;
    splitHorizontal_ = s.horizontal;
    // Form_Unload saves splitHorizontalUser_, which starts as the stored horizontal split.
    splitHorizontalUser_ = splitHorizontal_;
    const QColor back = form_->palette().color(QPalette::Window);
    // Both dividers take the form's colour, so they blend into the window.
    div1_->setColour(back);
    div2_->setColour(back);
}

void frm_Main::applyPlacement(bool includeState) {
    // The screen size comes from the environment hook, else this window's screen, else 1920 ×
    // 1080.
    const QSize screen = env_.screenSize  ? env_.screenSize()
                         : this->screen() ? this->screen()->geometry().size()
                                          : QSize(1920, 1080);
    const cm::MainPlacement p =
        cm::ReadMainPlacement(store(), gc::PixelsToTwips(screen.width()), gc::PixelsToTwips(screen.height()));
    // Only the call with includeState records the stored state; the later call only re-applies the
    // geometry.
    if (includeState) setProperty("pendingState", int(p.state));
    // A maximised window keeps these as its restore placement.
    setGeometry(gc::TwipsToPixels(p.left), gc::TwipsToPixels(p.top), std::max(1, gc::TwipsToPixels(p.width)),
                std::max(1, gc::TwipsToPixels(p.height)));
    // With a screen-size hook, the window is fitted to a rectangle of that size at the origin;
    // otherwise an empty rectangle is passed.
    gui::FitWindowToScreen(this, env_.screenSize ? QRect(QPoint(0, 0), screen) : QRect());
}

void frm_Main::loadStakeButtons() {
    // All three panels get one user format, so they read and show numbers alike.
    const cm::UserNumberFormat format = userFormat();
    picHedge_->setFormat(format);
    picInput_->setFormat(format);
    picCustomValue_->setFormat(format);
    // Stake button sizes come from the btn_sizes configuration value.
    picInput_->stakeButtons()->load(core::db::fun_GetCfgStr(db(), "btn_sizes"));
}

cm::UserNumberFormat frm_Main::userFormat() const {
    const std::string& locale = core::startup::Startup().DecimalSeparator;
    // An empty startup decimal separator falls back to '.', and a missing currency symbol becomes
    // empty text.
    return cm::UserNumberFormat{locale.empty() ? std::string(1, '.') : locale,
                                core::db::fun_GetCfgStr(db(), "user_currency_symbol").value_or("")};
}

void frm_Main::replayStripMenus() {
    const std::array<bool, 4> on = cm::ReadStripMenus(store());
    // Only strips stored as on replay their menu click, so each appears just as a user's click
    // would show it.
    if (on[cm::kShowHeader]) mnu_show_totals_Click();
    if (on[cm::kShowHotButtons]) mnuShowHotButtons_Click();
    if (on[cm::kShowSearch]) mnu_search_Click();
    if (on[cm::kShowFooter]) mnu_show_footer_Click();
}

// ---- closing ----

void frm_Main::closeEvent(QCloseEvent* event) {
    Form_Unload();
    // The close is always accepted, even when saving failed.
    event->accept();
}

void frm_Main::Form_Unload() {
    // Timers stop first, so no refresh runs while the layout is saved.
    for (QTimer* t : gridTimers_) t->stop();
    lockNoticeTimer_->stop();
    // A window recovered from a lost connection, or one whose load failed half way, stores
    // nothing: what it holds is not the user's layout.
    if (property("Tag").toString() != "[error]" && loaded_) {
        // Each save step runs on its own, so one failing step does not skip the rest. A lock note
        // ends the step quietly; other errors are logged when error management is on and rethrown
        // otherwise.
        const auto step = [](const std::function<void()>& f) {
            try {
                f();
            } catch (const std::exception& e) {
                // Another program's lock while the program closes the windows: said once, for all.
                if (gui::NoteLayoutNotSaved(e, "frm_Main")) return;
                if (!core::manageErrors()) throw;
                core::WriteLog(("ERROR: Form_Unload: (frm_Main) " + ErrorNumberAndText(e)).toStdString());
            }
        };
        step([&] { gui::SaveWindowPosition(this, store()); });
        step([&] {
            // store() must run before fields_ is read, since it creates or replaces it.
            core::gui::GuiValueStore& layout =
                store();  // (re)opens the column rows on the current connection
            gui::SaveGridColumns(gridWindow_, *fields_, layout, gridColumnFlags_);
        });
        step([&] {
            const std::array<bool, 4> checks = {mnuShowTotals_->isChecked(), mnuShowHotButtons_->isChecked(),
                                                mnuSearch_->isChecked(), mnuShowFooter_->isChecked()};
            // The user's horizontal split is saved, with the four strip checks.
            cm::SaveMainWindowState(store(), splitVertical_, splitHorizontalUser_, checks);
        });
        // The race focus is cleared in the database.
        step([&] { cm::ClearRaceFocus(db()); });
    }
    // The focused and trades race ids are reset even when nothing was saved.
    FocusedRaceId = 0;
    TradesRaceId = 0;
    if (env_.onUnload) env_.onUnload();
}

// ---- the program's window hooks ----

void frm_Main::reloadMainWindow(bool afterReset) {
    // After a reset, a full MainRefresh runs; otherwise every runner is flagged for reload and the
    // search runs again.
    if (afterReset) {
        MainRefresh(true);
        return;
    }
    reload_all_runners = 1;
    btn_Search_Click(0);
}

void frm_Main::reloadMainStrategies() {
    LoadStrategiesGrid(0);
}

// ---- the notice of skipped clocks ----

void frm_Main::showLockNotice() {
    std::string since, ownSince;
    service::frm_SysTray* tray = env_.tray ? env_.tray() : nullptr;
    // Environment hooks win over the tray controller; with neither, the text stays empty.
    if (env_.lockSkipsSince)
        since = env_.lockSkipsSince();
    else if (tray)
        since = tray->controller().lockSkipsSince();
    if (env_.ownWorkSince)
        ownSince = env_.ownWorkSince();
    else if (tray)
        ownSince = tray->controller().ownWorkSince();
    // Nothing can be written while another program holds the database, and no price is polled
    // while the program's own work holds the clocks up: prices, countdowns and grids stand
    // still. The caption says so, in front, where a narrow title bar still shows it.
    QString notice;
    // A lock held by another program wins over the program's own work when both are set.
    if (!since.empty())
        notice = QString("Prices not updating since %1 (another program holds the database)")
                     .arg(QString::fromStdString(since));
    else if (!ownSince.empty())
        notice = QString("Prices not updating since %1 (Tarvolen is busy with its own work)")
                     .arg(QString::fromStdString(ownSince));
    // An unchanged notice leaves the caption alone.
    if (notice == lockNotice_) return;
    lockNotice_ = notice;
    // The current caption is set again, so the notice is added in front of it or taken off.
    setCaption(captionBase_);
}

void frm_Main::setCaption(const QString& caption) {
    captionBase_ = caption;
    // With notice N and caption C, the title is "N - C"; with no notice it is just C.
    const QString shown = lockNotice_.isEmpty() ? caption : lockNotice_ + " - " + caption;
    // The title is set only when it changes.
    if (windowTitle() != shown) setWindowTitle(shown);
}

void frm_Main::refreshMainWindow() {
    MainRefresh(RefreshEventsRequested);
}

void frm_Main::reloadMainHotButtons(int pressedButton) {
    LoadHotButtons(pressedButton, false);
}

// ---- event routing ----

bool frm_Main::eventFilter(QObject* watched, QEvent* event) {
    // Grid viewport events go to gridEvent and other watched objects to dropDownEvent; either one
    // can consume the event.
    if (const int g = gridIndexOf(watched); g > 0 && watched == LV(g)->viewport()) {
        if (gridEvent(g, event)) return true;
    } else if (dropDownEvent(watched, event)) {
        return true;
    }
    if (watched == form_ && event->type() == QEvent::Resize) {
        // A resize of the form lays the window out again.
        Form_Resize();
    } else if (event->type() == QEvent::MouseButtonPress) {
        // A press on strip i calls pic_tool_Click(i).
        for (int i = 0; i < 5; ++i)
            if (watched == picTool_[size_t(i)]) pic_tool_Click(i);
        if (watched == lblMoney_[0]) cr_Lbl_Click(0);
        if (watched == txtHorsename_) txt_Horsename_Click();
    } else if (event->type() == QEvent::KeyRelease && watched == txtHorsename_) {
        txt_Horsename_KeyUp();
    } else if (event->type() == QEvent::MouseButtonRelease) {
        // The hot button the mouse was last released on is the one a reload presses again.
        for (int i = 0; i <= 16; ++i)
            if (watched == hb_[size_t(i)]) HB_MouseUp(i, static_cast<QMouseEvent*>(event)->button());
    }
    // Events that were not consumed still reach the base filter, and its result is returned.
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace tarvolen::app::mainwindow
