#pragma once
// The questions, messages and file dialogs a window puts to the user, behind one interface so
// that a test can answer them (RecordingPrompts in tests/support/qt) instead of a person.

#include <QString>

class QWidget;

namespace tarvolen::app::gui {

class Prompts {
  public:
    enum class Icon { Information, Warning, Critical, Question };
    virtual ~Prompts() = default;

    // A message box with an OK button.
    virtual void message(QWidget* owner, Icon icon, const QString& title, const QString& text);
    // A Yes/No question; true for Yes.
    virtual bool askYesNo(QWidget* owner, Icon icon, const QString& title, const QString& text,
                          bool defaultYes);
    // An OK/Cancel question; true for OK.
    virtual bool askOkCancel(QWidget* owner, Icon icon, const QString& title, const QString& text,
                             bool defaultOk);
    // The open-file and save-file dialogs: the chosen path, or "" when cancelled. `filters` in
    // Qt's form ("XML Files (*.xml);;All files (*)").
    virtual QString openFileName(QWidget* owner, const QString& title, const QString& startAt,
                                 const QString& filters);
    virtual QString saveFileName(QWidget* owner, const QString& title, const QString& startAt,
                                 const QString& filters);

    // A one-line text box with OK and Cancel; "" when cancelled.
    virtual QString inputText(QWidget* owner, const QString& title, const QString& prompt,
                              const QString& initial);
    // The colour chooser with its preset colours: a Windows colour value, -1 when cancelled.
    virtual int chooseColour(QWidget* owner);

    // The standard dialogs.
    static Prompts& standard();
};

}  // namespace tarvolen::app::gui
