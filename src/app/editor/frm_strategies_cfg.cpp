/*
 * The Strategy Criteria window: a fixed-width column of panels, built from the layout tables
 * (Panels, Placements, Expandables, Bindings, FilterLists), scrolled under a strip of three
 * command buttons. The strategy's document, fi_xml, is the one state every edit writes to. Each
 * field's change goes through an ed::Edit function that returns the new document, and afterWrite
 * then enables the buttons while that document differs from lastCompiledXml_. A change of layout
 * runs loadStrategyView: captureView reads the widgets into view_, ed::LoadStrategyView recomputes
 * view_ from the document, and applyView writes it back with signals blocked, while viewLoading_
 * keeps the handlers from writing. Every step that may throw runs inside trapped.
 */
#include "app/editor/frm_strategies_cfg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QWheelEvent>
#include <cmath>

#include "app/editor/frm_strategies_cfg_layout.h"
#include "app/engine/frm_strategies.h"
#include "app/gui/cr_list_box.h"
#include "app/gui/db_sources.h"
#include "app/gui/mouse_wheel.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/gui/db_gui_value_store.h"
#include "core/processor/marketdata/market_data.h"
#include "core/startup/settings_load.h"
#include "core/strategy/editor_rules.h"
#include "core/strategy/editor_store.h"
#include "core/strategy/store.h"

namespace tarvolen::app::editor {

namespace ed = core::strategy::editor;
using ed::Panel;
using gui::Prompts;

namespace {

// The window's object name, also written into each error line that trapped logs.
constexpr const char* kName = "frm_StrategiesCfg";
// The question closeEvent asks before it discards edits that were not compiled.
constexpr const char* kPendingChanges =
    "There are pending changes. Do you want to close this window and discard changes?";
// Put before the compiler's own message when a compile fails.
constexpr const char* kCompilerError = "The SQL compiler has encountered the following error: ";
// Shown when going back to the last compiled version fails, whether after a failed compile or from
// Cancel.
constexpr const char* kRestoreError =
    "The SQL compiler has encountered the following error during the attempt to restore the last working "
    "version of the strategy. The strategy has been deactivated, because now, it could contain wrong SQL "
    "expressions or conditions. Please delete this strategy and create a new one from scratch.";
// Scroll values are in twips, like the layout, so one wheel step of 240 moves the column by 16
// pixels.
constexpr int kWheelStep = 240;
// In pixels, a small step is 10 and a page is 800.
constexpr int kScrollSmallChange = 150, kScrollLargeChange = 12000;
// Twips held back from the room the window leaves for the column (24 pixels) before
// resizeBehaviour decides that a scroll bar is needed.
constexpr int kVisibleHeightRoom = 360;

// Layout twips to pixels at 15 twips a pixel, rounded to the nearest: 1530 gives 102 and 345 gives
// 23.
int px(int twips) {
    return static_cast<int>(std::lround(twips / 15.0));
}

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QColor colour(const ed::Rgb& c) {
    return QColor(c.r, c.g, c.b);
}

using WaitCursor = gui::BusyCursor;

// The two icons of the expand toggles, 10 x 12 pixels: triangles pointing away from each other
// (the field is collapsed) or towards each other (expanded).
QPixmap toggleIcon(bool expanded) {
    QPixmap pm(10, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(48, 48, 48));
    // The 10 x 12 pixmap holds two triangles, one in rows 0 to 5 and one in rows 7 to 12, with a
    // gap between them.
    const QPolygonF up({QPointF(5, 0), QPointF(10, 5), QPointF(0, 5)});
    const QPolygonF down({QPointF(0, 7), QPointF(10, 7), QPointF(5, 12)});
    const QPolygonF downTop({QPointF(0, 0), QPointF(10, 0), QPointF(5, 5)});
    const QPolygonF upBottom({QPointF(5, 7), QPointF(10, 12), QPointF(0, 12)});
    if (expanded) {
        p.drawPolygon(downTop);
        p.drawPolygon(upBottom);
    } else {
        p.drawPolygon(up);
        p.drawPolygon(down);
    }
    return pm;
}

// Each side is at least one pixel, so a placement whose width or height rounds to 0 (under 8
// twips) still gets a widget that can show.
QRect twipsRect(int x, int y, int w, int h) {
    return QRect(px(x), px(y), std::max(1, px(w)), std::max(1, px(h)));
}

}  // namespace

// ---- building ----

frm_StrategiesCfg::frm_StrategiesCfg(const WindowContext& context, const gui::OpenArgs& args, QWidget* parent)
    : QWidget(parent), context_(context) {
    // The name also keys the saved window position and the log lines.
    setObjectName(kName);
    setWindowTitle("Strategy Criteria");
    // A new strategy (id 0) starts from the document handed in as text. An existing one reads its
    // document from the database further on.
    idStrategy = args.strategyId;
    if (idStrategy == 0) fi_xml = args.text.toStdString();
    build();

    // Load.
    NumBet = 1;
    SkipPendingChanges = 0;
    // Nothing is pending yet, so Compile, Cancel and Compile && Close start disabled.
    setButtons(false);
    commandStrip_->show();
    commandStrip_->raise();
    // Each load step is trapped on its own, so one that fails still lets the next one run.
    trapped("Load", [&] { setUpFilterLists(); });
    trapped("Load", [&] { reloadStrategyList(); });
    if (idStrategy != 0) {
        trapped("Load", [&] {
            // An id with no stored document leaves the editor with an empty one.
            fi_xml = core::strategy::ReadStrategyDocument(context_.db(), idStrategy).value_or(std::string());
        });
        // The document as read counts as compiled, so afterWrite enables the buttons only once an
        // edit changes it.
        lastCompiledXml_ = fi_xml;
    } else {
        // A new strategy has nothing compiled, so it can be compiled or cancelled at once.
        setButtons(true);
    }
    // While the view fills the widgets and the saved position resizes the window, resizeBehaviour
    // returns at once and the field handlers write nothing. showEvent sizes the scroll bar later.
    resizeBusy_ = true;
    viewLoading_ = true;
    // No scroll position, so the column starts at its top.
    loadStrategyView(std::nullopt);
    trapped("Load", [&] {
        core::gui::DbGuiValueStore store(context_.db());
        gui::LoadWindowPosition(this, store);
    });
    viewLoading_ = false;
    resizeBusy_ = false;
    // The wheel is hooked over the fields only when the setting asks for it.
    hookWheel(gui::MouseWheelEnabled());
}

frm_StrategiesCfg::~frm_StrategiesCfg() = default;

void frm_StrategiesCfg::build() {
    QFont f("Tahoma");
    f.setPixelSize(11);
    setFont(f);
    // The width is fixed. The height starts at 600 pixels and follows the user's resizing.
    setFixedWidth(px(kWindowWidth));
    resize(px(kWindowWidth), 600);

    column_ = new QWidget(this);
    column_->setObjectName("fi_picMain");
    column_->setAutoFillBackground(true);  // the window's own background colour
    // The height of 100 is a placeholder: applyView sizes the column from view_.columnHeight().
    column_->setGeometry(0, px(ed::kColumnTop), px(kColumnWidth), 100);
    // One frame for each entry of the Panels table, kept at the same index in panels_. applyView
    // places them later from view_.panels.
    for (size_t i = 0; i < ed::Panels().size(); ++i) {
        auto* panel = new QFrame(column_);
        panel->setObjectName(q(std::string(ed::Panels()[i].name)));
        panel->setGeometry(px(ed::kColumnLeft), 0, px(kPanelWidth), px(ed::Panels()[i].height));
        panels_[i] = panel;
    }
    // Header panels fill their own background: Capital dark blue, Bet Price dark indigo, the rest
    // kHeaderOff, each with white text.
    for (Panel header : {Panel::HeaderCapital, Panel::HeaderOther, Panel::HeaderManualInput,
                         Panel::HeaderMarketFilters, Panel::HeaderRunnerFilters, Panel::HeaderBetPrice}) {
        QWidget* h = panels_[ed::index(header)];
        h->setAutoFillBackground(true);
        QPalette pal = h->palette();
        pal.setColor(QPalette::Window, header == Panel::HeaderCapital    ? QColor(0, 64, 128)
                                       : header == Panel::HeaderBetPrice ? QColor(32, 32, 96)
                                                                         : colour(ed::kHeaderOff));
        pal.setColor(QPalette::WindowText, Qt::white);
        h->setPalette(pal);
    }
    // The alert panel is drawn as a box and stays hidden until the view shows it.
    static_cast<QFrame*>(panels_[ed::index(Panel::Alert)])->setFrameShape(QFrame::Box);
    panels_[ed::index(Panel::Alert)]->hide();
    buildPanelControls();

    // Placed 33 pixels above the window's top, out of sight. focusButton moves the keyboard focus
    // to it after a bet changes.
    btnFocus_ = new QPushButton("focus", this);
    btnFocus_->setObjectName("btnFocus");
    btnFocus_->setGeometry(0, px(-500), 60, 20);

    // Hidden until resizeBehaviour finds the column taller than the room it has.
    scroll_ = new QScrollBar(Qt::Vertical, this);
    scroll_->setObjectName("fi_scroll");
    scroll_->hide();
    connect(scroll_, &QScrollBar::valueChanged, this, &frm_StrategiesCfg::onScroll);

    commandStrip_ = new QWidget(this);
    commandStrip_->setObjectName("fi_pic_command");
    commandStrip_->setAutoFillBackground(true);
    commandStrip_->setGeometry(0, 0, px(kColumnWidth), px(kCommandStripHeight));
    // The button indexes are what fi_command_Click takes: 0 Compile, 1 Cancel, 2 Compile && Close.
    // In a Qt caption "&&" shows a single ampersand.
    const std::pair<int, const char*> buttons[] = {{0, "Compile"}, {2, "Compile && Close"}, {1, "Cancel"}};
    // Lefts indexed by command, so from left to right the strip shows Compile, Cancel, then
    // Compile && Close.
    const int lefts[] = {630, 4110, 2370};  // by index
    for (const auto& [i, caption] : buttons) {
        auto* b = new QPushButton(caption, commandStrip_);
        b->setObjectName(QString("fi_command_%1").arg(i));
        b->setGeometry(twipsRect(lefts[i], 210, 1530, 345));
        connect(b, &QPushButton::clicked, this, [this, i = i] { fi_command_Click(i); });
        commands_[i] = b;
    }
    // This runs last, because it finds every field and list by name among the controls made above.
    connectFields();
}

void frm_StrategiesCfg::buildPanelControls() {
    // One widget for each Placement, made as the child of its panel, named by the placement and
    // placed by its twips.
    for (const Placement& p : Placements()) {
        QWidget* panel = panels_[ed::index(p.panel)];
        const QString name = q(std::string(p.name));
        const QString caption = q(std::string(p.caption));
        QWidget* w = nullptr;
        switch (p.widget) {
            case Widget::Label:
            case Widget::White:
            case Widget::Notice: {
                auto* l = new QLabel(caption, panel);
                QFont font = l->font();
                if (p.widget == Widget::White) font.setBold(true);
                if (p.widget == Widget::Notice) font.setPixelSize(10);
                l->setFont(font);
                w = l;
                break;
            }
            case Widget::Line: {
                auto* e = new QLineEdit(panel);
                // The id box only shows the strategy's id and cannot be edited.
                if (name == "fi_id") e->setEnabled(false);
                w = e;
                break;
            }
            case Widget::Multi: {
                auto* e = new QPlainTextEdit(panel);
                e->setFrameShape(QFrame::Box);
                e->setLineWidth(1);
                e->document()->setDocumentMargin(0);
                e->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
                e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                // Tab leaves the box instead of typing a tab into the text.
                e->setTabChangesFocus(true);
                w = e;
                break;
            }
            case Widget::Check:
            case Widget::WhiteCheck: {
                auto* c = new QCheckBox(caption, panel);
                if (p.widget == Widget::WhiteCheck) {
                    QFont bold = c->font();
                    bold.setBold(true);
                    c->setFont(bold);
                }
                w = c;
                break;
            }
            case Widget::Combo: {
                auto* c = new QComboBox(panel);
                c->setEditable(false);
                // The wheel over a list changes its choice only while the list has the focus.
                c->setFocusPolicy(Qt::StrongFocus);
                // This window's eventFilter sees the list's wheel events first, so a wheel turn
                // over an unfocused list cannot change its choice.
                c->installEventFilter(this);
                w = c;
                break;
            }
            case Widget::ListBox: {
                auto* list = new gui::crListBox(panel);
                w = list;
                break;
            }
            case Widget::Button: {
                auto* b = new QPushButton(caption, panel);
                w = b;
                break;
            }
            case Widget::Toggle: {
                // A label that acts as a button. eventFilter turns its mouse release into
                // onExpand, and the label becomes toggles_[i] of the Expandable whose toggle has
                // this name.
                auto* t = new QLabel(panel);
                t->setAlignment(Qt::AlignCenter);
                t->setPixmap(toggleIcon(false));
                t->setCursor(Qt::PointingHandCursor);
                t->installEventFilter(this);
                for (size_t i = 0; i < ed::Expandables().size(); ++i)
                    if (ed::Expandables()[i].toggle == p.name) toggles_[i] = t;
                w = t;
                break;
            }
            case Widget::Picture: {
                auto* l = new QLabel(panel);
                l->setPixmap(
                    style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(px(p.w), px(p.h)));
                w = l;
                break;
            }
            case Widget::Separator: {
                auto* line = new QFrame(panel);
                line->setFrameShape(QFrame::HLine);
                line->setFrameShadow(QFrame::Sunken);
                w = line;
                break;
            }
        }
        // A placement without a name keeps no object name and gets no entry in controls_, so the
        // view cannot reach it.
        if (!name.isEmpty()) w->setObjectName(name);
        QRect r = twipsRect(p.x, p.y, p.w, p.h);
        if (auto* line = qobject_cast<QLineEdit*>(w)) {
            // As high as a line of the box's font needs, inside the panel (moved up when it would
            // reach below it).
            r.setHeight(std::max(r.height(), line->minimumSizeHint().height()));
            r.moveBottom(std::min(r.bottom(), panel->height() - 1));
        }
        w->setGeometry(r);
    }
    for (QLabel* t : toggles_) t->raise();  // the icon stays clickable over a collapsed box
    // controls_ maps each placement's name to the widget that is a direct child of its own panel.
    // Panels go in under their object names, so view_ can show, hide or colour them by name.
    for (const Placement& p : Placements()) {
        if (p.name.empty()) continue;
        const QString name = q(std::string(p.name));
        controls_.insert(name,
                         panels_[ed::index(p.panel)]->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly));
    }
    for (QWidget* panel : panels_) controls_.insert(panel->objectName(), panel);
}

QWidget* frm_StrategiesCfg::control(const QString& name) const {
    // Null for a name with no control, so callers test the result before they use it.
    return controls_.value(name, nullptr);
}

QWidget* frm_StrategiesCfg::panel(Panel p) const {
    return panels_[ed::index(p)];
}

void frm_StrategiesCfg::connectFields() {
    // Each bound field's change signal goes to its handler along with the field's name. A line
    // edit whose binding asks for it also passes its keys through eventFilter.
    for (const ed::Binding& b : ed::Bindings()) {
        const QString name = q(std::string(b.control));
        QWidget* w = control(name);
        // A binding whose control was never placed is skipped.
        if (!w) continue;
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            connect(e, &QLineEdit::textChanged, this, [this, name] { onText(name); });
            if (b.keyFilter) e->installEventFilter(this);
        } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
            connect(m, &QPlainTextEdit::textChanged, this, [this, name] { onText(name); });
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            connect(c, &QCheckBox::toggled, this, [this, name](bool on) { onCheck(name, on); });
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            connect(c, &QComboBox::currentIndexChanged, this, [this, name](int i) { onChoice(name, i); });
        }
    }
    // Edit opens a filter list, Saved writes its selection into the document, and Cropped writes
    // it and closes the list.
    for (const ed::FilterList& f : ed::FilterLists()) {
        const QString name = q(std::string(f.control));
        auto* list = column_->findChild<gui::crListBox*>(name);
        connect(list, &gui::crListBox::Edit, this, [this, name] { onFilterEdit(name); });
        connect(list, &gui::crListBox::Saved, this, [this, name] { onFilterSaved(name); });
        connect(list, &gui::crListBox::Cropped, this, [this, name] { onFilterCropped(name); });
    }
    // Ticking Check2 hides the resident notice for good.
    connect(column_->findChild<QCheckBox*>("Check2"), &QCheckBox::toggled, this,
            &frm_StrategiesCfg::onNoticeTicked);
    // cmdBet_0 steps to the previous bet and cmdBet_1 to the next.
    for (int i = 0; i < 2; ++i)
        connect(column_->findChild<QPushButton*>(QString("cmdBet_%1").arg(i)), &QPushButton::clicked, this,
                [this, i] { cmdBet_Click(i); });
}

void frm_StrategiesCfg::setUpFilterLists() {
    // Every filter list runs its queries through the window's own database connection.
    const gui::QueryRunner runner = [this](const QString& sql, const gui::QueryParameters& parameters) {
        return gui::ConnectionQueryRunner(context_.db())(sql, parameters);
    };
    for (const ed::FilterList& f : ed::FilterLists()) {
        auto* list = column_->findChild<gui::crListBox*>(q(std::string(f.control)));
        list->setQueryRunner(runner);
        // Each list starts with no selection. applyView sets the document's selection later.
        list->setSelection(QString());
        const ed::FilterListState& s = view_.filters.at(std::string(f.control));
        list->setSql(q(s.query.sql));
        // Every list except the countries keys its rows by the Name column. Event and market types
        // also hide their code column.
        if (f.control != "fi_countries") list->setKeyCol("Name");
        if (f.control == "fi_event_types" || f.control == "fi_market_types") list->setCodeVisible(false);
    }
}

void frm_StrategiesCfg::reloadStrategyList() {
    // The strategy list is rebuilt from the database. An index of -1 means no choice until the
    // view sets one.
    ed::ListState& list = view_.lists["fi_listStrategies"];
    list.entries.clear();
    list.itemData.clear();
    list.index = -1;
    for (const auto& e : ed::ReadStrategyList(context_.db())) {
        list.entries.push_back(e.text);
        list.itemData.push_back(e.id);
    }
    auto* combo = column_->findChild<QComboBox*>("fi_listStrategies");
    // Signals are blocked so clearing and refilling the list does not reach onChoice as a user's
    // choice.
    const QSignalBlocker block(combo);
    combo->clear();
    for (size_t i = 0; i < list.entries.size(); ++i)
        combo->addItem(q(list.entries[i]), qlonglong(list.itemData[i]));
}

// ---- the view ----

void frm_StrategiesCfg::loadStrategyView(std::optional<int> scrollPos) {
    // The outer value is kept and restored at the end, so a call made while the window is loading
    // (from the constructor) leaves viewLoading_ set for the rest of that load.
    const bool wasLoading = viewLoading_;
    viewLoading_ = true;
    // The widgets' current state goes into view_ first, so the recompute starts from what the user
    // sees and not from an older capture.
    captureView();
    view_.numBet = NumBet;
    const bool ok = trapped("loadStrategyView", [&] {
        ed::ViewContext ctx;
        ctx.idStrategy = idStrategy;
        ctx.hideInfo01 = core::startup::Global().HideInfo01;
        ctx.offeredMarketTypes = [this](const std::vector<std::string>& sports) {
            return ed::OfferedMarketTypes(context_.db(), sports);
        };
        ed::LoadStrategyView(fi_xml, ctx, view_);
    });
    // Whatever bet LoadStrategyView settles on becomes the window's.
    NumBet = view_.numBet;
    // This runs even when the load failed, so the widgets show view_ as it stands.
    applyView();
    if (ok) {
        int value = 0;
        // The asked position is kept within the scroll bar's current maximum: with a maximum of
        // 3000, a position of 5000 gives 3000.
        if (scrollPos) value = std::min(*scrollPos, scroll_->maximum());
        {
            // The value is set without a signal and onScroll is called by hand, so the column
            // moves even when the value is the same as before.
            const QSignalBlocker block(scroll_);
            scroll_->setValue(value);
        }
        onScroll(scroll_->value());
        // The scroll range is worked out again for the new column height. setRange keeps the value
        // inside the new range.
        resizeBehaviour();
    }
    viewLoading_ = wasLoading;
}

void frm_StrategiesCfg::captureView() {
    // Only names the view already holds are read. A name whose control is missing or of another
    // type keeps its old value.
    for (auto& [name, text] : view_.texts) {
        QWidget* w = control(q(name));
        if (auto* e = qobject_cast<QLineEdit*>(w))
            text = e->text().toStdString();
        else if (auto* m = qobject_cast<QPlainTextEdit*>(w))
            text = m->toPlainText().toStdString();
    }
    for (auto& [name, ticked] : view_.ticks) {
        if (auto* c = qobject_cast<QCheckBox*>(control(q(name)))) ticked = c->isChecked();
    }
    for (auto& [name, list] : view_.lists) {
        if (auto* c = qobject_cast<QComboBox*>(control(q(name)))) list.index = c->currentIndex();
    }
    for (auto& [name, filter] : view_.filters) {
        if (auto* l = qobject_cast<gui::crListBox*>(control(q(name))))
            filter.selection = l->Selection().toStdString();
    }
}

void frm_StrategiesCfg::applyView() {
    for (const auto& [name, text] : view_.texts) {
        QWidget* w = control(q(name));
        const QString shown = q(ed::ToLf(text));
        if (auto* e = qobject_cast<QLineEdit*>(w)) {
            const QSignalBlocker block(e);
            // Text is set only when it differs, so an unchanged box keeps its cursor and does not
            // fire textChanged.
            if (e->text() != shown) e->setText(shown);
        } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
            const QSignalBlocker block(m);
            if (m->toPlainText() != shown) m->setPlainText(shown);
        }
    }
    for (const auto& [name, ticked] : view_.ticks) {
        if (auto* c = qobject_cast<QCheckBox*>(control(q(name)))) {
            const QSignalBlocker block(c);
            c->setChecked(ticked);
        }
    }
    for (const auto& [name, list] : view_.lists) {
        auto* c = qobject_cast<QComboBox*>(control(q(name)));
        if (!c) continue;
        const QSignalBlocker block(c);
        // A list is refilled only when its entries differ in number or text, so an unchanged list
        // keeps its items as they are.
        bool same = c->count() == static_cast<int>(list.entries.size());
        for (int i = 0; same && i < c->count(); ++i) same = c->itemText(i) == q(list.entries[size_t(i)]);
        if (!same) {
            c->clear();
            for (size_t i = 0; i < list.entries.size(); ++i) {
                c->addItem(q(list.entries[i]));
                if (i < list.itemData.size()) c->setItemData(int(i), qlonglong(list.itemData[i]));
            }
        }
        // An index of -1 shows no choice.
        c->setCurrentIndex(list.index);
    }
    for (const ed::FilterList& f : ed::FilterLists()) {
        const ed::FilterListState& s = view_.filters.at(std::string(f.control));
        auto* list = qobject_cast<gui::crListBox*>(control(q(std::string(f.control))));
        // The SQL and parameters are handed over every time. The selection is set only when it
        // differs.
        if (list->Selection() != q(s.selection)) list->setSelection(q(s.selection));
        list->setSql(q(s.query.sql));
        gui::QueryParameters parameters;
        for (const auto& [name, value] : s.query.parameters) parameters.append({q(name), q(value)});
        list->setParameters(parameters);
        // The height comes from the state, in twips. An open list is raised over the fields beside
        // it, and a closed one is lowered under them.
        list->resize(list->width(), px(s.height));
        if (s.open)
            list->raise();
        else
            list->lower();
        // Each refresh is trapped on its own, so one failing grid leaves the others filled.
        if (s.refresh) trapped("RefreshGrid", [&] { list->RefreshGrid(); });
    }
    for (const auto& [name, on] : view_.visible) {
        if (QWidget* w = control(q(name))) w->setVisible(on);
    }
    for (const auto& [name, on] : view_.enabled) {
        if (QWidget* w = control(q(name))) w->setEnabled(on);
    }
    for (const auto& [name, caption] : view_.captions) {
        QWidget* w = control(q(name));
        if (auto* l = qobject_cast<QLabel*>(w))
            l->setText(q(caption));
        else if (auto* c = qobject_cast<QCheckBox*>(w))
            c->setText(q(caption));
    }
    for (const auto& [name, width] : view_.widths) {
        // Only the width comes from the view (in twips). The height stays as placed.
        if (QWidget* w = control(q(name))) w->resize(px(width), w->height());
    }
    for (const auto& [name, c] : view_.headerColours) {
        QWidget* h = control(q(name));
        QPalette pal = h->palette();
        pal.setColor(QPalette::Window, colour(c));
        h->setPalette(pal);
    }
    for (size_t i = 0; i < view_.panels.size(); ++i) {
        const ed::PanelState& s = view_.panels[i];
        QWidget* p = panels_[i];
        p->setGeometry(px(s.left), px(s.top), px(kPanelWidth), px(s.height));
        // A panel out of the column's sight is hidden too, so no key reaches its fields.
        p->setVisible(s.visible && s.left == ed::kColumnLeft);
    }
    applyExpandSizes();
    // The column's height is set after the expanded boxes are sized, from the total that view_
    // reports.
    column_->resize(px(kColumnWidth), px(view_.columnHeight()));
    setWindowTitle(q(view_.caption));
}

void frm_StrategiesCfg::applyExpandSizes() {
    // Each Expandable's text box gets its open or collapsed rectangle. The Reset panel's box has
    // its own left and widths, and all others start at the left edge.
    for (size_t i = 0; i < ed::Expandables().size(); ++i) {
        const ed::Expandable& e = ed::Expandables()[i];
        const bool open = view_.expanded[i];
        const bool reset = e.panel == Panel::Reset;
        QWidget* box = control(q(std::string(e.textBox)));
        const int left = reset ? kResetBoxLeft : 0;
        const int width = reset ? (open ? kResetExpandedWidth : kResetCollapsedWidth)
                                : (open ? kBoxExpandedWidth : kBoxCollapsedWidth);
        QRect r = twipsRect(left, open ? kBoxExpandedTop : kBoxCollapsedTop, width,
                            open ? kBoxExpandedHeight : kBoxCollapsedHeight);
        if (!open) {
            // One line of the box's font, descenders and underscores included, with the frame:
            // the box grows upwards into the room under its caption, its bottom stays.
            auto* edit = static_cast<QPlainTextEdit*>(box);
            // Example: a line spacing of 14 with a 1-pixel frame needs 17 pixels. If the collapsed
            // rectangle is 15 high, its top moves 2 pixels up.
            const int line = edit->fontMetrics().lineSpacing() + 1 + 2 * edit->frameWidth();
            if (line > r.height()) r.setTop(r.bottom() + 1 - line);
        }
        box->setGeometry(r);
        // One line high there is no room for a scroll bar's arrows.
        static_cast<QPlainTextEdit*>(box)->setVerticalScrollBarPolicy(open ? Qt::ScrollBarAsNeeded
                                                                           : Qt::ScrollBarAlwaysOff);
        // The icon follows the state, and the toggle is raised again over the box that was just
        // resized.
        toggles_[i]->setPixmap(toggleIcon(open));
        toggles_[i]->raise();
    }
}

void frm_StrategiesCfg::onScroll(int value) {
    // The value is in twips. With value 1500 the column sits 100 pixels above its resting top,
    // kColumnTop.
    column_->move(column_->x(), px(ed::kColumnTop - value));
}

void frm_StrategiesCfg::resizeBehaviour() {
    // This does nothing while the constructor loads the view.
    if (resizeBusy_) return;
    const int columnHeight = view_.columnHeight();
    column_->setGeometry(0, column_->y(), px(kColumnWidth), px(columnHeight));
    const int stripHeight = commandStrip_->height();
    // The bar spans the window above the command strip. A minimized window keeps its old bar size.
    if (!isMinimized()) scroll_->resize(scroll_->sizeHint().width(), std::max(0, height() - stripHeight));
    // The room for the column in twips. With a 600-pixel window and a 40-pixel strip, that is 560
    // × 15 − 360 = 8040. A column of 12000 then scrolls over 0 to 3960.
    const int visibleHeight = (height() - stripHeight) * 15 - kVisibleHeightRoom;
    if (visibleHeight < columnHeight && column_->isVisible()) {
        scroll_->move(width() - scroll_->width(), 0);
        scroll_->setRange(0, columnHeight - visibleHeight);
        scroll_->setSingleStep(kScrollSmallChange);
        scroll_->setPageStep(kScrollLargeChange);
        scroll_->show();
        scroll_->raise();
    } else {
        // When everything fits, the value goes back to 0 first, so onScroll returns the column to
        // its top before the bar hides.
        scroll_->setValue(0);
        scroll_->setRange(0, 0);
        scroll_->hide();
    }
    // The command strip stays at the window's bottom, over the column.
    commandStrip_->move(column_->x(), height() - stripHeight);
    commandStrip_->raise();
}

void frm_StrategiesCfg::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    resizeBehaviour();
}

void frm_StrategiesCfg::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    resizeBehaviour();  // the scroll range needs the column shown
}

void frm_StrategiesCfg::mouseWheel(int, int Rotation, int, int) {
    if (!scroll_->isVisible()) return;
    // A turn towards the user (negative rotation) scrolls down one step, and the result is kept
    // within the bar's range.
    const int value = scroll_->value() + (Rotation < 0 ? kWheelStep : -kWheelStep);
    scroll_->setValue(std::clamp(value, scroll_->minimum(), scroll_->maximum()));
}

void frm_StrategiesCfg::hookWheel(bool hook) {
    // This does nothing when unchanged, so no widget is hooked twice.
    if (hook == wheelHooked_) return;
    wheelHooked_ = hook;
    QList<QWidget*> widgets{this};
    for (QWidget* w : findChildren<QWidget*>()) {
        // Plain text boxes are QFrames, so they are gathered with their viewports, which are the
        // widgets that receive the wheel.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QFrame*>(w))
            widgets << w;
        if (auto* m = qobject_cast<QPlainTextEdit*>(w)) widgets << m->viewport();
        if (w == column_ || qobject_cast<QLabel*>(w)) widgets << w;
    }
    // Not the scroll bar: it scrolls the column with the wheel by itself. Not the lists: their
    // own filter (eventFilter) keeps an unfocused list's choice.
    widgets.removeAll(scroll_);
    for (QWidget* w : widgets) {
        // Item views are QFrames too and would otherwise be gathered here.
        if (qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w)) continue;
        if (hook)
            gui::HookMouseWheel(w);
        else
            gui::UnhookMouseWheel(w);
    }
}

bool frm_StrategiesCfg::eventFilter(QObject* watched, QEvent* event) {
    // This filter serves lists (wheel), expand toggles (click) and key-filtered line boxes (keys).
    if (event->type() == QEvent::Wheel) {
        if (auto* combo = qobject_cast<QComboBox*>(watched); combo && !combo->hasFocus()) {
            // Never a change of choice by a wheel turn that only passes over the list.
            auto* e = static_cast<QWheelEvent*>(event);
            // The swallowed turn scrolls the column instead, but only when the wheel is hooked. An
            // angleDelta of −120 scrolls down one step.
            if (wheelHooked_) mouseWheel(0, e->angleDelta().y(), 0, 0);
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        for (size_t i = 0; i < ed::Expandables().size(); ++i) {
            // A release on a toggle icon opens or closes its field, and the click goes no further.
            if (watched == toggles_[i]) {
                onExpand(static_cast<int>(i));
                return true;
            }
        }
    }
    if (event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        const QString text = e->text();
        // Only printable text typed without Ctrl, Alt or Meta is checked. Backspace, arrows and
        // shortcuts carry no printable text and pass.
        const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                           !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        // A character that ed::KeyAccepted refuses for this field is swallowed before it reaches
        // the box.
        if (typed && !ed::KeyAccepted(watched->objectName().toStdString(), text.toStdString())) return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- pending changes ----

bool frm_StrategiesCfg::pendingChanges() const {
    // Compile's enabled state serves as the pending-changes flag, since setButtons moves all three
    // buttons together.
    return commands_[0]->isEnabled();
}

void frm_StrategiesCfg::setButtons(bool enabled) {
    for (QPushButton* b : commands_) b->setEnabled(enabled);
}

void frm_StrategiesCfg::afterWrite() {
    // The buttons are enabled exactly while the document holds changes that
    // core::strategy::HasChangesToCompile finds against the last compiled version.
    setButtons(core::strategy::HasChangesToCompile(fi_xml, lastCompiledXml_));
}

int frm_StrategiesCfg::betsInUse() const {
    // The list's index counts from zero: index 0 means one bet in use.
    return column_->findChild<QComboBox*>("fi_ddm_total_bets")->currentIndex() + 1;
}

void frm_StrategiesCfg::relayout() {
    // This is ignored while a view is loading, so a handler fired by applyView cannot start a load
    // inside a load. The scroll position is kept.
    if (!viewLoading_) loadStrategyView(scroll_->value());
}

void frm_StrategiesCfg::focusButton() {
    // An invisible button cannot take the focus, so the focus then stays where it is.
    if (btnFocus_->isVisible()) btnFocus_->setFocus();
}

// ---- field handlers ----

void frm_StrategiesCfg::onText(const QString& name) {
    // Text set by applyView is the document's own and is not written back.
    if (viewLoading_) return;
    trapped("Change", [&] {
        QWidget* w = control(name);
        auto* line = qobject_cast<QLineEdit*>(w);
        auto* multi = qobject_cast<QPlainTextEdit*>(w);
        const QString text = line ? line->text() : multi->toPlainText();
        // The edit returns the new document and the text the box may keep.
        const ed::TextEdit t = ed::EditText(fi_xml, name.toStdString(), text.toStdString(), NumBet);
        const QString kept = q(t.boxText);
        if (line && kept != text) {
            // Characters outside the field's set vanish from the box at once.
            const ed::Binding* b = ed::FindBinding(name.toStdString());
            // The cursor is moved to the length of the filtered text before it. For "12a3" with
            // the cursor after "a", if "a" is refused the box shows "123" and the cursor lands
            // after "12".
            const std::string head = text.left(line->cursorPosition()).toStdString();
            const int before = int(q(core::strategy::FilterToCharacterSet(head, b->characterSet)).size());
            // Signals are blocked so the corrected text does not come back through this handler.
            const QSignalBlocker block(line);
            line->setText(kept);
            line->setCursorPosition(before);
        }
        fi_xml = t.document;
        afterWrite();
    });
}

void frm_StrategiesCfg::onCheck(const QString& name, bool ticked) {
    if (viewLoading_) return;
    trapped("Click", [&] {
        const ed::Edit e = ed::EditCheck(fi_xml, name.toStdString(), ticked, NumBet, betsInUse());
        fi_xml = e.document;
        afterWrite();
        // The view is rebuilt only when the edit says the layout changed.
        if (e.relayout) relayout();
    });
}

void frm_StrategiesCfg::onChoice(const QString& name, int index) {
    // An index below zero comes from a list being cleared, not from a user's choice.
    if (viewLoading_ || index < 0) return;
    trapped("Click", [&] {
        auto* combo = column_->findChild<QComboBox*>(name);
        // The strategies list passes the chosen strategy's id, and every other list passes the
        // text of its entry.
        const QString entry = name == "fi_listStrategies"
                                  ? QString::number(combo->itemData(index).toLongLong())
                                  : combo->itemText(index);
        const ed::Edit e =
            ed::EditChoice(fi_xml, name.toStdString(), entry.toStdString(), NumBet, betsInUse());
        fi_xml = e.document;
        afterWrite();
        // The bet named by the edit is set before the relayout, so the new layout shows that bet.
        if (e.showBet && !viewLoading_) NumBet = *e.showBet;
        if (e.relayout) relayout();
        // The focus leaves the list afterwards, so the next wheel turn scrolls the column.
        if (e.showBet) focusButton();
    });
}

void frm_StrategiesCfg::writeFilterList(const QString& name) {
    if (viewLoading_) return;
    auto* list = column_->findChild<gui::crListBox*>(name);
    const core::strategy::ListWrite w =
        ed::EditFilterList(fi_xml, name.toStdString(), list->Selection().toStdString());
    // The error is shown, and the text the edit returns still becomes the document.
    if (w.error) context_.ask().message(this, Prompts::Icon::Critical, "Tarvolen", q(*w.error));
    fi_xml = w.text;
    afterWrite();
}

void frm_StrategiesCfg::onFilterEdit(const QString& name) {
    // The list is marked open before the relayout, so the layout raises it and gives it its open
    // height.
    view_.filters.at(name.toStdString()).open = true;
    trapped("Edit", [&] { relayout(); });
}

void frm_StrategiesCfg::onFilterSaved(const QString& name) {
    trapped("Saved", [&] {
        writeFilterList(name);
        // After event types are saved, the view reloads and the market types' selection is written
        // again. After countries, the racecourses' selection is written again.
        if (name == "fi_event_types") {
            relayout();
            writeFilterList("fi_market_types");
        } else if (name == "fi_countries") {
            relayout();
            writeFilterList("fi_Racecourses");
        }
    });
}

void frm_StrategiesCfg::onFilterCropped(const QString& name) {
    // A cropped list is saved as on Saved, then marked closed and laid out again.
    onFilterSaved(name);
    view_.filters.at(name.toStdString()).open = false;
    trapped("Cropped", [&] { relayout(); });
}

void frm_StrategiesCfg::onExpand(int field) {
    // The expandable's state flips, and the relayout resizes its box and icon.
    view_.expanded[size_t(field)] = !view_.expanded[size_t(field)];
    trapped("Expand", [&] { relayout(); });
}

void frm_StrategiesCfg::onNoticeTicked(bool ticked) {
    // Unticking does nothing. Ticking hides the notice in the settings, in the database and in the
    // view, so a later relayout keeps it hidden.
    if (!ticked) return;
    trapped("Check2", [&] {
        core::startup::Global().HideInfo01 = true;
        ed::HideResidentNotice(context_.db());
        panels_[ed::index(Panel::Alert)]->hide();
        view_.panel(Panel::Alert).visible = false;
    });
}

void frm_StrategiesCfg::cmdBet_Click(int index) {
    // Index 0 steps back one bet and index 1 forward one. The relayout then shows the bet.
    NumBet += index == 0 ? -1 : 1;
    trapped("cmdBet", [&] { relayout(); });
    focusButton();
}

// ---- closing ----

void frm_StrategiesCfg::closeEvent(QCloseEvent* event) {
    // The question is asked only when edits are pending and nothing asked to skip it. Cancel on
    // the question keeps the window open.
    if (pendingChanges() && SkipPendingChanges == 0 &&
        !context_.ask().askOkCancel(this, Prompts::Icon::Warning, "Pending Changes", kPendingChanges,
                                    false)) {
        event->ignore();
        return;
    }
    // The position is saved unless pending edits are being skipped.
    if (!pendingChanges() || SkipPendingChanges == 0) {
        trapped("Unload", [&] {
            core::gui::DbGuiValueStore store(context_.db());
            gui::SaveWindowPosition(this, store);
        });
    }
    // Wheel hooks are removed from every field before the window goes.
    hookWheel(false);
    event->accept();
}

// ---- the commands ----

bool frm_StrategiesCfg::trapped(const char* what, const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        // When core::manageErrors() is false the exception goes on to the caller. Otherwise it is
        // logged and shown, and the step counts as failed.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (") + kName + " " + what + ") " + e.what());
        context_.ask().message(this, Prompts::Icon::Critical, "TARVOLEN GUI ERROR",
                               QString("The following error occurred :\r\n\r\n") + e.what());
        return false;
    }
}

void frm_StrategiesCfg::fi_command_Click(int index) {
    WaitCursor wait;
    trapped("fi_command", [&] {
        // Each command first stamps the program's version into the document's guiversion, then
        // refreshes the buttons.
        fi_xml = core::strategy::SetAttrValue(fi_xml, ed::GuiVersionStamp(TARVOLEN_VERSION), "guiversion", 0);
        afterWrite();
        if (index == 1)
            cancelEdits();
        else
            compile(index == 2);
    });
}

void frm_StrategiesCfg::compile(bool close) {
    core::db::Connection& db = context_.db();
    // Validation reads the fields from the widgets as they stand now.
    captureView();
    // Anything but "ok" is the message shown, and nothing is compiled.
    const std::string result = core::strategy::ValidateFields(
        ed::FieldsFromView(view_), fi_xml, idStrategy, [&db](std::string_view name, int64_t id) {
            return core::strategy::IsStrategyNameTaken(db, name, id);
        });
    if (result != "ok") {
        context_.ask().message(this, Prompts::Icon::Critical, "Fields Validation", q(result));
        return;
    }
    if (idStrategy != 0) {
        // An existing strategy may be refused a compile, and the refusal's text is shown.
        if (const auto refusal = ed::CompileRefusal(db, idStrategy)) {
            context_.ask().message(this, Prompts::Icon::Critical, "Compiler Error", q(*refusal));
            return;
        }
    }
    const std::string name = view_.texts.at("fi_name");
    const bool isNew = idStrategy == 0;
    // The compile gets both the new and the last compiled document, plus a step that fills the
    // strategy by id through sp_Fill_Strategy.
    const ed::CompileOutcome outcome = ed::CompileFromEditor(
        db, {fi_xml, lastCompiledXml_, idStrategy, name}, context_.compiler(),
        [](core::db::Connection& c, int64_t id) { core::processor::sp_Fill_Strategy(c, id, 0); });
    if (isNew) {
        // The row exists from now on, whatever the compile gave: a later Compile updates it.
        idStrategy = outcome.strategyId;
        context_.registry.setKey(this, QString::number(idStrategy));
    }
    // On failure the buttons stay enabled, so the edits remain pending.
    if (!outcome.compiled) {
        context_.ask().message(this, Prompts::Icon::Critical, "Compiler Error",
                               QString(kCompilerError) + "\r\n\r\n" + q(outcome.error));
        if (outcome.restoreError)
            context_.ask().message(this, Prompts::Icon::Critical, "Critical Compiler Error",
                                   QString(kRestoreError) + "\r\n\r\n" + q(*outcome.restoreError));
        return;
    }
    // The compiled document becomes the one that later edits are compared against.
    lastCompiledXml_ = fi_xml;
    setButtons(false);
    // The title becomes "id) name".
    setWindowTitle(QString::number(idStrategy) + ") " + q(name));
    // An open strategies window searches again and selects this strategy.
    if (auto* list = dynamic_cast<engine::frm_Strategies*>(context_.registry.find("frm_Strategies"))) {
        list->btn_Search_Click(0);
        list->selectStrategy(idStrategy);
    }
    context_.registry.refreshMainWindow();
    // Nothing is pending any more, so closing asks no question.
    if (close) this->close();
}

void frm_StrategiesCfg::cancelEdits() {
    if (idStrategy == 0 || lastCompiledXml_.empty()) {
        // Nothing compiled to go back to: closing asks about the edits.
        close();
        return;
    }
    core::db::Connection& db = context_.db();
    // The window goes back to the last compiled document whether or not the restore below runs.
    fi_xml = lastCompiledXml_;
    // A strategy being reset or deleted keeps what it has; the window shows the last version.
    if (!ed::CompileRefusal(db, idStrategy)) {
        // Anything but "ok" is the restore's error, which is shown.
        const std::string r = ed::RestoreLastCompiled(db, fi_xml, idStrategy, context_.compiler());
        if (r != "ok") {
            context_.ask().message(this, Prompts::Icon::Critical, "Critical Compiler Error",
                                   QString(kRestoreError) + "\r\n\r\n" + q(r));
        } else {
            setButtons(false);
            context_.registry.refreshMainWindow();
        }
    }
    // The view is rebuilt from the restored document, keeping the scroll position.
    loadStrategyView(scroll_->value());
    setButtons(false);
}

int frm_StrategiesCfg::isTime(const QString& arg_time) {
    // 1 when core::strategy::IsTime accepts the text, 0 otherwise.
    return core::strategy::IsTime(arg_time.toStdString()) ? 1 : 0;
}

}  // namespace tarvolen::app::editor
