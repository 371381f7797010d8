/*
 * Shows the log text of one trade, read through core::records, in a read-only, unwrapped
 * monospaced box that fills the window. The constructor restores the saved position and then shows
 * the trade named by its OpenArgs. retarget runs the same showTrade on the open window. closeEvent
 * saves the position unless the window's Tag property is "[error]".
 */
#include "app/records/frm_bets.h"

#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "app/gui/database_waits.h"
#include "app/gui/window_helpers.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/twips.h"
#include "core/records/trade_detail.h"

namespace tarvolen::app::records {

namespace cr = core::records;

namespace {
constexpr const char* kForm = "frm_Bets";
}

frm_Bets::frm_Bets(const WindowContext& context, const gui::OpenArgs& args, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(kForm);
    setWindowTitle("Trade details");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(core::gui::TwipsToPixels(9000), core::gui::TwipsToPixels(5000));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rtb_ = new QPlainTextEdit(this);
    rtb_->setObjectName("RTB");
    rtb_->setReadOnly(true);
    rtb_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QFont font("Courier New");
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(9);
    rtb_->setFont(font);
    layout->addWidget(rtb_);
    try {
        core::gui::DbGuiValueStore store(context_.db());
        gui::LoadWindowPosition(this, store);
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Bets) Load: ") + e.what());
    }
    // Runs after layout and position are set, so a failed read still leaves a placed, empty
    // window.
    showTrade(args.tradeId);
}

frm_Bets::~frm_Bets() = default;

void frm_Bets::showTrade(int64_t tradeId) {
    // ID_Trade and the title change before the read, so even when ShowText fails the title names
    // the trade asked for.
    ID_Trade = tradeId;
    setWindowTitle(QString("Log of trade: %1").arg(tradeId));
    ShowText(ID_Trade, 1);
}

void frm_Bets::retarget(const gui::OpenArgs& args) {
    showTrade(args.tradeId);
}

void frm_Bets::ShowText(int64_t id, int kind) {
    // Only kind 0 (bet) and kind 1 (trade) are read; any other value returns before the box is
    // touched.
    if (kind != 0 && kind != 1) return;
    try {
        core::db::Connection& db = context_.db();
        // A read that throws skips setPlainText, so the box keeps its previous text.
        const auto note = kind == 0 ? cr::ReadBetNote(db, id) : cr::ReadTradeNote(db, id);
        rtb_->setPlainText(QString::fromStdString(cr::LogText(note)));
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Bets) ShowText: ") + e.what());
    }
}

void frm_Bets::closeEvent(QCloseEvent* event) {
    // A window whose Tag property is "[error]" closes without saving its position.
    if (property("Tag").toString() != "[error]") {
        try {
            core::gui::DbGuiValueStore store(context_.db());
            gui::SaveWindowPosition(this, store);
        } catch (const std::exception& e) {
            // Another program's lock while the program closes the windows: said once, for all.
            if (!gui::NoteLayoutNotSaved(e, "frm_Bets")) {
                if (!core::manageErrors()) throw;
                core::WriteLog(std::string("ERROR: (frm_Bets) Unload: ") + e.what());
            }
        }
    }
    event->accept();
}

}  // namespace tarvolen::app::records
