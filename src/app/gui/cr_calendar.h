#pragma once
// crCalendar: a month calendar popup to pick one day; dates travel as "yyyy-mm-dd".

#include <QWidget>
#include <array>
#include <functional>

#include "core/gui/control_logic.h"

class QLabel;
class QPushButton;

namespace tarvolen::app::gui {

class crCalendar final : public QWidget {
    Q_OBJECT
  public:
    explicit crCalendar(QWidget* parent = nullptr);

    // The day last chosen, or the selection date given to ShowCalendar.
    QString dateSelected;
    // Today's date (the local date unless a test sets another).
    std::function<core::gui::Date()> today;

    // Shows the month of `argShowMonth` with `argSelDate` marked. Throws std::invalid_argument
    // for a text that is no date.
    void ShowCalendar(const QString& argShowMonth, const QString& argSelDate);

    QPushButton* dayButton(int i) const { return days_[size_t(i)]; }
    QPushButton* monthButton(int i) const { return months_[size_t(i)]; }
    QPushButton* saveButton(int i) const { return save_[size_t(i)]; }
    QString monthLabel() const;
    QString yearLabel() const;

  signals:
    void btnClick(int Index);  // 0 "Ok", 1 "Cancel"

  private:
    QLabel* month_;
    QLabel* year_;
    std::array<QPushButton*, 2> months_;
    std::array<QPushButton*, 42> days_;
    std::array<QPushButton*, 2> save_;
    QPushButton* noFocus_;
};

}  // namespace tarvolen::app::gui
