/*
 * Turns mouse presses, moves and releases on a coloured bar into twip offsets along the bar and
 * hands them to the onDown, onMove and onUp callbacks. A callback left unset is skipped. A
 * vertical bar reports its x offset and a horizontal bar its y offset.
 */
#include "app/mainwindow/divider.h"

#include <QMouseEvent>
#include <QPainter>

#include "core/gui/twips.h"

namespace tarvolen::app::mainwindow {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {
    // A vertical bar is dragged sideways, so it takes the horizontal split cursor.
    setCursor(orientation == Qt::Vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
    // Tracking delivers moves even with no button held; onMove then gets buttonDown false, so the
    // window can tell hovering from dragging.
    setMouseTracking(true);
}

void Divider::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), colour_);
}

int Divider::along(QMouseEvent* event) const {
    const QPointF at = event->position();
    // The position is cut to whole pixels before conversion, so a press at 3.7 pixels is reported
    // as the twips of 3 pixels.
    return core::gui::PixelsToTwips(int(orientation_ == Qt::Vertical ? at.x() : at.y()));
}

void Divider::mousePressEvent(QMouseEvent* event) {
    if (onDown) onDown(along(event));
}

void Divider::mouseMoveEvent(QMouseEvent* event) {
    if (onMove) onMove(event->buttons() != Qt::NoButton, along(event));
}

void Divider::mouseReleaseEvent(QMouseEvent*) {
    if (onUp) onUp();
}

}  // namespace tarvolen::app::mainwindow
