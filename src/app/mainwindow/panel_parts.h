#pragma once
// Pieces the main window's floating panels (bet, hedge, custom value) build alike: controls placed
// in twips, the rounded picture of an action button, the close box, the red message line and the
// key filter of a number box.

#include <QPalette>
#include <QString>
#include <string>

class QFont;
class QFrame;
class QKeyEvent;
class QLabel;
class QPixmap;
class QPushButton;
class QToolButton;
class QWidget;

namespace tarvolen::app::mainwindow {

// The message line's left edge (twips) while it shows and while it is moved out of sight.
constexpr int kMessageShownLeft = -195, kMessageHiddenLeft = -2000;

void PlaceTwips(QWidget* w, int left, int top, int width, int height);
QLabel* TwipsLabel(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                   int height);
void SetBack(QWidget* w, const QColor& colour, QPalette::ColorRole role = QPalette::Window);

// Gives the panel its 8-point font and returns the bold one of its captions.
QFont PanelFonts(QWidget* panel);
// The "×" box at the top right of a panel.
QToolButton* PanelCloseBox(QWidget* panel, const char* name, int left);
// A filled area of a panel that holds its inputs.
QFrame* PanelInputArea(QWidget* panel, const char* name, const QColor& colour, int left, int top, int width,
                       int height);
// A button that never takes the focus from the boxes.
QPushButton* PanelButton(QWidget* parent, const char* name, const QString& text, int left, int top, int width,
                         int height);
// The picture of an action button: white bold text on a rounded field.
QPixmap ActionPicture(const QColor& fill, const char* text);
// The red, bold, centred message line.
void StyleMessageLine(QLabel* message, const QFont& bold);
// Puts a message on the line, in a smaller font when it would not fit at the line's own size (no
// smaller than 6 points), and as its tooltip.
void SetMessageText(QLabel* message, const QString& text);
// Moves the message line into sight or out of it.
void ShowMessageLine(QLabel* message, bool shown);

// Whether a number box swallows this key: printable text other than a digit or the first
// character of the decimal separator (a minus sign cannot be typed). Backspace, shortcuts and keys
// that type nothing pass.
bool RefusedNumberKey(const QKeyEvent& key, const std::string& decimalSeparator);

}  // namespace tarvolen::app::mainwindow
