/*
 * Finds the grid row a new market goes in by walking up from the last row, turns a race's
 * LastPriceDownload into a marker string, and gates runners-grid reloads on that marker. The gate
 * stores the marker only when it fires, so later ticks compare against the last reload.
 */
#include "core/mainwindow/markets_refresh.h"

#include "core/base/text.h"
#include "core/db/connection.h"

namespace tarvolen::core::mainwindow {

int MarketInsertIndex(int rowCount, const std::function<MarketPlace(int row)>& placeOf,
                      const MarketPlace& fresh) {
    int r = rowCount;  // 1-based: the row the new one would follow
    bool sameEvent = false;
    while (r > 0) {
        const MarketPlace row = placeOf(r - 1);
        if (fresh.datetimeOrd > row.datetimeOrd) break;
        if (fresh.datetimeOrd < row.datetimeOrd) {
            sameEvent = false;
            --r;
            continue;
        }
        if (equalsNoCase(fresh.eventName, row.eventName)) {
            sameEvent = true;
            if (fresh.marketTypeOrd < row.marketTypeOrd) {
                --r;
            } else {
                break;
            }
        } else {
            // A row of another event at the same start ends the scan only after rows of this
            // market's own event were passed, so the new market stays beside its event.
            if (sameEvent) break;
            --r;
        }
    }
    return r;
}

std::string RunnersMarker(db::Connection& db, int64_t raceId) {
    auto& st = db.cached("SELECT LastPriceDownload FROM tbl_Races WHERE ID = ?");
    st.bind(1, raceId);
    std::string marker = "missing";
    // The "at " prefix keeps a stored text apart from the "missing" and "null" states.
    if (st.step()) marker = st.isNull(0) ? "null" : "at " + st.getText(0);
    st.reset();
    return marker;
}

bool RunnersReloadGate::due(int64_t focusTarget, int64_t focusedRaceId, bool reloadAllRunners,
                            const std::string& marker, bool paused) {
    if (paused) return false;
    if (focusedRaceId <= 0) {
        known_ = true;
        marker_ = marker;
        return true;
    }
    const bool changed = focusTarget != focusedRaceId || reloadAllRunners || !known_ || marker != marker_;
    if (!changed) return false;
    known_ = true;
    marker_ = marker;
    return true;
}

}  // namespace tarvolen::core::mainwindow
