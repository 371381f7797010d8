#pragma once
// What the options windows share: the titles of their boxes and the colour of a
// box that failed the check before Save.

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>

namespace tarvolen::app::options {

inline constexpr const char* kSaveErrorTitle = "SAVE ERROR";
// The box of an error trapped in a save or cancel.
inline constexpr const char* kOptionsErrorTitle = "Tarvolen options";
inline const QColor kFailedBoxColour{255, 100, 100};

// White, or light red for a box that failed its rule.
inline void SetBoxColour(QLineEdit* box, bool failed) {
    QPalette p = box->palette();
    p.setColor(QPalette::Base, failed ? kFailedBoxColour : QColor(Qt::white));
    box->setPalette(p);
}

// Centres a dialog over the window that was active when it opened (the screen when none was).
inline void CentreOnOwner(QWidget* dialog) {
    QWidget* owner = QApplication::activeWindow();
    QRect over;
    if (owner && owner != dialog && owner->isVisible())
        over = owner->frameGeometry();
    else if (const QScreen* s = QGuiApplication::primaryScreen())
        over = s->availableGeometry();
    if (over.isValid()) dialog->move(over.center() - dialog->rect().center());
}

}  // namespace tarvolen::app::options
