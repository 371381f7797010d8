#pragma once
// A floating panel of the main window (bet, hedge and custom-value panels): white, borderless,
// framed by four edge lines; the top and bottom lines leave a gap at the corner where the panel
// touches the clicked cell (see PanelPlacement).

#include <QFrame>
#include <QString>
#include <functional>

#include "core/mainwindow/bet_panel_placement.h"

// The controls the panels are built of.
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::app::mainwindow {

class FloatingPanel : public QFrame {
    Q_OBJECT
  public:
    // How a panel reaches the database it writes to.
    using Db = std::function<core::db::Connection&()>;

    explicit FloatingPanel(QWidget* parent = nullptr);

    // Twips across the panel.
    void setEdges(core::mainwindow::EdgeLine top, core::mainwindow::EdgeLine bottom);
    core::mainwindow::EdgeLine topEdge() const { return top_; }
    core::mainwindow::EdgeLine bottomEdge() const { return bottom_; }

    // Moves the panel by a placement (twips of its parent) and sets its edge lines.
    void place(const core::mainwindow::PanelPlacement& placement);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    core::mainwindow::EdgeLine top_{0, 0}, bottom_{0, 0};
};

}  // namespace tarvolen::app::mainwindow
