/*
 * A month picker laid out in twips: a month and year header, two buttons that step to the
 * neighbouring months, seven weekday captions, a six-by-seven grid of day buttons, and Ok and
 * Cancel buttons that emit btnClick with their index. ShowCalendar gets a MonthView from
 * BuildMonthView and writes its captions and tags onto the buttons. Each button keeps its date in
 * a "tag" property that its click handler reads back. A day click makes that date the selection
 * and redraws its month; a month click redraws the tagged month and keeps the current selection.
 */
#include "app/gui/cr_calendar.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>

#include "core/gui/twips.h"

namespace tarvolen::app::gui {

namespace gc = tarvolen::core::gui;

namespace {
// Converts a rectangle given in twips to pixels, one coordinate at a time.
QRect tw(int x, int y, int w, int h) {
    return QRect(gc::TwipsToPixels(x), gc::TwipsToPixels(y), gc::TwipsToPixels(w), gc::TwipsToPixels(h));
}
QFont tahoma(double points, bool bold = false) {
    QFont f("Tahoma");
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}
}  // namespace

crCalendar::crCalendar(QWidget* parent) : QWidget(parent) {
    today = [] {
        const QDate d = QDate::currentDate();
        return gc::Date{d.year(), d.month(), d.day()};
    };
    setGeometry(tw(0, 0, 2670, 3240));
    auto* area = new QWidget(this);
    area->setObjectName("Picture1_0");
    area->setGeometry(tw(0, 0, 2670, 3225));
    area->setAutoFillBackground(true);
    area->setPalette(QPalette(QColor(0xF5, 0xF5, 0xF5)));
    month_ = new QLabel(area);
    month_->setObjectName("lbl_cal_Month");
    month_->setGeometry(tw(1035, 45, 615, 225));
    month_->setFont(tahoma(11.25, true));
    month_->setAlignment(Qt::AlignCenter);
    year_ = new QLabel(area);
    year_->setObjectName("lbl_cal_Year");
    year_->setGeometry(tw(1035, 285, 615, 165));
    year_->setFont(tahoma(8.25, true));
    year_->setAlignment(Qt::AlignCenter);
    for (int i = 0; i < 2; ++i) {
        months_[size_t(i)] = new QPushButton(area);
        months_[size_t(i)]->setObjectName(QString("btn_cal_Month_%1").arg(i));
        // Index 0 is the left, previous-month button at x 120 and index 1 is the right, next-month
        // button at x 1755; ShowCalendar fills them in that order.
        months_[size_t(i)]->setGeometry(tw(i == 0 ? 120 : 1755, 105, 795, 330));
        months_[size_t(i)]->setFont(tahoma(8.25));
        connect(months_[size_t(i)], &QPushButton::clicked, this,
                [this, i] { ShowCalendar(months_[size_t(i)]->property("tag").toString(), dateSelected); });
    }
    static const char* kWeekDays[] = {"mo", "tu", "we", "th", "fr", "sa", "su"};
    static const int kX[] = {120, 465, 810, 1155, 1500, 1845, 2205};
    static const int kY[] = {705, 1035, 1365, 1695, 2025, 2355};
    for (int c = 0; c < 7; ++c) {
        auto* l = new QLabel(kWeekDays[c], area);
        l->setObjectName(QString("lbl_cal_WeekDay_%1").arg(c));
        l->setGeometry(tw(kX[c], 465, 345, 255));
        l->setFont(tahoma(9));
        l->setAlignment(Qt::AlignCenter);
    }
    noFocus_ = new QPushButton(this);
    noFocus_->setObjectName("btn_cal_nofocus");
    // At y 3510 twips it lies below the control's 3240-twip height, outside the drawn area; its
    // only role is to take the focus after a day click.
    noFocus_->setGeometry(tw(645, 3510, 1410, 315));
    for (int i = 0; i < 42; ++i) {
        auto* b = new QPushButton(area);
        b->setObjectName(QString("btnCal_%1").arg(i));
        // Cell i goes to column i % 7 and row i / 7; for example, cell 9 lands in column 2 (x 810)
        // and row 1 (y 1035).
        b->setGeometry(tw(kX[i % 7], kY[i / 7], 345, 330));
        b->setFont(tahoma(8.25));
        b->setFlat(true);
        b->setAutoFillBackground(true);
        connect(b, &QPushButton::clicked, this, [this, b] {
            dateSelected = b->property("tag").toString();
            ShowCalendar(dateSelected, dateSelected);
            // Moves the focus off the day button that was just clicked.
            noFocus_->setFocus();
        });
        days_[size_t(i)] = b;
    }
    for (int i = 0; i < 2; ++i) {
        save_[size_t(i)] = new QPushButton(i == 0 ? "Ok" : "Cancel", area);
        save_[size_t(i)]->setObjectName(QString("cal_btn_save_%1").arg(i));
        save_[size_t(i)]->setGeometry(tw(i == 0 ? 120 : 1380, 2820, 1125, 330));
        connect(save_[size_t(i)], &QPushButton::clicked, this, [this, i] { emit btnClick(i); });
    }
}

QString crCalendar::monthLabel() const {
    return month_->text();
}
QString crCalendar::yearLabel() const {
    return year_->text();
}

void crCalendar::ShowCalendar(const QString& argShowMonth, const QString& argSelDate) {
    const gc::MonthView v = gc::BuildMonthView(argShowMonth.toStdString(), argSelDate.toStdString(), today());
    dateSelected = argSelDate;
    month_->setText(QString::fromStdString(v.monthName));
    year_->setText(QString::number(v.year));
    months_[0]->setText(QString::fromStdString(v.prevCaption));
    months_[0]->setProperty("tag", QString::fromStdString(v.prevTag));
    months_[1]->setText(QString::fromStdString(v.nextCaption));
    months_[1]->setProperty("tag", QString::fromStdString(v.nextTag));
    // The 42 cells cover six full weeks, so days from the neighbouring months fill the rows around
    // the shown month.
    for (int i = 0; i < 42; ++i) {
        const gc::CalendarCell& c = v.cells[size_t(i)];
        QPushButton* b = days_[size_t(i)];
        b->setText(QString::number(c.day));
        b->setProperty("tag", QString::fromStdString(c.tag));
        // The selected state takes precedence over in-month: the selected day is orange, other
        // days of the month are light grey, and days outside it are a darker grey.
        const QColor back = c.selected  ? QColor(255, 184, 0)
                            : c.inMonth ? QColor(245, 245, 245)
                                        : QColor(215, 215, 215);
        QPalette pal = b->palette();
        pal.setColor(QPalette::Button, back);
        pal.setColor(QPalette::Window, back);
        b->setPalette(pal);
        QFont f = b->font();
        // Bold is set on every call, so only today's cell is bold and a cell that held an earlier
        // today loses it.
        f.setBold(c.today);
        b->setFont(f);
    }
}

}  // namespace tarvolen::app::gui
