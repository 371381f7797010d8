/*
 * Edits one API timing profile, named by the key it is opened or retargeted with. The digit-only
 * text boxes take the profile's leading fields by index, and field 42 holds the in-play tick.
 * ShowOption reads the profile text, splits it and fills the boxes in field order, stopping at the
 * first missing field. Each box edit recomputes the captions' bound and the price-request total
 * shown at the bottom. Save validates every box, marks the failing ones and stores the joined text
 * under the current key; Reset has the database reset that key and then reloads it. Some fields
 * are laid out but hidden, and their values are still loaded, checked and stored.
 */
#include "app/options/frm_options_api.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QVBoxLayout>
#include <exception>

#include "app/gui/prompts.h"
#include "app/options/options_look.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/startup/locale_separators.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::options {

namespace opt = core::options;

namespace {

constexpr const char* kCaption = "Edit API configuration";

// Fields whose box and label the editor keeps out of sight (their values are kept and checked).
bool hiddenField(int field) {
    // The fields hidden by frame and group. Field 13 is also hidden by hand in the PRICES frame.
    switch (field) {
        case 1:
        case 7:
        case 13:
        case 16:
        case 20:
        case 26:
        case 27:
        case 28:
            return true;
        default:
            return false;
    }
}

}  // namespace

frm_Options_API::frm_Options_API(const WindowContext& context, const gui::OpenArgs& args)
    : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), context_(context) {
    setWindowTitle(kCaption);
    setWindowModality(Qt::ApplicationModal);

    // Only the digits: nothing else can be typed or pasted.
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    for (int f = 0; f < opt::kApiProfileBoxes; ++f) {
        auto* box = new QLineEdit(this);
        box->setObjectName(QString("Text2_%1").arg(f));
        box->setValidator(digits);
        box->setAlignment(Qt::AlignRight);
        box->setFixedWidth(56);
        SetBoxColour(box, false);
        // Every change to a box calls boxChanged with that box's field number.
        connect(box, &QLineEdit::textChanged, this, [this, f] { boxChanged(f); });
        boxes_[static_cast<size_t>(f)] = box;
    }

    // A tagged label keeps its original caption in Tag and is listed in boundLabels_, so
    // boxChanged rewrites "n)" from the original each time rather than from a text already
    // rewritten.
    auto label = [this](int field, const QString& text, bool tagged = false) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString("Label_%1").arg(field));
        if (tagged) {
            l->setProperty("Tag", text);
            boundLabels_.push_back(l);
        }
        return l;
    };
    // A frame of label and box rows.
    auto frame = [&](const QString& caption, std::initializer_list<std::pair<int, QString>> rows,
                     bool taggedRows = false) {
        auto* box = new QGroupBox(caption, this);
        auto* grid = new QGridLayout(box);
        int r = 0;
        for (const auto& [field, text] : rows) {
            // Only captions containing "n)" are tagged. For example, "listEvents x min (1-n)" is
            // tagged but "GetTFRace x min (1-120)" is not.
            QLabel* l = label(field, text, taggedRows && text.contains("n)"));
            grid->addWidget(l, r, 0);
            grid->addWidget(Text2(field), r, 1);
            // A hidden row keeps its grid slot; only the label and box are hidden.
            if (hiddenField(field)) {
                l->hide();
                Text2(field)->hide();
            }
            ++r;
        }
        return box;
    };

    // Each pair is a field number and its caption. The screen order need not follow field order:
    // the clock frame shows 23 before 22.
    QGroupBox* clock =
        frame(" CLOCK", {{23, "System (200-5000 ms)"}, {22, "Betting (200-5000 ms)"}, {17, "Check Mkts"}});
    QGroupBox* orders = frame(" ORDERS",
                              {{19, "listCurrentOrders x min (1-n)"},
                               {18, "listClearedOrders max (1-999)"},
                               {20, "Max bets placed x min (1-9999)"},
                               {21, "Bets to check x request (1-250)"}},
                              true);
    QGroupBox* markets = frame(" MARKETS",
                               {{25, "listEvents x min (1-n)"},
                                {24, "listMarketCatalogue x min (1-n)"},
                                {26, "GetTFRace x min (1-120)............."},
                                {27, "Custom 1 (1-9)............................."}},
                               true);
    QGroupBox* account =
        frame(" ACCOUNT", {{29, "getAccountFunds x min (1-n)"}, {28, "GetAccountDetails x min (1-n)"}}, true);
    QGroupBox* timeout = frame(" TIMEOUT", {{15, "Request timeout (10-999 sec)"},
                                            {14, "Response timeout (10-999 sec)"},
                                            {16, "ServicePoint groups (1-16)..........."}});
    QGroupBox* refresh = frame(" DATATABLE REFRESH RATE (ms)", {{30, "Markets"},
                                                                {31, "Runners"},
                                                                {32, "Trades"},
                                                                {36, "Strategies"},
                                                                {34, "Statistics"},
                                                                {35, "Tracer"},
                                                                {33, "Trades Src"},
                                                                {41, "Expr.Watch."}});

    // PRICES: the proximity and full-loop minutes, the in-play focus, and the polling rows.
    auto* prices = new QGroupBox(" PRICES", this);
    auto* pg = new QGridLayout(prices);
    int r = 0;
    pg->addWidget(label(12, "Market proximity (0-99999 min)"), r, 0, 1, 2);
    pg->addWidget(Text2(12), r++, 2);
    QLabel* fullLoop = label(13, "Full loop interval (0-99999 min)");
    pg->addWidget(fullLoop, r, 0, 1, 2);
    pg->addWidget(Text2(13), r++, 2);
    // Hidden here by hand because this row is built outside frame, which applies hiddenField
    // itself.
    fullLoop->hide();
    Text2(13)->hide();
    check1_ = new QCheckBox("In-Play Exclusive Focus", prices);
    check1_->setObjectName("Check1_0");
    pg->addWidget(check1_, r++, 0, 1, 3);
    auto* reqHead = new QLabel("Requests x Minute", prices);
    auto* mktHead = new QLabel("Markets x Request", prices);
    pg->addWidget(reqHead, r, 1);
    pg->addWidget(mktHead, r++, 2);
    // requests and markets are the field numbers of the row's two boxes. marketsLabel is shown
    // after the markets box.
    struct Row {
        const char* caption;
        int requests, markets;
        const char* marketsLabel;
    };
    auto group = [&](const QString& title, std::initializer_list<Row> rows) {
        auto* t = new QLabel(title, prices);
        QFont bold = t->font();
        bold.setBold(true);
        t->setFont(bold);
        pg->addWidget(t, r++, 0, 1, 3);
        for (const Row& row : rows) {
            // The request caption is always tagged, so its "(0-n)" follows the bound in
            // boxChanged.
            pg->addWidget(label(row.requests, row.caption, true), r, 0);
            pg->addWidget(Text2(row.requests), r, 1);
            QLabel* ml = label(row.markets, row.marketsLabel);
            auto* cell = new QWidget(prices);
            auto* h = new QHBoxLayout(cell);
            h->setContentsMargins(0, 0, 0, 0);
            h->addWidget(Text2(row.markets));
            h->addWidget(ml);
            pg->addWidget(cell, r++, 2);
            // In the two Focus rows the markets fields (1 and 7) are hidden, which leaves only the
            // request box visible.
            if (hiddenField(row.markets)) {
                ml->hide();
                Text2(row.markets)->hide();
            }
        }
    };
    group("Best 5 prices", {{"Focus (0-n)", 0, 1, ""},
                            {"In-Play (0-n)", 37, 38, "................ (1-20)"},
                            {"Proximity (0-n)", 2, 3, "................ (1-20)"},
                            {"Full loop (0-n)", 4, 5, "................ (1-20)"}});
    group("Full prices && Volumes", {{"Focus (0-n)", 6, 7, ""},
                                     {"In-Play (0-n)", 39, 40, ".................. (1-5)"},
                                     {"Proximity (0-n)", 8, 9, ".................. (1-5)"},
                                     {"Full loop (0-n)", 10, 11, ".................. (1-5)"}});
    pg->addWidget(new QLabel("Total requests x min:", prices), r, 0);
    total_ = new QLabel("0", prices);
    total_->setObjectName("total");
    pg->addWidget(total_, r++, 1);

    // The "&&" of a caption shows one ampersand.
    for (QLabel* l : findChildren<QLabel*>()) l->setText(l->text().replace("&&", "&"));

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(clock);
    left->addWidget(prices);
    left->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(orders);
    right->addWidget(markets);
    right->addWidget(account);
    right->addWidget(timeout);
    right->addWidget(refresh);
    right->addStretch(1);
    columns->addLayout(left);
    columns->addLayout(right);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const char* captions[3] = {"Save", "Cancel", "Reset to Default"};
    // The buttons appear as Reset, Save, Cancel, but each keeps its caption index for
    // btn_Search_Click: 0 Save, 1 Cancel, 2 Reset.
    for (int i : {2, 0, 1}) {
        auto* b = new QPushButton(captions[i], this);
        b->setObjectName(QString("btn_Search_%1").arg(i));
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, i] { btn_Search_Click(i); });
        buttons->addWidget(b);
    }
    auto* main = new QVBoxLayout(this);
    main->addLayout(columns);
    main->addLayout(buttons);
    main->setSizeConstraint(QLayout::SetFixedSize);

    // With an empty key nothing is loaded, and tag_ stays empty.
    if (!args.text.isEmpty()) ShowOption(args.text);
}

void frm_Options_API::retarget(const gui::OpenArgs& args) {
    // Reuses the open editor for another key. Boxes past the point where ShowOption stops keep
    // their previous text.
    if (!args.text.isEmpty()) ShowOption(args.text);
}

void frm_Options_API::ShowOption(const QString& key) {
    // Set before the read, so Save and Reset use this key even when the load fails.
    tag_ = key;
    // A key without a row, or a text with fewer than 43 elements, stops the load where it fails.
    std::optional<std::string> text;
    // A missing row returns quietly, while a thrown error has already been shown by trapped. The
    // title changes only after a successful read.
    if (!trapped([&] { text = opt::ReadApiProfile(context_.db(), key.toStdString()); }) || !text) return;
    setWindowTitle(QString(kCaption) + " : " + key);
    const auto fields = opt::SplitApiProfile(*text);
    for (int f = 0; f < opt::kApiProfileBoxes; ++f) {
        if (f >= static_cast<int>(fields.size())) return;
        Text2(f)->setText(QString::fromStdString(fields[static_cast<size_t>(f)]));
    }
    if (fields.size() <= 42) return;
    // The tick is checked only when field 42 is exactly "1"; any other text leaves it unchecked.
    check1_->setChecked(fields[42] == "1");
}

// The boxes' current texts in field order, used for the total, the validation and the stored text.
opt::ApiProfileBoxes frm_Options_API::boxTexts() const {
    opt::ApiProfileBoxes b;
    for (int f = 0; f < opt::kApiProfileBoxes; ++f)
        b[static_cast<size_t>(f)] = Text2(f)->text().toStdString();
    return b;
}

void frm_Options_API::boxChanged(int field) {
    // A box whose text is not accepted as a value changes nothing shown.
    if (!opt::ApiBoxValue(Text2(field)->text().toStdString())) return;
    const auto n = opt::ApiLabelBound(Text2(23)->text().toStdString());
    if (!n) return;
    // The bound comes from box 23 (System clock). Labels are rewritten only when it is at most
    // 300; if it is 60, for example, "(1-n)" becomes "(1-60)".
    if (*n <= 300) {
        for (QLabel* l : boundLabels_)
            l->setText(l->property("Tag").toString().replace("n)", QString::number(*n) + ")"));
    }
    const auto sum = opt::PriceRequestTotal(boxTexts());
    if (!sum) return;
    total_->setText(QString::number(*sum));
    QPalette p = total_->palette();
    p.setColor(QPalette::WindowText,
               *sum > opt::kMaxPriceRequestsPerMinute ? QColor(255, 0, 0) : QColor(0, 0, 0));
    total_->setPalette(p);
}

// Same pattern as the Options window: it returns false after logging and showing the error, and
// rethrows when error management is off.
bool frm_Options_API::trapped(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: frm_Options_API ") + e.what());
        context_.ask().message(this, gui::Prompts::Icon::Critical, kOptionsErrorTitle,
                               QString::fromUtf8(e.what()));
        return false;
    }
}

void frm_Options_API::btn_Search_Click(int index) {
    if (index == 0) {
        // Validates with the startup decimal separator. Colours are reset before the failing boxes
        // are marked, so earlier marks disappear.
        const auto check = opt::ValidateApiProfile(boxTexts(), core::startup::Startup().DecimalSeparator);
        for (QLineEdit* b : boxes_) SetBoxColour(b, false);
        for (int f : check.failingBoxes) SetBoxColour(Text2(f), true);
        if (!check.ok()) {
            context_.ask().message(this, gui::Prompts::Icon::Warning, kSaveErrorTitle,
                                   QString::fromStdString(check.message));
            return;
        }
        const std::string text = opt::ApiProfileText(boxTexts(), check1_->isChecked());
        // The window closes only after the store succeeds; on failure it stays open with the
        // edits.
        if (trapped([&] { opt::StoreApiProfile(context_.db(), tag_.toStdString(), text); })) close();
    } else if (index == 1) {
        close();
    } else if (index == 2) {
        // Reloading after the reset makes the boxes show the stored values. If the reset fails,
        // the edits stay as they are.
        if (trapped([&] { opt::ResetApiProfile(context_.db(), tag_.toStdString()); })) ShowOption(tag_);
    }
}

void frm_Options_API::showEvent(QShowEvent* event) {
    // Sizing and centring happen only on the first show, so later shows keep the window where it
    // was.
    if (!placed_) {
        placed_ = true;
        adjustSize();
        CentreOnOwner(this);
    }
    QDialog::showEvent(event);
}

}  // namespace tarvolen::app::options
