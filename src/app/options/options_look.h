#pragma once
// What the options windows share: the titles of their boxes and the colour of a
// box that failed the check before Save.

#include <QColor>
#include <QLineEdit>
#include <QPalette>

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

}  // namespace tarvolen::app::options
