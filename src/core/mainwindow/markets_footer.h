#pragma once
// The main window's footer line (fun_tbl_Main_Footer) and the money labels and status icons
// beside it, read from the configuration store and the job table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/gui/grid_fields.h"
#include "core/gui/number_format.h"

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::core::mainwindow {

// The status line: "  Service Running:2m 5s     Web Requests Last Min:3     Latency Avg Ms:200
// ..." (or "  Service stopped    ..."). `queueDepth` is the broker's count of waiting jobs.
std::string fun_tbl_Main_Footer(db::Connection& db, std::optional<int64_t> queueDepth, const Clock& clock);
// The running time of the footer: "1d 2h 3m ", "2m 5s ".
std::string FooterRunningTime(int64_t seconds);

// One money label: its index (the row's Ord), caption and sign (-1, 0, 1).
struct MoneyLabel {
    int ord = 0;
    double value = 0;
    std::string text;
    int sign = 0;
};
// One status icon pair: the index of its good-state icon, and whether the alert one shows.
struct FooterIcon {
    int ord = 0;
    bool alert = false;
};
struct BalanceAndIcons {
    std::vector<MoneyLabel> money;
    std::vector<FooterIcon> icons;
};
// The four money figures (BALANCE_LABELS) and the four icons (FOOTER_ICONS) as stored; a missing
// row is simply absent. Money is "#,##0.00" in the given separators followed by `symbol`.
BalanceAndIcons ReadBalanceAndIcons(db::Connection& db, const gui::FormatSettings& format,
                                    const std::string& symbol);
std::string MoneyText(double value, const gui::FormatSettings& format, const std::string& symbol);
// RGB(96,96,96) for 0, RGB(0,96,0) above, RGB(192,0,0) below.
gui::Rgb MoneyColour(int sign);

}  // namespace tarvolen::core::mainwindow
