/*
 * Builds the controls the floating panels share, sized and placed in twips that PlaceTwips
 * converts to pixels one value at a time. The message line works in steps: StyleMessageLine stores
 * the line's full point size as a property, SetMessageText reads it back to fit each new text, and
 * ShowMessageLine only slides the line sideways between its two left edges. RefusedNumberKey is a
 * pure test that a panel's key handler can ask before a number box takes a key.
 */
#include "app/mainwindow/panel_parts.h"

#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

#include "core/gui/twips.h"

namespace tarvolen::app::mainwindow {

namespace gc = tarvolen::core::gui;

namespace {
// The message line's own font size, kept with it for the messages that shrink it.
constexpr const char* kMessagePointSize = "messagePointSize";
constexpr double kMessageSmallestPointSize = 6;
}  // namespace

void PlaceTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(gc::TwipsToPixels(left), gc::TwipsToPixels(top), gc::TwipsToPixels(width),
                   gc::TwipsToPixels(height));
}

QLabel* TwipsLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                   int height) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    PlaceTwips(l, left, top, width, height);
    return l;
}

void SetBack(QWidget* w, const QColor& colour, QPalette::ColorRole role) {
    QPalette pal = w->palette();
    pal.setColor(role, colour);
    w->setPalette(pal);
}

// Setting the panel's font passes the 8-point size on to its children that have no font of their
// own; the bold copy is only returned, for the caller to set where it wants it.
QFont PanelFonts(QWidget* panel) {
    QFont small = panel->font();
    small.setPointSize(8);
    panel->setFont(small);
    QFont bold = small;
    bold.setBold(true);
    return bold;
}

QToolButton* PanelCloseBox(QWidget* panel, const char* name, int left) {
    auto* box = new QToolButton(panel);
    box->setObjectName(name);
    box->setText(QString::fromUtf8("\xC3\x97"));
    box->setAutoRaise(true);
    box->setFocusPolicy(Qt::NoFocus);
    // A 195-twip square 75 twips below the panel's top; the box never takes the focus, so a click
    // leaves it in the input.
    PlaceTwips(box, left, 75, 195, 195);
    return box;
}

QFrame* PanelInputArea(QWidget* panel, const char* name, const QColor& colour, int left, int top, int width,
                       int height) {
    auto* area = new QFrame(panel);
    area->setObjectName(name);
    area->setAutoFillBackground(true);
    SetBack(area, colour);
    PlaceTwips(area, left, top, width, height);
    return area;
}

QPushButton* PanelButton(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                         int height) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setFocusPolicy(Qt::NoFocus);
    PlaceTwips(b, left, top, width, height);
    return b;
}

QPixmap ActionPicture(const QColor& fill, const char* text) {
    QPixmap pm(72, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fill);
    p.setPen(Qt::NoPen);
    // Inset by half a pixel so the anti-aliased edge of the 71 by 19 field stays inside the 72 by
    // 20 picture.
    p.drawRoundedRect(QRectF(0.5, 0.5, 71, 19), 6, 6);
    QFont f("Verdana");
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 72, 20), Qt::AlignCenter, text);
    return pm;
}

void StyleMessageLine(QLabel* message, const QFont& bold) {
    message->setFont(bold);
    // Kept so SetMessageText can start from this size again; pointSizeF is -1 for a pixel-sized
    // font, which SetMessageText ignores.
    message->setProperty(kMessagePointSize, bold.pointSizeF());
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    // The WindowText role colours the text red, not the background.
    SetBack(message, QColor(255, 0, 0), QPalette::WindowText);
}

void SetMessageText(QLabel* message, const QString& text) {
    QFont f = message->font();
    // Every text starts again from the full size, so a short message after a long one is not left
    // small.
    const double full = message->property(kMessagePointSize).toDouble();
    if (full > 0) f.setPointSizeF(full);
    // The line is small: a longer message takes a smaller font rather than losing its end.
    const QRect room = message->contentsRect();
    // Shrinks by half a point per pass: from 8 points the tries are 8, 7.5, 7, 6.5 and 6, and a
    // text that still does not fit at 6 is shown at 6 all the same.
    while (f.pointSizeF() > kMessageSmallestPointSize) {
        const QRect needed =
            QFontMetrics(f).boundingRect(room, int(Qt::AlignCenter) | int(Qt::TextWordWrap), text);
        if (needed.height() <= room.height() && needed.width() <= room.width()) break;
        f.setPointSizeF(f.pointSizeF() - 0.5);
    }
    message->setFont(f);
    message->setText(text);
    message->setToolTip(text);
}

void ShowMessageLine(QLabel* message, bool shown) {
    // Only x changes; y stays, so the line keeps its row while out of sight.
    message->move(gc::TwipsToPixels(shown ? kMessageShownLeft : kMessageHiddenLeft), message->y());
}

bool RefusedNumberKey(const QKeyEvent& key, const std::string& decimalSeparator) {
    if (key.key() == Qt::Key_Backspace) return false;
    if (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) return false;
    const QString text = key.text();
    if (text.isEmpty() || !text.at(0).isPrint()) return false;
    if (text.size() == 1 && text.at(0) >= '0' && text.at(0) <= '9') return false;
    const QString separator = QString::fromStdString(decimalSeparator);
    // Only the separator's first character is compared, with the whole key text; with an empty
    // separator every printable key other than a digit is refused.
    if (!separator.isEmpty() && text == separator.left(1)) return false;
    return true;
}

}  // namespace tarvolen::app::mainwindow
