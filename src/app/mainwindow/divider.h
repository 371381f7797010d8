#pragma once
// A divider bar of the main window: a plain bar in the window's colour that hands its mouse
// presses, moves and releases to the window in twips of the bar.

#include <QColor>
#include <QWidget>
#include <functional>

namespace tarvolen::app::mainwindow {

class Divider final : public QWidget {
    Q_OBJECT
  public:
    Divider(Qt::Orientation orientation, QWidget* parent);

    std::function<void(int twips)> onDown;
    std::function<void(bool buttonDown, int twips)> onMove;
    std::function<void()> onUp;

    void setColour(const QColor& colour);
    QColor colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int along(QMouseEvent* event) const;

    Qt::Orientation orientation_;
    QColor colour_;
};

}  // namespace tarvolen::app::mainwindow
