/*
 * A day tile with two centred bold labels, the weekday line and the day line, both transparent to
 * the mouse so that clicks reach the tile itself. setDate passes the date, whether it has a time
 * of day, the caption and the today, old and next callbacks to BuildDayTile, then copies the
 * lines, tooltip, bounds and font size it returns onto the labels. Selected only swaps the
 * background colour. A left release inside the tile emits Click and a double click emits DblClick.
 */
#include "app/gui/cr_cal2.h"

#include <QLabel>
#include <QMouseEvent>

#include "core/gui/twips.h"

namespace tarvolen::app::gui {

namespace gc = tarvolen::core::gui;

namespace {
// Builds one label spanning the tile's 525-twip width at a vertical offset given in twips.
QLabel* line(QWidget* parent, const char* name, int y, int h, double points) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    l->setGeometry(0, gc::TwipsToPixels(y), gc::TwipsToPixels(525), gc::TwipsToPixels(h));
    l->setAlignment(Qt::AlignCenter);
    QFont f("Verdana");
    f.setPointSizeF(points);
    f.setBold(true);
    l->setFont(f);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}
}  // namespace

crCal2::crCal2(QWidget* parent) : QWidget(parent) {
    today = [] {
        const QDate d = QDate::currentDate();
        return gc::Date{d.year(), d.month(), d.day()};
    };
    resize(gc::TwipsToPixels(525), gc::TwipsToPixels(600));
    setAutoFillBackground(true);
    setCursor(Qt::PointingHandCursor);
    wd_ = line(this, "cal_wd", 165, 180, 8.25);
    day_ = line(this, "cal_day", 330, 255, 9.75);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(70, 90, 110));
    setPalette(pal);
}

QString crCal2::firstLine() const {
    return wd_->text();
}
QString crCal2::secondLine() const {
    return day_->text();
}

// Setting the same state again returns early, so backgroundLoads counts only real colour changes.
void crCal2::Selected(bool argVal) {
    if (argVal == isSelected) return;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, argVal ? QColor(230, 140, 20) : QColor(70, 90, 110));
    setPalette(pal);
    ++backgroundLoads_;
    isSelected = argVal;
}

void crCal2::setDate(const QDateTime& argDate, const QString& argCt) {
    calDate = argDate;
    const QDate d = argDate.date();
    // A time of exactly 00:00:00 counts as no time, so such a date-time is treated as a bare date.
    const bool hasTime = argDate.time() != QTime(0, 0);
    const gc::DayTile t = gc::BuildDayTile(gc::Date{d.year(), d.month(), d.day()}, hasTime,
                                           argCt.toStdString(), today(), oldUpperDate, nextLowerDate);
    wd_->setText(QString::fromStdString(t.firstLine));
    day_->setText(QString::fromStdString(t.secondLine));
    const QString tip = QString::fromStdString(t.toolTip);
    setToolTip(tip);
    wd_->setToolTip(tip);
    day_->setToolTip(tip);
    // An empty bound from the tile leaves the previous value in place.
    if (!t.lower.empty()) calDateLower = QString::fromStdString(t.lower);
    if (!t.upper.empty()) calDateUpper = QString::fromStdString(t.upper);
    QFont f = day_->font();
    f.setPointSize(t.secondLinePointSize);
    day_->setFont(f);
    // Past days are drawn in grey; all other days use the palette's button colour.
    lineColour_ = t.past ? QColor(176, 190, 197) : palette().color(QPalette::Button);
    for (QLabel* l : {wd_, day_}) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, lineColour_);
        l->setPalette(pal);
    }
}

void crCal2::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the tile, after the pointer was dragged off it, emits nothing.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit Click();
}

void crCal2::mouseDoubleClickEvent(QMouseEvent*) {
    emit DblClick();
}

}  // namespace tarvolen::app::gui
