/*
 * Confirms and starts the reset or deletion of one strategy: option 1 deletes it, any other option
 * resets it. The constructor builds the widgets and calls load, which reads the strategy's row,
 * its reset counts, its open trades and its live bets into found_, liveBets_ and unsettledBets_.
 * updateConfirm turns those members and the Hard Reset box into the Ok button's state and the
 * dialog's texts, and runs again on every toggle of that box. confirm deactivates the strategy and
 * queues the job in one transaction, then reloads the main strategies, closes the editor on a
 * deletion and refreshes an open strategies list.
 */
#include "app/engine/frm_strategies_progbar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/engine/frm_strategies.h"
#include "app/gui/prompts.h"
#include "app/gui/window_registry.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/db/job_queue.h"
#include "core/engine/strategy_reset.h"

namespace tarvolen::app::engine {

namespace {
constexpr const char* kErrorTitle = "STRATEGY RESET/DELETE ERROR";
// load replaces each {0} with "reset" or "delete".
constexpr const char* kUnsettled =
    "You are going to {0} a strategy that contains unsettled bets:  Tarvolen will not be able to manage "
    "these "
    "bets after the {0}.";
}  // namespace

frm_Strategies_progbar::frm_Strategies_progbar(const WindowContext& context, int64_t strategyId, int option,
                                               QWidget* parent)
    : QDialog(parent), ID_Strategy(strategyId), ID_Opt(option), context_(context) {
    setObjectName("frm_Strategies_progbar");
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);

    auto* layout = new QVBoxLayout(this);
    label0_ = new QLabel("This will reset the strategy:", this);
    label0_->setObjectName("Label1_0");
    label1_ = new QLabel(this);
    label1_->setObjectName("Label1_1");
    QFont bold = label1_->font();
    bold.setBold(true);
    label1_->setFont(bold);
    // The doubled ampersand shows a single one, because a single ampersand would mark a keyboard
    // mnemonic.
    check2_ = new QCheckBox("Hard Reset (Cancel P&&L)", this);
    check2_->setObjectName("Check2");
    label2_ = new QLabel(
        "This strategy has no soft reset functionality, or the maximum number of reset has been reached.",
        this);
    label2_->setObjectName("Label2");
    label2_->setWordWrap(true);
    label2_->setStyleSheet("color: grey;");
    label2_->hide();
    check1_ = new QCheckBox("Activate Strategy After Reset", this);
    check1_->setObjectName("Check1");
    check1_->setChecked(true);
    unsettled_ = new QLabel(this);
    unsettled_->setObjectName("lbl_unsettledbets");
    unsettled_->setWordWrap(true);
    unsettled_->setStyleSheet("color: red;");
    unsettled_->hide();
    // What a hard reset or deletion takes away, and why it is refused: said in the dialog, not
    // only in the button's tooltip.
    removes_ = new QLabel(this);
    removes_->setObjectName("lbl_hardreset");
    removes_->setWordWrap(true);
    removes_->hide();
    refused_ = new QLabel(this);
    refused_->setObjectName("lbl_refused");
    refused_->setWordWrap(true);
    refused_->setStyleSheet("color: #a00000; font-weight: bold;");
    refused_->hide();
    ok_ = new QPushButton("Ok", this);
    ok_->setObjectName("Command1_0");
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("Command1_1");
    layout->addWidget(label0_);
    layout->addWidget(label1_);
    layout->addSpacing(8);
    layout->addWidget(check2_);
    layout->addWidget(label2_);
    layout->addWidget(check1_);
    layout->addWidget(unsettled_);
    layout->addWidget(removes_);
    layout->addWidget(refused_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // Ok goes through confirm, which leaves the dialog open when the operation is refused or
    // fails.
    connect(ok_, &QPushButton::clicked, this, [this] { confirm(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(check2_, &QCheckBox::toggled, this, [this] { updateConfirm(); });
    // load needs every widget built and the toggled connection made, because its setChecked on
    // check2_ can already call updateConfirm.
    load();
    // The dialog keeps the size of what it shows as the texts come and go.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void frm_Strategies_progbar::load() {
    const bool deletion = ID_Opt == 1;
    try {
        core::db::Connection& db = context_.db();
        // The first column joins the ID and the description: ID 7 with Descr "Lay" gives "7) Lay".
        // Null fields read as an empty text or 0.
        auto st = db.prepare(
            "SELECT CAST(ID AS TEXT) || ') ' || ifnull(Descr, ''), ifnull(Active, 0), ifnull(NumReset, 0), "
            "ifnull(MaxReset, 0) FROM tbl_Strategies WHERE ID = ?");
        st.bind(1, ID_Strategy);
        int64_t numReset = 0, maxReset = 0;
        // With no row, found_ stays false and the label stays empty, so updateConfirm keeps Ok
        // disabled.
        if (st.step()) {
            found_ = true;
            label1_->setText(QString::fromStdString(st.getText(0)));
            check1_->setChecked(st.getInt64(1) != 0);
            numReset = st.getInt64(2);
            maxReset = st.getInt64(3);
        }
        st.reset();
        if (!deletion) {
            // The soft reset is gone once the resets are used up: NumReset 3 with MaxReset 3
            // forces a hard reset, and so does MaxReset 0, even on a first reset.
            const bool onlyHard = numReset >= maxReset;
            check2_->setChecked(onlyHard);
            check2_->setEnabled(!onlyHard);
            label2_->setVisible(onlyHard);
        } else {
            label2_->hide();
        }
        // Any trade whose status is neither 'c' nor 's' counts as open. A query that gives no
        // value counts as 0.
        const int64_t openTrades =
            db.queryInt("SELECT count(ID) FROM tbl_Trades WHERE Status NOT IN ('c', 's') AND ID_Strategy = ?",
                        ID_Strategy)
                .value_or(0);
        liveBets_ = core::engine::LiveBetsOfStrategy(db, ID_Strategy);
        // Open trades only bring up the warning; the refusal in updateConfirm rests on liveBets_
        // alone.
        unsettledBets_ = openTrades > 0 || liveBets_ > 0;
    } catch (const std::exception& e) {
        // With error management off, the exception leaves the constructor. Otherwise it is logged
        // and shown, and the dialog goes on with whatever was read before the failure.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Strategies_progbar) ") + e.what());
        context_.ask().message(this, gui::Prompts::Icon::Critical, kErrorTitle,
                               QString("The following error occurred:\r\n\r\n") + e.what());
    }
    const QString verb = deletion ? "delete" : "reset";
    setWindowTitle(deletion ? "Delete strategy" : "Reset strategy");
    ok_->setText(deletion ? "Delete" : "Reset");
    unsettled_->setText(QString(kUnsettled).replace("{0}", verb));
    label0_->setText(deletion ? "Delete the strategy:" : "Reset the strategy:");
    check1_->setEnabled(!deletion);
    // Ticking check2_ makes hardOrDelete true by both of its tests, and both boxes are hidden
    // because neither choice applies to a deletion.
    if (deletion) {
        setWindowIcon(style()->standardIcon(QStyle::SP_TrashIcon));
        check2_->setChecked(true);
        check1_->hide();
        check2_->hide();
    }
    updateConfirm();
}

bool frm_Strategies_progbar::hardOrDelete() const {
    // A deletion always counts as hard, whatever the box says.
    return ID_Opt == 1 || check2_->isChecked();
}

void frm_Strategies_progbar::updateConfirm() {
    // A hard reset or deletion would drop the records of bets still live on the exchange: it
    // stays refused until they are settled; a soft reset keeps them and stays available.
    const bool deletion = ID_Opt == 1;
    const bool hard = hardOrDelete();
    // A soft reset is never refused for live bets. Example: 1 live bet, a reset with the box free
    // to change and ticked gives "A hard reset is not possible while the strategy has 1 bet live
    // on the exchange: it is possible once it is settled." followed by the soft-reset hint.
    const bool refused = liveBets_ > 0 && hard;
    ok_->setEnabled(found_ && !refused);
    const QString refusal =
        refused ? QString(
                      "%1 is not possible while the strategy has %2 bet%3 live on the exchange: it is "
                      "possible once %4 settled.%5")
                      .arg(deletion ? "Deletion" : "A hard reset")
                      .arg(liveBets_)
                      .arg(liveBets_ == 1 ? "" : "s")
                      .arg(liveBets_ == 1 ? "it is" : "they are")
                      .arg(deletion || !check2_->isEnabled()
                               ? ""
                               : " A soft reset (Hard Reset unticked) keeps them and is possible now.")
                : QString();
    refused_->setText(refusal);
    refused_->setVisible(refused);
    ok_->setToolTip(refusal);
    // The warning that the bets are left behind reads as a question to confirm: not while the
    // operation is refused.
    unsettled_->setVisible(unsettledBets_ && !refused);
    removes_->setText(
        deletion
            ? "Deleting the strategy also deletes its trades, so the Trades window no longer lists them, "
              "and takes its results out of the Statistics window, also out of the totals of all "
              "strategies: the day's P&L there then no longer matches the account's balance."
            : "A hard reset deletes the strategy's trades, so the Trades window no longer lists them, and "
              "takes its results out of the Statistics window, also out of the totals of all strategies: "
              "the day's P&L there then no longer matches the account's balance.");
    removes_->setVisible(hard);
}

bool frm_Strategies_progbar::confirm() {
    // This mirrors the button state, so a refused or unloaded dialog does nothing.
    if (!ok_->isEnabled()) return false;
    const bool deletion = ID_Opt == 1;
    const bool hard = hardOrDelete();
    const std::string id = std::to_string(ID_Strategy);
    const std::string activate = check1_->isChecked() ? "1" : "0";
    try {
        core::db::Connection& db = context_.db();
        // Deactivation and job in one step: a refused or failed confirm leaves the strategy
        // as it was.
        core::db::Transaction tx(db);
        if (hard) {
            // The live bets are counted again inside the transaction, since bets may have gone
            // live after load. If there are any, nothing is written, the texts are updated and the
            // dialog stays open.
            liveBets_ = core::engine::LiveBetsOfStrategy(db, ID_Strategy);
            if (liveBets_ > 0) {
                tx.rollback();
                unsettledBets_ = true;
                updateConfirm();
                return false;
            }
        }
        // Both the strategy and its definitions are deactivated before the job is queued.
        db.execute("UPDATE tbl_Strategies SET Active = 0 WHERE ID = ?", ID_Strategy);
        db.execute("UPDATE tbl_Strategies_defs SET Active = 0 WHERE ID_Strategy = ?", ID_Strategy);
        core::db::NewJob job;
        // A hard job gets "2" in parameters2 for a deletion and "1" for a reset, and a soft job
        // always gets "1". parameters3 carries the state of the activate box as "1" or "0".
        job.process = hard ? "reset_strategy" : "reset_strategy_soft";
        job.parameters = id;
        job.parameters2 = hard ? (deletion ? "2" : "1") : "1";
        job.parameters3 = activate;
        job.queue = 15;
        core::db::QueueJob(db, job);
        tx.commit();
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Strategies_progbar) ") + e.what());
        context_.ask().message(this, gui::Prompts::Icon::Critical, kErrorTitle,
                               QString("The following error occurred:\r\n\r\n") + e.what());
        return false;
    }
    // This step and the ones after it run only after the commit has succeeded.
    gui::WindowRegistry& registry = context_.registry;
    registry.reloadMainStrategies();
    if (deletion) {
        // The strategy's editor closes without asking about its pending changes.
        if (QWidget* editor = registry.find("frm_StrategiesCfg", QString::number(ID_Strategy))) {
            editor->setProperty("SkipPendingChanges", 1);
            editor->close();
        }
    }
    // Only an open strategies list is refreshed, through its grid 1.
    if (auto* list = dynamic_cast<frm_Strategies*>(registry.find("frm_Strategies"))) list->RefreshData(1);
    // The dialog closes as accepted, and true tells the caller that the job was queued.
    accept();
    return true;
}

}  // namespace tarvolen::app::engine
