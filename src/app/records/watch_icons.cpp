/*
 * Draws the expression watcher's icons in code on transparent 20 x 20 pixmaps: a shared blank
 * canvas, a tick in any colour, a red cross and a yellow warning triangle. WatchIcons collects
 * them in index order, drawing every pixmap anew at each call.
 */
#include "app/records/watch_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tarvolen::app::records {

namespace {

constexpr int kSize = 20;

QPixmap blank() {
    QPixmap p(kSize, kSize);
    p.fill(Qt::transparent);
    return p;
}

QIcon tick(const QColor& colour) {
    QPixmap p = blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // Round caps and joins keep the 3-pixel stroke's ends and its bend smooth at this small size.
    g.setPen(QPen(colour, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    // The tick's short stroke runs down from (4, 10.5) to (8.5, 15), and its long stroke runs up
    // to (16, 5).
    path.moveTo(4, 10.5);
    path.lineTo(8.5, 15);
    path.lineTo(16, 5);
    g.drawPath(path);
    return QIcon(p);
}

QIcon cross() {
    QPixmap p = blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(210, 30, 30), 3, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(5, 5), QPointF(15, 15));
    g.drawLine(QPointF(15, 5), QPointF(5, 15));
    return QIcon(p);
}

QIcon warning() {
    QPixmap p = blank();
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The triangle has its apex at (10, 2) and its base from x 1.5 to 18.5 at y 17.5. It is filled
    // yellow with a dark outline, then a black stroke from y 7 to 12 and a dot at y 15 form the
    // exclamation mark.
    path.moveTo(10, 2);
    path.lineTo(18.5, 17.5);
    path.lineTo(1.5, 17.5);
    path.closeSubpath();
    g.setPen(QPen(QColor(150, 110, 0), 1));
    g.setBrush(QColor(255, 210, 0));
    g.drawPath(path);
    g.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(10, 7), QPointF(10, 12));
    g.drawPoint(QPointF(10, 15));
    return QIcon(p);
}

}  // namespace

QVector<QIcon> WatchIcons() {
    const QColor red(220, 20, 20);
    // Index 0 is an empty QIcon, so the icon numbers start at 1. Indexes 2 and 5 are both red
    // ticks, each drawn separately.
    return {QIcon(), tick(QColor(0, 150, 0)), tick(red), warning(), cross(), tick(red)};
}

}  // namespace tarvolen::app::records
