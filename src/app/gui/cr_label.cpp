/*
 * A painted label: print() works out where the caption starts, in twips, from the font size, text
 * width and alignment, stores the text and schedules a repaint. paintEvent fills the back colour,
 * rounds the corners and draws the stored text there. setLabel reprints on a new back colour or a
 * new non-empty caption, while the other setters change colour, width or font without printing.
 */
#include "app/gui/cr_label.h"

#include <QMouseEvent>
#include <QPainter>

#include "app/gui/window_helpers.h"
#include "core/gui/twips.h"

namespace tarvolen::app::gui {

namespace gc = tarvolen::core::gui;

crLabel::crLabel(QWidget* parent) : QWidget(parent) {
    QFont f("Verdana");
    f.setPointSizeF(9.75);
    f.setBold(true);
    setFont(f);
    resize(112, 19);  // 1680 x 285 twips
}

void crLabel::print(const QString& text) {
    // Vertical offset 30 twips, 15 above 8.5 points, 0 above 9.5; centred unless aligned left.
    const double points = font().pointSizeF();
    // For example, 9.75 points gives an offset of 0, 9 points gives 15 and 8.25 points gives 30
    // twips.
    const int y = points > 9.5 ? 0 : points > 8.5 ? 15 : 30;
    const int textWidth = gc::PixelsToTwips(QFontMetrics(font()).horizontalAdvance(text));
    // Any non-empty alignment text aligns the caption left, 4 twips in; an empty one centres the
    // text width within the label width.
    const int x = alignment_.isEmpty() ? (gc::PixelsToTwips(width()) - textWidth) / 2 : 4;
    captionPos_ = QPoint(x, y);
    printed_ = text;
    ++prints_;
    update();
}

void crLabel::setLabel(int argBackColor, const QString& argCaption) {
    if (argBackColor != -1 && FromWindowsColour(argBackColor) != back_) {
        // A changed back colour reprints the current Caption, so its position and the print count
        // are refreshed even when the caption stays the same.
        back_ = FromWindowsColour(argBackColor);
        print(Caption);
    }
    if (argCaption.isEmpty() || argCaption == Caption) return;
    print(argCaption);
    Caption = argCaption;
}

void crLabel::setForecolor(int argColor) {
    fore_ = FromWindowsColour(argColor);
}

void crLabel::setWidth(int argWidthTwips) {
    resize(gc::TwipsToPixels(argWidthTwips), height());
    update();
}

void crLabel::setMouseIcon() {
    setCursor(Qt::PointingHandCursor);
}

void crLabel::setFontSize(double points) {
    QFont f = font();
    f.setPointSizeF(points);
    setFont(f);
}

void crLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), back_);
    // The corner pixels take the window's colour, which rounds the label off.
    const QColor face = palette().color(QPalette::Window);
    p.setPen(face);
    p.drawPoint(0, 0);
    p.drawPoint(0, height() - 1);
    p.drawPoint(width() - 1, 0);
    p.drawPoint(width() - 1, height() - 1);
    p.setPen(fore_);
    p.setFont(font());
    p.setClipRect(rect());
    const QPoint at(gc::TwipsToPixels(captionPos_.x()), gc::TwipsToPixels(captionPos_.y()) + 1);
    // The text box is four times the label's width so that a long caption runs on to the edge,
    // where the clip rectangle cuts it.
    p.drawText(QRect(at, QSize(width() * 4, height())), Qt::AlignLeft | Qt::AlignTop, printed_);
}

void crLabel::mousePressEvent(QMouseEvent*) {
    emit MouseDown();
}

void crLabel::mouseReleaseEvent(QMouseEvent* e) {
    emit MouseUp();
    if (rect().contains(e->position().toPoint())) emit Click();
}

}  // namespace tarvolen::app::gui
