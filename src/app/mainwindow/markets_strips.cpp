/*
 * Builds the widgets around the markets grid from database reads: the day tiles, the filter chips
 * with the keyword box, and the footer line, money labels and status icons. Tiles and chips live
 * in the window's vectors. They are grown on demand, each new widget wired through the caller's
 * hook, reused on later loads and trimmed back to one, so index 0 always survives. Positions are
 * worked out in twips and turned into pixels at each move or resize. A chip's state is its "Tag"
 * property ("1" chosen), which FlipChip reads back to build the group's stored list.
 */
#include "app/mainwindow/markets_strips.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "app/gui/cr_cal2.h"
#include "app/gui/cr_label.h"
#include "app/gui/window_helpers.h"
#include "core/base/clock.h"
#include "core/db/connection.h"
#include "core/gui/twips.h"
#include "core/mainwindow/markets_day_strip.h"
#include "core/mainwindow/markets_footer.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

namespace {

void placeTwips(QWidget* w, int left, int top) {
    w->move(gc::TwipsToPixels(left), gc::TwipsToPixels(top));
}
int leftTwips(const QWidget* w) {
    return gc::PixelsToTwips(w->x());
}

// Turns the clock's time point into milliseconds since the epoch and takes the local date of that
// instant.
QDate today(const core::Clock& clock) {
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count())
        .date();
}

QDateTime dayDate(const std::string& day) {
    return QDateTime(QDate::fromString(QString::fromStdString(day), "yyyy-MM-dd"), QTime(0, 0));
}

// Any group other than Sports or Countries maps to the status chips.
QVector<gui::crLabel*>& group(SearchStripWidgets& w, cm::ChipGroup g) {
    return g == cm::ChipGroup::Sports      ? *w.sports
           : g == cm::ChipGroup::Countries ? *w.countries
                                           : *w.statuses;
}

// Lays out one group's chips from index 0; surplus chips are removed (chip 0 stays, hidden when
// unused). With `keepSurplus` an empty group leaves the chips as they were.
void fillGroup(SearchStripWidgets& w, cm::ChipGroup g, const std::vector<cm::FilterChip>& chips,
               bool keepSurplus) {
    QVector<gui::crLabel*>& list = group(w, g);
    // Returning here also skips the hiding of chip 0 below, so an empty country read leaves the
    // earlier chips visible.
    if (chips.empty() && keepSurplus) return;  // the chips of the previous layout stay
    for (int i = 0; i < int(chips.size()); ++i) {
        if (i >= list.size()) {
            auto* chip = new gui::crLabel(w.strip);
            static const char* kNames[] = {"crSearchSport", "crSearchCountries", "crSearchStatuses"};
            chip->setObjectName(QString("%1_%2").arg(kNames[int(g)]).arg(i));
            list.push_back(chip);
            if (w.connectChip) w.connectChip(chip, g, i);
        }
        gui::crLabel* chip = list[i];
        const cm::FilterChip& c = chips[size_t(i)];
        const QString caption = QString::fromStdString(c.caption);
        chip->setFontSize(8);
        // Width follows the caption in the header font plus 120 twips of padding; a caption
        // measuring 900 twips gives a 1020-twip chip.
        const int width = gc::PixelsToTwips(QFontMetrics(w.measureFont).horizontalAdvance(caption)) + 120;
        // FlipChip and the caption list it returns read this property back.
        chip->setProperty("Tag", c.chosen ? "1" : "0");
        chip->setWidth(width);
        chip->resize(chip->width(), gc::TwipsToPixels(285));
        chip->setLabel(c.chosen ? kChipChosen : kChipNotChosen, caption);
        chip->setMouseIcon();
        if (!c.toolTip.empty()) chip->setToolTipText(QString::fromStdString(c.toolTip));
        chip->show();
    }
    // With no chips, chip 0 is hidden rather than deleted; the trim keeps max(1, n) chips, so 5
    // old chips and 2 new ones delete 3.
    if (chips.empty() && !list.isEmpty()) list[0]->hide();
    while (list.size() > std::max<int>(1, int(chips.size()))) delete list.takeLast();
}

}  // namespace

// ---- day strip ----

void LoadCalendarDays(DayStripWidgets& w, const QDateTime& selectedDate, int& crCalIndex,
                      core::db::Connection& db, const core::Clock& clock) {
    const cm::DayStrip days = cm::LoadCalendarDays(db, clock);
    QVector<gui::crCal2*>& tiles = *w.tiles;
    // The today callback holds the clock by reference, so the clock must outlive the tiles; the
    // two bound dates are copied so they outlast `days`.
    const auto prepare = [&](gui::crCal2* tile) {
        tile->today = [&clock] {
            const QDate d = today(clock);
            return gc::Date{d.year(), d.month(), d.day()};
        };
        const std::string oldUpper = days.oldUpperDate, nextLower = days.nextLowerDate;
        tile->oldUpperDate = [oldUpper] { return oldUpper; };
        tile->nextLowerDate = [nextLower] { return nextLower; };
    };
    prepare(w.crCalOne);
    // No market days: tile 0 is hidden, crCalOne shows the placeholder date and no tile counts as
    // chosen.
    if (days.rows.empty()) {
        if (!tiles.isEmpty()) tiles[0]->hide();
        const QDateTime placeholder = dayDate(cm::kPlaceholderTileDate);
        w.crCalOne->setDate(placeholder, QString::fromLatin1(cm::kPlaceholderTileDate));
        crCalIndex = -1;
    } else {
        for (int i = 0; i < int(days.rows.size()); ++i) {
            if (i >= tiles.size()) {
                auto* tile = new gui::crCal2(w.strip);
                tile->setObjectName(QString("crCal_%1").arg(i));
                tiles.push_back(tile);
                if (w.connectTile) w.connectTile(tile, i);
            }
            gui::crCal2* tile = tiles[i];
            prepare(tile);
            tile->show();
            // Each tile sits 555 twips right of the previous tile's pixel position read back in
            // twips, so the third tile lands near 1110.
            placeTwips(tile, i == 0 ? 0 : leftTwips(tiles[i - 1]) + 555, 0);
            const QDateTime date = dayDate(days.rows[size_t(i)].data);
            const QString text = QString::fromStdString(days.rows[size_t(i)].data2);
            tile->setDate(date, text);
            // Only the date parts are compared; when no tile matches, crCalIndex keeps its old
            // value.
            if (date.date() == selectedDate.date()) {
                w.crCalOne->setDate(date, text);
                tile->Selected(true);
                crCalIndex = i;
            } else {
                tile->Selected(false);
            }
        }
        while (tiles.size() > std::max<int>(1, int(days.rows.size()))) delete tiles.takeLast();
    }
    const int last = tiles.isEmpty() ? 0 : leftTwips(tiles.last());
    // The strip ends 900 twips past the last tile's left edge; a last tile at 1110 gives 2010, and
    // the close button then sits at 1740.
    const int width = last + 525 + 375;
    w.strip->resize(gc::TwipsToPixels(width), w.strip->height());
    if (w.cmdCloseCal) w.cmdCloseCal->move(gc::TwipsToPixels(width - 270), w.cmdCloseCal->y());
}

bool ChooseDayTile(DayStripWidgets& w, int index, int& crCalIndex, const core::Clock& clock) {
    QVector<gui::crCal2*>& tiles = *w.tiles;
    // An out-of-range index changes nothing and asks for no focus move.
    if (index < 0 || index >= tiles.size()) return false;
    for (gui::crCal2* t : tiles) t->Selected(false);
    gui::crCal2* tile = tiles[index];
    tile->Selected(true);
    crCalIndex = index;
    const QDate d = tile->calDate.date();
    // The focus move is asked for only for today's date by the clock or the fixed date 2300-02-02.
    const bool firstActive = d == today(clock) || d == QDate(2300, 2, 2);
    // crCalOne's text is rebuilt from the date through DayDisplayText rather than copied from the
    // tile.
    w.crCalOne->setDate(tile->calDate,
                        QString::fromStdString(cm::DayDisplayText(d.toString("yyyy-MM-dd").toStdString())));
    return firstActive;
}

// ---- search strip ----

int LoadFilters(SearchStripWidgets& w, int maxX, core::db::Connection& db, const QString& countryDistinct,
                std::string& searchSports, const std::string& searchCountries,
                const std::string& searchStatuses) {
    // The strip takes the full width first and goes beneath its siblings.
    w.strip->resize(gc::TwipsToPixels(maxX), w.strip->height());
    w.strip->lower();
    const cm::SportChips sports = cm::LoadSportChips(db, searchSports);
    // The caller's sport list is overwritten with the effective list the read settled on.
    searchSports = sports.effectiveSports;
    fillGroup(w, cm::ChipGroup::Sports, sports.chips, false);
    const auto countries = cm::LoadCountryChips(db, countryDistinct.toStdString(), searchCountries);
    fillGroup(w, cm::ChipGroup::Countries, countries, true);
    fillGroup(w, cm::ChipGroup::Statuses, cm::StatusChips(searchStatuses), false);

    // The keyword box rides on its grey frame.
    w.keyword->setFontSize(8);
    // This width must equal the 1260 pushed for the keyword box in the flow below, or the box and
    // the text field drift apart.
    w.keyword->setWidth(1260);
    w.keyword->resize(w.keyword->width(), gc::TwipsToPixels(285));
    w.keyword->setLabel(kChipNotChosen, QString());
    w.txtHorsename->setText("search..");

    // One flow: sports, countries, statuses, then the keyword box.
    std::vector<QWidget*> order;
    std::vector<int> widths;
    // Hidden chips take no slot, so the flow positions line up index for index with `order`.
    for (auto* list : {w.sports, w.countries, w.statuses})
        for (gui::crLabel* chip : *list)
            if (!chip->isHidden()) {
                order.push_back(chip);
                widths.push_back(gc::PixelsToTwips(chip->width()));
            }
    order.push_back(w.keyword);
    widths.push_back(1260);
    const cm::FlowPlacement flow = cm::FlowChips(widths, maxX);
    for (size_t i = 0; i < order.size(); ++i)
        placeTwips(order[i], flow.positions[i].first, flow.positions[i].second);
    // The text field is inset 45 twips into the keyword frame, which is always the last placed
    // item.
    placeTwips(w.txtHorsename, flow.positions.back().first + 45, flow.positions.back().second + 45);
    w.txtHorsename->raise();
    // Height is 330 twips per chip row; two rows give 660.
    w.strip->resize(w.strip->width(), gc::TwipsToPixels(flow.rows * 330));
    return flow.rows;
}

std::string FlipChip(SearchStripWidgets& w, cm::ChipGroup g, int index) {
    QVector<gui::crLabel*>& list = group(w, g);
    if (index >= 0 && index < list.size()) {
        gui::crLabel* chip = list[index];
        // The new state is the opposite of the stored Tag; any Tag other than "1" counts as not
        // chosen.
        const bool chosen = chip->property("Tag").toString() != "1";
        chip->setProperty("Tag", chosen ? "1" : "0");
        chip->setLabel(chosen ? kChipChosen : kChipNotChosen, QString());
    }
    // The list is rebuilt even when the index was out of range, so an invalid click just returns
    // the current selection.
    std::vector<std::string> captions;
    for (gui::crLabel* chip : list)
        if (!chip->isHidden() && chip->property("Tag").toString() == "1")
            captions.push_back(chip->Caption.toStdString());
    return cm::ChipListText(g, captions);
}

// ---- footer ----

QLabel* FooterLine(QWidget* footer) {
    // The label is looked up among direct children by name and made only once.
    auto* line = footer->findChild<QLabel*>("footer_line", Qt::FindDirectChildrenOnly);
    if (!line) {
        line = new QLabel(footer);
        line->setObjectName("footer_line");
        QFont f("Verdana");
        f.setPointSizeF(8.25);
        line->setFont(f);
        line->show();
    }
    // From 1790 twips, or past the status icons when they reach further.
    int left = gc::TwipsToPixels(1790);
    // The line starts at 1790 twips, pushed 8 pixels past the right edge of any visible sibling
    // such as a status icon.
    for (QWidget* child : footer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child != line && !child->isHidden()) left = std::max(left, child->geometry().right() + 8);
    // The width is clamped at zero when the siblings reach past the footer's edge.
    line->setGeometry(left, gc::TwipsToPixels(75), std::max(0, footer->width() - left),
                      gc::TwipsToPixels(285));
    return line;
}

void RefreshFooter(FooterWidgets& w, core::db::Connection& db, const core::Clock& clock,
                   std::optional<int64_t> queueDepth, const gc::FormatSettings& format,
                   const std::string& currencySymbol) {
    // The footer text is queried only while the footer is visible; the money labels below are
    // updated either way.
    const bool shown = w.footer && w.footer->isVisible();
    if (shown) {
        const QString text = QString::fromStdString(cm::fun_tbl_Main_Footer(db, queueDepth, clock));
        QLabel* line = FooterLine(w.footer);
        if (line->text() != text) line->setText(text);
    }
    const cm::BalanceAndIcons b = cm::ReadBalanceAndIcons(db, format, currencySymbol);
    for (const cm::MoneyLabel& m : b.money) {
        // Money entries whose ord has no label slot, or whose slot is empty, are skipped.
        if (m.ord < 0 || m.ord >= int(w.money.size()) || !w.money[size_t(m.ord)]) continue;
        QLabel* label = w.money[size_t(m.ord)];
        const QString text = QString::fromStdString(m.text);
        if (label->text() != text) label->setText(text);
        const gc::Rgb rgb = cm::MoneyColour(m.sign);
        const QColor colour(rgb.r, rgb.g, rgb.b);
        // The palette is replaced only when the colour differs, which avoids needless repaints.
        if (label->palette().color(QPalette::WindowText) != colour) {
            QPalette pal = label->palette();
            pal.setColor(QPalette::WindowText, colour);
            label->setPalette(pal);
        }
    }
    if (!shown) return;
    for (const cm::FooterIcon& icon : b.icons) {
        // An alert icon uses the slot after its ord, so ord 2 with an alert shows syspic[3]; icons
        // are only shown and raised here, never hidden.
        const int i = icon.alert ? icon.ord + 1 : icon.ord;
        if (i >= 0 && i < int(w.syspic.size()) && w.syspic[size_t(i)]) {
            w.syspic[size_t(i)]->show();
            w.syspic[size_t(i)]->raise();
        }
    }
}

}  // namespace tarvolen::app::mainwindow
