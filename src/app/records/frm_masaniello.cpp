/*
 * Builds the Masaniello calculator window and runs its calculation on demand. The constructor lays
 * out five inputs, twenty outcome boxes with their numbers, the Calculate button with a totals
 * label, and a seven-column grid. It then applies the defaults through the same handlers a user
 * triggers. Choosing events shows that many boxes and rebuilds the wins list, and choosing wins
 * re-ticks the boxes. Calculate reads the ticks into a string of 1s and 0s, checks their count
 * against the wins and checks the capital, asks the records layer for the plan and totals, and
 * fills the grid and the label.
 */
#include "app/records/frm_masaniello.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/gui/grid.h"
#include "app/gui/grid_columns.h"
#include "app/gui/grid_model.h"
#include "app/gui/keyed_grid_refresh.h"
#include "app/gui/prompts.h"
#include "app/records/records_common.h"
#include "app/windows.h"
#include "core/gui/twips.h"
#include "core/records/masaniello.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::records {

namespace cr = core::records;
namespace gc = core::gui;

namespace {

constexpr const char* kTitle = "Masaniello Calculator";

// A figure as text with two decimals and the locale's decimal separator.
QString figure(core::Decimal v) {
    // Rounds to two places before formatting, then swaps the dot that QString::number writes for
    // the locale's separator; no thousands grouping is added, so 1234.567 with a comma separator
    // shows as 1234,57.
    QString s = QString::number(v.round(2).toDouble(), 'f', 2);
    const std::string& sep = core::startup::Startup().DecimalSeparator;
    if (!sep.empty() && sep != ".") s.replace('.', q(sep));
    return s;
}

}  // namespace

frm_Masaniello::frm_Masaniello(const WindowContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName("frm_Masaniello");
    setWindowTitle(kTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    // The size is fixed, given in twips and converted to pixels.
    setFixedSize(gc::TwipsToPixels(6525), gc::TwipsToPixels(7830));

    QFont captionFont("Tahoma");
    captionFont.setPointSizeF(8.25);
    captionFont.setBold(true);
    QFont controlFont("Tahoma");
    controlFont.setPointSize(9);
    const auto caption = [&](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setFont(captionFont);
        return l;
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* inputs = new QGridLayout();
    bidType_ = new QComboBox(this);
    bidType_->setObjectName("lstBidType");
    bidType_->addItems({"Back", "Lay"});
    prices_ = new QComboBox(this);
    prices_->setObjectName("lstPrices");
    for (const auto& p : cr::MasanielloPriceTexts()) prices_->addItem(q(p));
    events_ = new QComboBox(this);
    events_->setObjectName("lstEvents");
    for (int i = 1; i <= kMaxEvents; ++i) events_->addItem(QString::number(i));
    wins_ = new QComboBox(this);
    wins_->setObjectName("lstWins");
    capital_ = new QLineEdit("1", this);
    capital_->setObjectName("Text1");
    // Each pair becomes one column of the inputs grid, its caption in row 0 and its control in row
    // 1, in this left-to-right order.
    const QList<QPair<QString, QWidget*>> fields = {{"Bid Type", bidType_},
                                                    {"Price", prices_},
                                                    {"Events", events_},
                                                    {"Wins", wins_},
                                                    {"Capital", capital_}};
    for (int c = 0; c < fields.size(); ++c) {
        inputs->addWidget(caption(fields[c].first), 0, c);
        inputs->addWidget(fields[c].second, 1, c);
    }
    layout->addLayout(inputs);

    layout->addWidget(caption("Winning Outcomes"));
    auto* outcomes = new QGridLayout();
    outcomes->setHorizontalSpacing(0);
    // All twenty boxes are created up front and stay in the layout; lstEvents_Click only hides
    // those past the chosen number of events, and box i stands for event i+1.
    for (int i = 0; i < kMaxEvents; ++i) {
        labels_[size_t(i)] = new QLabel(QString::number(i + 1), this);
        labels_[size_t(i)]->setObjectName(QString("lblResult_%1").arg(i));
        labels_[size_t(i)]->setAlignment(Qt::AlignCenter);
        checks_[size_t(i)] = new QCheckBox(this);
        checks_[size_t(i)]->setObjectName(QString("chkResult_%1").arg(i));
        outcomes->addWidget(labels_[size_t(i)], 0, i, Qt::AlignCenter);
        outcomes->addWidget(checks_[size_t(i)], 1, i, Qt::AlignCenter);
    }
    layout->addLayout(outcomes);

    auto* actions = new QHBoxLayout();
    calculate_ = new QPushButton("Calculate", this);
    calculate_->setObjectName("Command1");
    calculate_->setFont(controlFont);
    totals_ = new QLabel(this);
    totals_->setObjectName("Label7");
    totals_->setFrameShape(QFrame::Box);
    QFont totalsFont = totals_->font();
    totalsFont.setBold(true);
    totals_->setFont(totalsFont);
    totals_->setStyleSheet("color: rgb(0, 0, 128);");
    totals_->setTextFormat(Qt::PlainText);
    actions->addWidget(calculate_);
    actions->addWidget(totals_, 1);
    layout->addLayout(actions);

    grid_ = new gui::Grid(this);
    grid_->setObjectName("iGrid1");
    grid_->setFont(controlFont);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    QVector<gui::GridColumn> columns;
    // One entry per grid column, in the order of the values each plan row is built with in
    // Command1_Click; money columns get two decimals with grouping and right alignment, and widths
    // are in pixels.
    const struct {
        const char* key;
        int width;
        bool money;
    } spec[] = {{"Game", 40, false},   {"Bid Type", 50, false}, {"Price", 50, false}, {"Size", 70, true},
                {"Result", 40, false}, {"Net Win", 70, true},   {"Capital", 80, true}};
    for (const auto& s : spec) {
        gui::GridColumn c;
        c.key = c.header = s.key;
        c.format = s.money ? "#,##0.00" : "";
        c.alignment = (s.money ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        columns.push_back(c);
    }
    gui::GridModel* model = grid_->gridModel();
    model->setColumns(columns);
    model->setFormatSettings(gui::LocaleFormatSettings(q(core::startup::Global().CurrencySymbol)));
    model->setFonts(controlFont, controlFont);
    for (int c = 0; c < int(std::size(spec)); ++c) grid_->setColumnWidthPx(c, spec[c].width);
    grid_->horizontalHeader()->setFont(controlFont);
    grid_->setHeaderClickHook([](int) { return false; });
    // Net Win: grey for nothing, green for a win, red for a loss.
    const int netCol = model->columnIndex("Net Win");
    // Colours only the Net Win cell's foreground, and values that are not numbers keep the default
    // colour; a net win of -3.5 shows red and 0 grey.
    model->setFormattingHook([netCol](int, int col, const QVariant& value, QColor& fore, QColor&, QFont&) {
        if (col != netCol) return;
        const auto n = gui::GridModel::toNumber(value);
        if (!n) return;
        fore = *n == 0 ? QColor(150, 150, 150) : *n > 0 ? QColor(0, 128, 0) : QColor(255, 0, 0);
    });
    layout->addWidget(grid_, 1);

    // activated fires only on a user's choice, not on the setCurrentIndex calls below or in
    // lstEvents_Click, so rebuilding the wins list does not re-enter these handlers.
    connect(events_, &QComboBox::activated, this, [this](int) { lstEvents_Click(); });
    connect(wins_, &QComboBox::activated, this, [this](int) { lstWins_Click(); });
    connect(calculate_, &QPushButton::clicked, this, [this] { Command1_Click(); });

    // The defaults: Back at 4, 5 wins in 8 events (events 1 to 3 lost, 4 to 8 won).
    bidType_->setCurrentIndex(0);
    prices_->setCurrentIndex(prices_->findText("4"));
    // The wins list must be filled before index 4 is set; otherwise that index would not exist,
    // currentIndex would be -1, and lstEvents_Click would fall back to 8 wins.
    for (int i = 1; i <= kMaxEvents; ++i) wins_->addItem(QString::number(i));
    wins_->setCurrentIndex(4);
    events_->setCurrentIndex(7);
    // With 8 events and the remembered index 4, lstEvents_Click keeps 5 wins and lstWins_Click
    // ticks boxes 4 to 8.
    lstEvents_Click();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frm_Masaniello::~frm_Masaniello() = default;

void frm_Masaniello::lstEvents_Click() {
    // The combo index is zero-based, so index 7 means 8 events.
    const int e = events_->currentIndex() + 1;
    for (int i = 0; i < kMaxEvents; ++i) {
        const bool shown = i < e;
        labels_[size_t(i)]->setVisible(shown);
        checks_[size_t(i)]->setVisible(shown);
        // Hidden boxes are unticked so that no outcome stays ticked out of sight.
        if (!shown) checks_[size_t(i)]->setChecked(false);
    }
    // The wins chosen stay, unless they now exceed the events.
    const int remembered = wins_->currentIndex();
    wins_->clear();
    for (int i = 1; i <= e; ++i) wins_->addItem(QString::number(i));
    // Going from 8 events to 3 with 5 wins chosen (index 4) drops to index 2, that is 3 wins;
    // going from 3 events to 8 with 2 wins keeps 2.
    wins_->setCurrentIndex(remembered >= 0 && remembered < e ? remembered : e - 1);
    // Re-ticks the boxes for the new events and wins, which overwrites any ticks made by hand.
    lstWins_Click();
    calculate_->setFocus();
}

void frm_Masaniello::lstWins_Click() {
    // Guards against an empty events list.
    if (events_->currentIndex() < 0) return;
    const int e = events_->currentIndex() + 1, w = wins_->currentIndex() + 1;
    // Ticks the last w of the e boxes and unticks the others: with 8 events and 5 wins, indices 3
    // to 7 are ticked and 0 to 2 cleared.
    for (int i = 0; i < e; ++i) checks_[size_t(i)]->setChecked(i >= e - w || w == e);
    calculate_->setFocus();
}

void frm_Masaniello::Command1_Click() {
    WaitCursor wait;
    const int e = events_->currentIndex() + 1, w = wins_->currentIndex() + 1;
    std::string outcomes;
    int ticked = 0;
    // Only the shown boxes are read: 8 events with boxes 4 to 8 ticked give "00011111" and a count
    // of 5.
    for (int i = 0; i < e; ++i) {
        const bool won = checks_[size_t(i)]->isChecked();
        outcomes += won ? '1' : '0';
        ticked += won ? 1 : 0;
    }
    if (ticked != w) {
        context_.ask().message(this, gui::Prompts::Icon::Warning, kTitle,
                               QString("Please select %1 winning outcomes").arg(w));
        return;
    }
    const std::string& sep = core::startup::Startup().DecimalSeparator;
    std::string why;
    const auto capital =
        cr::ParseMasanielloCapital(capital_->text().toStdString(), sep.empty() ? '.' : sep[0], &why);
    if (!capital) {
        context_.ask().message(this, gui::Prompts::Icon::Warning, kTitle, q(why));
        return;
    }
    try {
        const QString priceText = prices_->currentText();
        const auto price = core::Decimal::fromDouble(priceText.toDouble());
        // Index 0 of the bid type list is Back, sent as 'b'; Lay is sent as 'l'.
        const char side = bidType_->currentIndex() == 0 ? 'b' : 'l';
        const auto plan = cr::fun_tbl_MasanielloRound(outcomes, *capital, w, e, price, side);
        QVector<QVector<QVariant>> rows;
        // The values follow the column order of spec; the Price column shows the list's text as
        // chosen rather than the converted number.
        for (const auto& r : plan)
            rows.push_back({r.game, q(r.bidType), priceText, r.size.toDouble(), q(r.result),
                            r.netWin.toDouble(), r.capital.toDouble()});
        gui::VectorRecordSource source({"Game", "Bid Type", "Price", "Size", "Result", "Net Win", "Capital"},
                                       rows);
        gui::KeyedGridRefresh fill(*grid_, gui::KeyedRefreshOptions{});
        bool reload = true;
        // reload is true, so the grid is filled afresh with this plan instead of being merged with
        // the previous one.
        fill.run(source, reload);
        // An empty plan leaves the capital unchanged, so the totals are then taken from the
        // starting capital to itself.
        const core::Decimal last = plan.empty() ? *capital : plan.back().capital;
        const auto totals = cr::MasanielloTotalsOf(*capital, last);
        totals_->setText(" Total Net P&L=" + figure(totals.netProfit) +
                         "   R.O.I.=" + figure(totals.roiPercent) + "%");
    } catch (const std::exception& ex) {
        // When manageErrors() reports false, the exception goes on to the caller instead of being
        // shown.
        if (!core::manageErrors()) throw;
        context_.ask().message(this, gui::Prompts::Icon::Critical, kTitle, q(ex.what()));
    }
}

}  // namespace tarvolen::app::records
