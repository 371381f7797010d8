/*
 * Builds the Options window from index-numbered text and tick boxes placed in titled frames, a
 * grid of staged download sports, a profile combo box and a block of global numbers, then loads
 * their values from the database. After loading it takes a snapshot text of the controls and the
 * staged scope. closeEvent compares a fresh snapshot against it to detect unsaved changes, and a
 * successful Save or Cancel replaces the snapshot before closing, so no question is asked. Save
 * validates, writes through SaveOptions, reloads the global settings and updates the windows that
 * depend on them. Cancel restores the staged scope from the committed one. Database steps run
 * through trapped, which logs and shows exceptions when error management is on.
 */
#include "app/options/frm_options.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <exception>

#include "app/gui/grid.h"
#include "app/gui/prompts.h"
#include "app/options/options_look.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/options/api_profile.h"
#include "core/options/download_scope.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::options {

namespace opt = core::options;

namespace {

// save converts this back to std::string for validation and storage.
QString decimalSeparator() {
    return QString::fromStdString(core::startup::Startup().DecimalSeparator);
}

}  // namespace

frm_Options::frm_Options(const WindowContext& context)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      context_(context) {
    setWindowTitle("Options");
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    for (int i = 0; i < opt::kOptionTextBoxes; ++i) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QString("txt_option_%1").arg(i));
        // The Tag property holds the box's settings key, taken from kOptionTextKeys at the same
        // index.
        box->setProperty("Tag", QString(opt::kOptionTextKeys[static_cast<size_t>(i)]));
        // Starts in the normal colour; save marks the boxes that fail validation.
        SetBoxColour(box, false);
        text_[static_cast<size_t>(i)] = box;
    }
    for (int i = 0; i < opt::kOptionTickBoxes; ++i) {
        auto* tick = new QCheckBox(this);
        tick->setObjectName(QString("check_Options_%1").arg(i));
        tick->setProperty("Tag", QString(opt::kOptionTickKeys[static_cast<size_t>(i)]));
        // Setting a tick box by code counts as a click, so the winning amount follows from the start.
        connect(tick, &QCheckBox::toggled, this, [this] { tickClicked(); });
        tick_[static_cast<size_t>(i)] = tick;
    }

    // A frame of rows: a text box with its label, or a tick box with its caption.
    struct Row {
        // A row with text >= 0 is a labelled text box at that index. Otherwise tick names the tick
        // box, and caption becomes that box's own text.
        int text = -1, tick = -1;
        const char* caption;
    };
    auto frame = [this](const QString& caption, std::initializer_list<Row> rows) {
        auto* box = new QGroupBox(caption, this);
        auto* grid = new QGridLayout(box);
        // Rows close together: the window fits a 768-pixel-high screen with its title bar.
        grid->setVerticalSpacing(2);
        int r = 0;
        for (const Row& row : rows) {
            if (row.text >= 0) {
                // The label gets each "&&" reduced to one ampersand. Tick captions are passed
                // unchanged, since a button shows "&&" as a single ampersand.
                auto* l = new QLabel(QString(row.caption).replace("&&", "&"), box);
                // Remembered so that tickClicked can enable this label together with its box.
                if (row.text == opt::kWinningAmountBox) {
                    l->setObjectName("Label1_28");
                    winningLabel_ = l;
                }
                grid->addWidget(l, r, 0);
                // Each row takes one grid row. A text row fills two columns; a tick row spans
                // both.
                grid->addWidget(txt_option(row.text), r++, 1);
            } else {
                check_Options(row.tick)->setText(row.caption);
                grid->addWidget(check_Options(row.tick), r++, 0, 1, 2);
            }
        }
        return box;
    };

    // Left column: the downloaded sports, the API configuration, the telemetry key.
    auto* download = new QGroupBox("Markets Download", this);
    auto* dl = new QVBoxLayout(download);
    auto* dlButtons = new QHBoxLayout;
    const char* eventCaptions[3] = {"Add", "Edit", "Remove"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(eventCaptions[i], download);
        b->setObjectName(QString("cmdEvents_%1").arg(i));
        b->setAutoDefault(false);
        // The loop index is both the action passed to cmdEvents_Click and the slot in cmdEvents_
        // that RefreshData and selectSport enable by number.
        connect(b, &QPushButton::clicked, this, [this, i] { cmdEvents_Click(i); });
        dlButtons->addWidget(b);
        cmdEvents_[static_cast<size_t>(i)] = b;
    }
    dl->addLayout(dlButtons);
    lstEvents_ = new gui::Grid(download);
    lstEvents_->setObjectName("lstEvents");
    lstEvents_->setSelectionMode(QAbstractItemView::SingleSelection);
    lstEvents_->horizontalHeader()->setSectionsMovable(false);
    lstEvents_->setRowHeight(18);
    {
        gui::GridColumn sport, countries, types;
        sport.key = "Sport";
        sport.header = "Sport";
        countries.key = "Countries";
        countries.header = "Competitions";
        countries.alignment = Qt::AlignCenter;
        types.key = "Mkt Types";
        types.header = "Market Types";
        types.alignment = Qt::AlignCenter;
        lstEvents_->gridModel()->setColumns({sport, countries, types});
        lstEvents_->setColumnWidthPx(0, 122);
        lstEvents_->setColumnWidthPx(1, 75);
        lstEvents_->setColumnWidthPx(2, 75);
    }
    // The header in the focus button's font.
    QFont headerFont("MS Sans Serif");
    headerFont.setPointSizeF(8.25);
    lstEvents_->horizontalHeader()->setFont(headerFont);
    // The sum of the column widths (122 + 75 + 75 = 272) plus 4, giving a minimum width of 276.
    lstEvents_->setMinimumSize(122 + 75 + 75 + 4, 150);
    // Both a current-cell change and a click select the row. selectSport ignores rows out of
    // range, such as -1.
    connect(lstEvents_, &gui::Grid::currentCellChanged, this, [this](int row, int) { selectSport(row); });
    connect(lstEvents_, &gui::Grid::cellClick, this, [this](int row, int) { selectSport(row); });
    // Selects the row first so that Edit (index 1) reads the sport just stored in Tag.
    connect(lstEvents_, &gui::Grid::cellDoubleClick, this, [this](int row, int) {
        if (row < 0) return;
        selectSport(row);
        cmdEvents_Click(1);
    });
    dl->addWidget(lstEvents_);

    auto* api = new QGroupBox("API Configuration", this);
    auto* apiRow = new QHBoxLayout(api);
    lstApi_ = new QComboBox(api);
    lstApi_->setObjectName("lstApi");
    for (const char* key : opt::kApiProfileKeys) lstApi_->addItem(key);
    // Starts with no profile chosen. ShowOptions selects one by exact text, and save tells the
    // validation whether any index >= 0 is chosen.
    lstApi_->setCurrentIndex(-1);
    auto* command2 = new QPushButton("...", api);
    command2->setObjectName("Command2");
    command2->setToolTip("Edit the API configuration");
    command2->setAutoDefault(false);
    command2->setFixedWidth(28);
    connect(command2, &QPushButton::clicked, this, &frm_Options::Command2_Click);
    apiRow->addWidget(lstApi_, 1);
    apiRow->addWidget(command2);

    QGroupBox* telemetry = frame("Microsoft Azure Telemetry", {{15, -1, "Instrumental Key"}});

    auto* left = new QVBoxLayout;
    left->addWidget(download, 1);
    left->addWidget(api);
    left->addWidget(telemetry);

    auto* middle = new QVBoxLayout;
    middle->addWidget(frame("Limits", {{1, -1, "Daily Stop Loss"},
                                       {19, -1, "Daily Stop Win"},
                                       {2, -1, "Max Total Liability"},
                                       {17, -1, "Default Bet Size"}}));
    middle->addWidget(
        frame(" Transactions", {{0, -1, "Max Transactions Hour"}, {-1, 10, "Leave Out Open Trades"}}));
    middle->addWidget(frame(" Runners", {{-1, 2, "Horse Weight in Kilograms"},
                                         {-1, 1, "Click Silk to Select Runner"},
                                         {-1, 0, "Update LP when In-Play"}}));
    middle->addWidget(frame("External Service 1", {{18, -1, "Key"}, {16, -1, "Refresh"}}));
    middle->addWidget(frame("External Service 2", {{21, -1, "Key"}, {22, -1, "Refresh"}}));
    middle->addStretch(1);

    auto* right = new QVBoxLayout;
    right->addWidget(frame("Views", {{-1, 3, "Distinct P&&L by Strategy"},
                                     {-1, 5, "Filter Trades by Mkt-Strat."},
                                     {-1, 7, "Invert BACK/LAY Frames"},
                                     {-1, 9, "Balance Includes Liability"},
                                     {20, -1, "Closed Market Focus (sec.)"}}));
    right->addWidget(frame("Database Maintaining", {{3, -1, "Shrink Hour (0-23 -1=off)"},
                                                    {4, -1, "Size Alert (MB)"},
                                                    {5, -1, "Market Expiration (hours)"}}));
    right->addWidget(frame("Sounds", {{-1, 4, "Bet Placement"},
                                      {-1, 8, "Market Goes In-Play"},
                                      {-1, 6, "Winning Event "},
                                      {14, -1, "Winning Amount"}}));
    right->addStretch(1);

    // The global numbers across the bottom, @global_01 to @global_08.
    auto* globals = new QGroupBox("Global Numeric Variables", this);
    auto* gg = new QGridLayout(globals);
    // Text box numbers for @global_01 to @global_08, in that order; for example, @global_06 is box
    // 13.
    const int globalBoxes[8] = {6, 7, 8, 9, 10, 13, 12, 11};
    for (int g = 0; g < 8; ++g) {
        // Zero-padded to two digits, so g = 0 gives "@global_01". Labels go on even grid rows and
        // boxes on the row below: g = 5 puts its label on row 2 and its box on row 3, in column 1.
        gg->addWidget(new QLabel(QString("@global_%1").arg(g + 1, 2, 10, QChar('0')), globals), (g / 4) * 2,
                      g % 4);
        gg->addWidget(txt_option(globalBoxes[g]), (g / 4) * 2 + 1, g % 4);
    }

    auto* columns = new QHBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(middle);
    columns->addLayout(right);

    auto* bottom = new QHBoxLayout;
    // Takes the focus at load, out of sight, so no editable control holds it when the window opens.
    auto* focus = new QPushButton("focus", this);
    focus->setObjectName("Command1");
    focus->setFixedSize(1, 1);
    focus->setFlat(true);
    bottom->addWidget(focus);
    bottom->addStretch(1);
    const char* saveCaptions[2] = {"Save", "Cancel"};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QPushButton(saveCaptions[i], this);
        b->setObjectName(QString("btn_Options_%1").arg(i));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, i] { btn_Options_Click(i); });
        bottom->addWidget(b);
    }

    auto* main = new QVBoxLayout(this);
    main->addLayout(columns, 1);
    main->addWidget(globals);
    main->addLayout(bottom);
    // The window takes the layout's size and cannot be resized.
    main->setSizeConstraint(QLayout::SetFixedSize);

    // The winning amount starts disabled; the tick boxes' loading sets it.
    winningLabel_->setEnabled(false);
    txt_option(opt::kWinningAmountBox)->setEnabled(false);

    // A failure is shown and construction continues, so the snapshot below records whatever was
    // actually loaded.
    trapped([&] {
        RefreshData();
        ShowOptions();
    });
    // Taken before any edit, so closing an untouched window asks nothing.
    snapshot_ = OptionsSnapshot();
    focus->setFocus();
    trapped([&] {
        // The committed sport count goes to SaveOptions. distinctAtLoad_ is compared after a save
        // to decide whether to rebuild; a missing key reads as 0.
        committedSportsAtLoad_ = opt::CommittedSportCount(context_.db());
        distinctAtLoad_ = core::db::fun_GetCfgInt(context_.db(), "strategy_distinct_enable").value_or(0);
    });
    // Centring happens only when a primary screen exists. adjustSize comes first so that rect() is
    // the final size.
    if (const QScreen* s = QGuiApplication::primaryScreen()) {
        adjustSize();
        move(s->availableGeometry().center() - rect().center());
    }
}

// Returns true when the step runs through. On a std::exception it rethrows unless error management
// is on; otherwise it logs, shows a critical message and returns false.
bool frm_Options::trapped(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: frm_Options ") + e.what());
        context_.ask().message(this, gui::Prompts::Icon::Critical, kOptionsErrorTitle,
                               QString::fromUtf8(e.what()));
        return false;
    }
}

void frm_Options::RefreshData() {
    auto* model = lstEvents_->gridModel();
    // Reloading drops the selection, so Tag is cleared and Edit and Remove are disabled below.
    model->clearRows();
    QVector<QPair<QString, QVector<QVariant>>> rows;
    for (const auto& s : opt::StagedScopeList(context_.db())) {
        const QString sport = QString::fromStdString(s.sport);
        // Each row is keyed by the sport name, so rowKey and rowIndex translate between sport and
        // row.
        rows.push_back({sport, {sport, qlonglong(s.countries), qlonglong(s.marketTypes)}});
    }
    model->insertKeyedRows(0, rows);
    lstEvents_->setProperty("Tag", QString());
    cmdEvents_[1]->setEnabled(false);
    cmdEvents_[2]->setEnabled(false);
}

void frm_Options::ShowOptions() {
    const std::string sep = core::startup::Startup().DecimalSeparator;
    const auto v = opt::LoadOptionValues(context_.db(), sep);
    // The numeric flags from the load are kept for save's validation.
    numeric_ = v.numeric;
    for (int i = 0; i < opt::kOptionTextBoxes; ++i)
        txt_option(i)->setText(QString::fromStdString(v.texts[static_cast<size_t>(i)]));
    for (int i = 0; i < opt::kOptionTickBoxes; ++i)
        check_Options(i)->setChecked(v.ticks[static_cast<size_t>(i)]);
    // toggled only fires when a state changes, so a tick loaded with its current value would not
    // update the winning amount without this call.
    tickClicked();
    // findText gives -1 when the stored profile is not in the list, which leaves no profile
    // chosen.
    lstApi_->setCurrentIndex(lstApi_->findText(QString::fromStdString(v.activeProfile), Qt::MatchExactly));
}

QString frm_Options::OptionsSnapshot() {
    QString s;
    // Parts are joined without separators, in a fixed order: texts, then ticks, then the staged
    // scope, then the profile index.
    for (QLineEdit* t : text_) s += t->text();
    for (QCheckBox* c : tick_) s += c->isChecked() ? "1" : "0";
    // Reads the staged columns, so scope edits made in the download editor count as changes. If
    // the query throws, the snapshot carries only what was read before the failure.
    trapped([&] {
        auto st = context_.db().prepare(
            "select ifnull(CountriesTmp, ''), ifnull(MarketTypesTmp, '') from tbl_EventTypes order by ID");
        while (st.step()) s += QString::fromStdString(st.getText(0) + st.getText(1));
    });
    return s + QString::number(lstApi_->currentIndex());
}

void frm_Options::tickClicked() {
    // The Winning Amount box and its label follow the Winning Event tick.
    const bool on = check_Options(opt::kWinningEventTick)->isChecked();
    winningLabel_->setEnabled(on);
    txt_option(opt::kWinningAmountBox)->setEnabled(on);
}

void frm_Options::selectSport(int row) {
    // Rows outside the model are ignored. Otherwise Tag holds the row's sport key for Edit and
    // Remove.
    if (row < 0 || row >= lstEvents_->gridModel()->rowCount()) return;
    lstEvents_->setProperty("Tag", lstEvents_->gridModel()->rowKey(row));
    cmdEvents_[1]->setEnabled(true);
    cmdEvents_[2]->setEnabled(true);
}

void frm_Options::Command2_Click() {
    gui::OpenArgs args;
    // The profile editor receives the chosen profile's name, which is empty when none is chosen.
    args.text = lstApi_->currentText();
    context_.registry.open("frm_Options_API", args);
}

void frm_Options::cmdEvents_Click(int index) {
    if (index == 0 || index == 1) {
        gui::OpenArgs args;
        // Add passes "new", and Edit passes the selected sport. With nothing selected, Edit does
        // nothing.
        args.text = index == 0 ? QString("new") : lstEvents_->property("Tag").toString();
        if (args.text.isEmpty()) return;
        context_.registry.open("frm_Options_Download", args);
        return;
    }
    const QString sport = lstEvents_->property("Tag").toString();
    if (sport.isEmpty()) return;
    trapped([&] {
        // The row is removed, the staged scope for the sport is cleared, and the list is reloaded
        // from the database, so the grid ends up matching the stored scope.
        const int row = lstEvents_->gridModel()->rowIndex(sport);
        if (row >= 0) lstEvents_->gridModel()->removeRowAt(row);
        opt::ClearStagedScope(context_.db(), sport.toStdString());
        RefreshData();
    });
}

void frm_Options::btn_Options_Click(int index) {
    if (index == 0) {
        save();
        return;
    }
    // Cancel restores the staged scope from the committed one. Only if that succeeds is the
    // snapshot refreshed and the window closed; otherwise it stays open.
    if (trapped([&] { opt::StageCommittedScope(context_.db()); })) {
        snapshot_ = OptionsSnapshot();
        close();
    }
}

void frm_Options::save() {
    opt::OptionTexts texts;
    for (int i = 0; i < opt::kOptionTextBoxes; ++i)
        texts[static_cast<size_t>(i)] = txt_option(i)->text().toStdString();
    const std::string sep = decimalSeparator().toStdString();
    const auto check =
        opt::ValidateOptions(texts, numeric_, check_Options(opt::kWinningEventTick)->isChecked(),
                             lstApi_->currentIndex() >= 0, sep);
    // All boxes are reset before the failing ones are marked, so marks from an earlier attempt
    // disappear.
    for (QLineEdit* t : text_) SetBoxColour(t, false);
    for (int box : check.failingBoxes) SetBoxColour(txt_option(box), true);
    // Applied before the ok check, so both the box and the saved text read "0" even when the save
    // stops on another error.
    if (check.winningAmountToZero) {
        txt_option(opt::kWinningAmountBox)->setText("0");
        texts[opt::kWinningAmountBox] = "0";
    }
    if (!check.ok()) {
        context_.ask().message(this, gui::Prompts::Icon::Warning, kSaveErrorTitle,
                               QString::fromStdString(check.message));
        return;
    }

    opt::OptionsSave request;
    request.texts = texts;
    for (int i = 0; i < opt::kOptionTickBoxes; ++i)
        request.ticks[static_cast<size_t>(i)] = check_Options(i)->isChecked();
    request.activeProfile = lstApi_->currentText().toStdString();
    request.decimalSeparator = sep;
    // Passes the count taken at load, so SaveOptions works from the state the window started with.
    request.committedSportsAtLoad = committedSportsAtLoad_;
    opt::OptionsSaved saved;
    // All or nothing: a failure leaves every setting, the scope, the markets and the jobs as they were.
    if (!trapped([&] { saved = opt::SaveOptions(context_.db(), request); })) return;

    // What follows reads what was committed.
    core::startup::LoadGlobal(context_.db());
    // Refresh timers are applied from the settings just reloaded.
    context_.registry.applyRefreshTimers();
    // The tray's clock bases are updated only when a tray window exists.
    if (service::frm_SysTray* tray = context_.trayWindow())
        tray->controller().setBases(static_cast<int>(core::startup::Global().MainClockBase),
                                    static_cast<int>(core::startup::Global().TriggerClockBase));
    // The main window is rebuilt when the scope changed or when the distinct P&L setting differs
    // from its value at load.
    const bool rebuild =
        saved.scopeChanged != 0 || core::startup::Global().StrategyDistinctEnable != distinctAtLoad_;
    if (rebuild && context_.registry.find("frm_Main")) {
        // The rebuilt window lists the day the old one showed, not the day its load would pick.
        const QString day = context_.registry.mainWindowDay();
        // The remembered day is shown only if the reload succeeded.
        if (context_.registry.reload("frm_Main")) context_.registry.showMainWindowDay(day);
    }
    // The count of markets kept is reported after the commit, as information only.
    if (saved.marketsKept > 0)
        context_.ask().message(
            this, gui::Prompts::Icon::Information, "Options",
            QString("%1 market(s) outside the new download scope were kept: they still have "
                    "open trades or unsettled bets.")
                .arg(saved.marketsKept));
    // Refreshed so that the close below asks nothing.
    snapshot_ = OptionsSnapshot();
    close();
}

void frm_Options::closeEvent(QCloseEvent* event) {
    // A window closed by the recovery from a lost connection asks nothing.
    if (property("Tag").toString() != "[error]" && OptionsSnapshot() != snapshot_) {
        const bool yes = context_.ask().askYesNo(
            this, gui::Prompts::Icon::Question, "Tarvolen",
            "There are unsaved changes. If you proceed they will be lost.\nDo you want to continue?", false);
        if (!yes) {
            // Ignoring the event keeps the window open with its edits.
            event->ignore();
            return;
        }
    }
    event->accept();
}

}  // namespace tarvolen::app::options
