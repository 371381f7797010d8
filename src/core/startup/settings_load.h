#pragma once
// LoadGlobal: the settings the windows and clocks use, copied from tbl_SysCfg
// into program-wide values; the installation settings that belong in the store
// written into it; and on a new database the first-run steps (the host's time
// zone, the start-up API profile, the import of the delivered strategy files).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/strategy/compiler_seam.h"

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::startup {

// Program-wide values, shared by every window. Numbers read from a key that has
// no value are 0, except the refresh intervals and clock bases, which fall back
// to the key's installed default (a timer at 0 would be stopped).
struct GlobalSettings {
    int64_t ServiceSuspended = 0;
    int64_t ActiveSilk = 0;
    int64_t MainClockBase = 500;
    int64_t TriggerClockBase = 500;
    std::string CurrencySymbol;
    int MinimumStake = 2;
    double MinimumBspLayLiability = 10;
    std::string FirstRunMarker;
    int64_t RunnersOrder = 0;
    int64_t RetiredVisible = 0;
    int ShowBestPrices = 0;
    int64_t ShowCancelledTrades = 0;
    int64_t DistinctTrade = 0;
    int64_t InvertBackLayFrame = 0;
    int64_t RefreshMainRacesInterval = 1000;
    int64_t RefreshMainRunnersInterval = 200;
    int64_t RefreshMainTradesInterval = 500;
    int64_t RefreshTradesInterval = 1000;
    int64_t RefreshStatisticsInterval = 2000;
    int64_t RefreshStrategiesInterval = 2000;
    int64_t RefreshExprWatcherInterval = 1000;
    int64_t RefreshSysMonitorInterval = 1000;
    int64_t WeightInKilograms = 0;
    double DefaultBetSize = 0;
    std::string SearchSports, SearchCountries, SearchMarkets, SearchStatuses;
    int64_t StrategyDistinctEnable = 0;
    int ClosedMarketFocus = 0;
    bool HideInfo01 = false;
    bool GuiRefreshPaused = false;
};
GlobalSettings& Global();

// What the load needs of the desktop program. Every member may be empty.
struct SettingsHooks {
    // The screen's width and height in twips (for the rescale of window positions).
    std::function<std::pair<int, int>()> screenTwips;
    // The status window's caption line.
    std::function<void(std::string_view)> setCaption;
    // Sets the refresh timers of the open windows from Global() (after a profile
    // is applied).
    std::function<void()> applyRefreshTimers;
    // Stores a document in its strategy row and compiles it (by default the
    // strategy compiler's CompileStrategy).
    strategy::StrategyCompiler compileStrategy;
};
void setSettingsHooks(SettingsHooks hooks);
const SettingsHooks& settingsHooks();

// CompileStrategy in its least form: stores the document in the row (errors
// cleared) and answers "ok"; a failure is logged as "ERR=..." and its text returned.
std::string StoreStrategyDocument(db::Connection& conn, std::string_view document, int64_t strategyId);

// The Windows time-zone id of the host's zone ("W. Europe Standard Time"), from
// ICU; the IANA id when ICU knows no Windows id for it; "" when undetectable.
std::string HostWindowsTimeZone();

// Loads the settings on `conn`. With error trapping on, the first failing step
// ends the load ("ERROR: LoadGlobal <code> <description>"); with it off the error
// goes to the caller. An account currency missing from tbl_Currencies does not
// fail the load: the minimum stake and BSP lay liability keep fallbacks.
void LoadGlobal(db::Connection& conn);

// The account currency's part of the load (CurrencySymbol, MinimumStake,
// MinimumBspLayLiability), again: the account details write the account's currency
// and symbol after the load at start-up, and every amount the windows format must
// carry that symbol from the first refresh on, as it does after an Options save.
void LoadAccountCurrency(db::Connection& conn);

}  // namespace tarvolen::core::startup
