#pragma once
// crCal2: one tile of the main window's strip of market days: a weekday and a day number (or a
// word for the special tiles Old, Next, All and the download placeholder), the range of
// date-times it stands for, drawn selected or not.

#include <QDateTime>
#include <QWidget>
#include <functional>

#include "core/gui/control_logic.h"

class QLabel;

namespace tarvolen::app::gui {

class crCal2 final : public QWidget {
    Q_OBJECT
  public:
    explicit crCal2(QWidget* parent = nullptr);

    QDateTime calDate;
    QString calDateLower, calDateUpper;  // "yyyy-mm-dd hh:mm:ss"
    bool isSelected = false;

    // Today's local date, and the day bounds the Old and Next tiles read from the markets
    // ("yyyy-mm-dd"); the main window sets these to its read functions.
    std::function<core::gui::Date()> today;
    std::function<std::string()> oldUpperDate, nextLowerDate;

    void Selected(bool argVal);
    void setDate(const QDateTime& argDate, const QString& argCt);

    QString firstLine() const;
    QString secondLine() const;
    QColor lineColour() const { return lineColour_; }
    int backgroundLoads() const { return backgroundLoads_; }

  signals:
    void Click();
    void DblClick();

  protected:
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

  private:
    QLabel* wd_;
    QLabel* day_;
    QColor lineColour_;
    int backgroundLoads_ = 0;
};

}  // namespace tarvolen::app::gui
