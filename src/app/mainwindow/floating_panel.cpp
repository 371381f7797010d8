/*
 * Draws a floating panel's white, borderless body and its frame lines. place moves the panel by
 * twips of its parent and passes the top and bottom edge lines to setEdges, which stores them and
 * repaints. paintEvent draws both side lines at full height and each edge line over its own twip
 * span.
 */
#include "app/mainwindow/floating_panel.h"

#include <QPainter>

#include "core/gui/twips.h"

namespace tarvolen::app::mainwindow {

namespace gc = tarvolen::core::gui;

FloatingPanel::FloatingPanel(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::NoFrame);
    // The white Window colour is painted only because auto-fill is on.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

void FloatingPanel::setEdges(core::mainwindow::EdgeLine top, core::mainwindow::EdgeLine bottom) {
    top_ = top;
    bottom_ = bottom;
    update();
}

void FloatingPanel::place(const core::mainwindow::PanelPlacement& placement) {
    move(gc::TwipsToPixels(placement.left), gc::TwipsToPixels(placement.top));
    setEdges(placement.topEdge, placement.bottomEdge);
}

void FloatingPanel::paintEvent(QPaintEvent* event) {
    // The frame's own background is painted first, so the lines land on top of it.
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setPen(QColor(64, 64, 64));
    // These are the last pixel column and row, so every line stays inside the widget.
    const int right = width() - 1, bottom = height() - 1;
    p.drawLine(0, 0, 0, bottom);
    p.drawLine(right, 0, right, bottom);
    auto across = [&](core::mainwindow::EdgeLine line, int y) {
        // A line never set yet runs the whole width.
        if (line.from == 0 && line.to == 0) {
            p.drawLine(0, y, right, y);
            return;
        }
        // Only the end is clipped to the last column; an end past the panel's width stops there.
        // An explicit 0 to 0 span is drawn at full width too.
        p.drawLine(gc::TwipsToPixels(line.from), y, std::min(right, gc::TwipsToPixels(line.to)), y);
    };
    across(top_, 0);
    across(bottom_, bottom);
}

}  // namespace tarvolen::app::mainwindow
