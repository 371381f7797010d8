/*
 * Implements Prompts with Qt's modal dialogs. Each question builds a QMessageBox over `owner` on
 * the stack, runs it with exec and maps the pressed button to a bool. The file and text prompts
 * wrap the static QFileDialog and QInputDialog calls, and the colour chooser goes through
 * ChooseColour with its presets. standard() hands out one shared instance, which a test can
 * replace with a subclass whose overrides answer instead.
 */
#include "app/gui/prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "app/gui/window_helpers.h"

namespace tarvolen::app::gui {

namespace {
// Maps the interface's icons onto QMessageBox's; the return after the switch is reached only for a
// value outside the enum, and gives no icon.
QMessageBox::Icon boxIcon(Prompts::Icon icon) {
    switch (icon) {
        case Prompts::Icon::Information:
            return QMessageBox::Information;
        case Prompts::Icon::Warning:
            return QMessageBox::Warning;
        case Prompts::Icon::Critical:
            return QMessageBox::Critical;
        case Prompts::Icon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

void Prompts::message(QWidget* owner, Icon icon, const QString& title, const QString& text) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok, owner);
    box.exec();
}

bool Prompts::askYesNo(QWidget* owner, Icon icon, const QString& title, const QString& text,
                       bool defaultYes) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Yes | QMessageBox::No, owner);
    box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
    // Any result other than Yes, including a box closed without pressing a button, counts as No.
    return box.exec() == QMessageBox::Yes;
}

bool Prompts::askOkCancel(QWidget* owner, Icon icon, const QString& title, const QString& text,
                          bool defaultOk) {
    QMessageBox box(boxIcon(icon), title, text, QMessageBox::Ok | QMessageBox::Cancel, owner);
    box.setDefaultButton(defaultOk ? QMessageBox::Ok : QMessageBox::Cancel);
    // Likewise, only OK counts; every other way of closing the box is a cancel.
    return box.exec() == QMessageBox::Ok;
}

QString Prompts::openFileName(QWidget* owner, const QString& title, const QString& startAt,
                              const QString& filters) {
    return QFileDialog::getOpenFileName(owner, title, startAt, filters);
}

QString Prompts::saveFileName(QWidget* owner, const QString& title, const QString& startAt,
                              const QString& filters) {
    // The program asks about overwriting itself, with its own words.
    return QFileDialog::getSaveFileName(owner, title, startAt, filters, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}

QString Prompts::inputText(QWidget* owner, const QString& title, const QString& prompt,
                           const QString& initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(owner, title, prompt, QLineEdit::Normal, initial, &ok);
    // A cancel gives a null string even when text was typed; an accepted empty box also gives "",
    // so callers cannot tell the two apart.
    return ok ? text : QString();
}

int Prompts::chooseColour(QWidget* owner) {
    return ChooseColour(owner);
}

// A function-local static, built on the first call and used by every window until the program
// exits.
Prompts& Prompts::standard() {
    static Prompts prompts;
    return prompts;
}

}  // namespace tarvolen::app::gui
