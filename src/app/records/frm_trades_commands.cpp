// The Trades window's commands on the current row's trade, over the trade commands the main window
// shares: each runs in one transaction, and a refusal or a failure is shown.
#include "app/gui/prompts.h"
#include "app/records/frm_trades.h"
#include "app/windows.h"
#include "core/mainwindow/trade_commands.h"
#include "core/records/trade_lookup.h"
#include "core/startup/settings_load.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::records {

namespace cm = core::mainwindow;

namespace {

cm::UserNumberFormat userFormat() {
    cm::UserNumberFormat f;
    f.decimalSeparator = core::startup::Startup().DecimalSeparator;
    f.currencySymbol = core::startup::Global().CurrencySymbol;
    return f;
}

}  // namespace

void frm_Trades::mnu_hedge_trade_Click() {
    const int64_t id = currentTrade();
    if (id <= 0) return;
    const QString title = "Hedge";
    trapped(
        "Hedge", [&] { report(title, core::records::HedgeTrade(context_.db(), id).message); }, title);
}

void frm_Trades::mnu_delete_unmatched_Click() {
    const int64_t id = currentTrade();
    if (id <= 0) return;
    trapped(
        "Cancel",
        [&] {
            std::string refused;
            core::records::CancelTrade(context_.db(), id, &refused);
            report("Cancel", refused);
        },
        "Cancel");
}

void frm_Trades::mnu_closetrade_Click() {
    const int64_t id = currentTrade();
    if (id <= 0) return;
    trapped(
        "Close", [&] { cm::CloseTrade(context_.db(), id); }, "Close");
}

void frm_Trades::mnu_check_bets_Click() {
    const int64_t id = currentTrade();
    if (id <= 0) return;
    trapped(
        "Recheck", [&] { cm::RecheckTrade(context_.db(), id); }, "Recheck");
}

void frm_Trades::mnueditpl_Click() {
    const int64_t id = currentTrade();
    if (id <= 0) return;
    const QString title = "Edit trade P&L";
    trapped(
        "Edit P&L",
        [&] {
            const cm::UserNumberFormat format = userFormat();
            const auto preset = cm::TradePnlPreset(context_.db(), id, format);
            if (!preset) return;
            const QString answer = context_.ask().inputText(this, title, "Insert net P&L result",
                                                            QString::fromStdString(*preset));
            report(title, cm::EditTradePnl(context_.db(), id, answer.toStdString(), format).message);
        },
        title);
}

}  // namespace tarvolen::app::records
