#pragma once
// The price pick list ls_Prices: every price of the exchange's ladder, highest first, opened
// beside the bet panel's price box with the box's price level with it; the row under the pointer
// is the current one, and a click puts its price into the price box.

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "core/mainwindow/input_panel_model.h"

namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::mainwindow {

class PriceList final : public QObject {
    Q_OBJECT
  public:
    // `grid` is the window's ls_Prices; `separator` the user's decimal separator.
    PriceList(gui::Grid* grid, QString separator);

    void setSeparator(const QString& separator) {
        separator_ = separator.isEmpty() ? QString(".") : separator;
    }
    // One row per price, keyed by the price's shortest text with "." ("1000", "1.01").
    void fill(const std::vector<double>& pricesHighestFirst);

    gui::Grid* grid() const { return grid_; }
    bool isOpen() const;
    // The pricelist button: hides an open list; otherwise opens it at `where` (twips of the
    // window) with the row of `priceText` (as the price box shows it) current and level with it.
    void toggle(const core::mainwindow::PriceListPlacementInput& where, const QString& priceText);
    void hide();
    // The row of a price as the price box shows it; -1 when the text is no price of the list.
    int rowOf(const QString& priceText) const;
    // The row of the ladder price nearest to a price (-1: the text is no price).
    int nearestRow(const QString& priceText) const;

    // A pick: the price (in the user's format) for the price box.
    std::function<void(const QString& price)> picked;

    void ls_Prices_Click(int row);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    gui::Grid* grid_;
    QString separator_;
};

}  // namespace tarvolen::app::mainwindow
