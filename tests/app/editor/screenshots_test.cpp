// The editor drawn for a new strategy and for a stored one with its groups switched on.
// Grabbed to PNGs when TARVOLEN_SCREENSHOT_DIR names a folder.

#include <QDir>
#include <QImage>
#include <QScrollBar>

#include "editor_fixture.h"

namespace tarvolen::test {
namespace {

void keep(QWidget* w, const char* name) {
    // The grab runs only when the variable names a folder, so the same layout checks run without
    // writing files; a failed save is a failure.
    const QByteArray dir = qgetenv("TARVOLEN_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(w->grab().toImage().save(QDir(QString::fromLocal8Bit(dir)).filePath(name)));
    }
}

TEST_F(EditorTest, ScreenshotsOfANewAndAStoredStrategy) {
    frm_StrategiesCfg* fresh = openNew();
    // At 900 pixels the new strategy's column is taller than the window, so the scroll bar must
    // show.
    fresh->resize(fresh->width(), 900);
    settle();
    EXPECT_TRUE(fresh->fi_scroll()->isVisible());
    keep(fresh, "frm_StrategiesCfg_new.png");
    // Scrolled to the end, the second image shows the bottom of the column.
    fresh->fi_scroll()->setValue(fresh->fi_scroll()->maximum());
    keep(fresh, "frm_StrategiesCfg_new_end.png");

    std::string doc = valid();
    // Switching on the filter, manual-betting and selection groups at index 0 makes their panels
    // appear in the stored view.
    for (const auto& [attribute, value] : {std::pair{"use_market_filters", "y"},
                                           {"use_runner_filters", "y"},
                                           {"use_manual_betting", "y"},
                                           {"manual_betting_controls", "Show All Frames"},
                                           {"playable_event_types", "Horse Racing"},
                                           {"playable_market_types", "WIN,PLACE"},
                                           {"playable_countries", "GB,IE"},
                                           {"market_status", "Pre"},
                                           {"selection_criteria", "SQL Assertion"},
                                           {"selection_criteria_string", "@runner_price < 5"},
                                           {"description", "Backs the favourite in the last minutes"},
                                           {"total_bets", "2"}})
        doc = core::strategy::SetAttrValue(doc, value, attribute, 0);
    const int64_t id = store("Favourite Backer", doc);
    frm_StrategiesCfg* stored = openStored(id);
    stored->resize(stored->width(), 1000);
    settle();
    keep(stored, "frm_StrategiesCfg_stored.png");
    stored->fi_scroll()->setValue(stored->fi_scroll()->maximum());
    keep(stored, "frm_StrategiesCfg_stored_end.png");
    // Opening, resizing and scrolling a stored strategy must leave it without pending changes.
    EXPECT_FALSE(stored->pendingChanges());
}

}  // namespace
}  // namespace tarvolen::test
