#pragma once
// The bet panel's five stake buttons btnSize(0..4): one click puts the button's amount into the
// stake box and places the bet; a right click offers "Edit Size" (the menu mnuEditSize), which
// changes the button's amount and stores the five amounts in `btn_sizes`.

#include <QObject>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "core/mainwindow/bet_inputs.h"

class QMenu;
class QPushButton;
class QWidget;

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::app::mainwindow {

class StakeButtons final : public QObject {
    Q_OBJECT
  public:
    struct Host {
        std::function<core::db::Connection&()> db;
        // The Edit Size question ("Insert the size of the button") prefilled with `initial`; the
        // answer, "" when cancelled.
        std::function<QString(const QString& prompt, const QString& initial)> askSize;
        // A click: the stake to put into the stake box (the caption less the currency symbol).
        std::function<void(const QString& stake)> clicked;
    };

    // The buttons are made on `panel` at their places (twips of the panel).
    StakeButtons(QWidget* panel, Host host, core::mainwindow::UserNumberFormat format);

    void setFormat(core::mainwindow::UserNumberFormat format) { format_ = std::move(format); }
    // Captions and amounts from `btn_sizes` as read at the window's load.
    void load(const std::optional<std::string>& btnSizes);

    QPushButton* button(int index) const;
    QMenu* editMenu() const { return mnuEditSize_; }
    void setEnabled(bool enabled);

    // The index of the button last right-clicked (frm_Main's lastSizeBtn).
    int lastSizeBtn = 0;

    void btnSize_Click(int index);
    // A right click pops up mnuEditSize at `globalPos`; other buttons do nothing.
    void btnSize_MouseUp(int index, Qt::MouseButton button, const QPoint& globalPos);
    void mnusubeditsize_Click();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Host host_;
    core::mainwindow::UserNumberFormat format_;
    std::array<QPushButton*, 5> buttons_{};
    QMenu* mnuEditSize_ = nullptr;
};

}  // namespace tarvolen::app::mainwindow
