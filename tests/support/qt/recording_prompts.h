#pragma once
// Answers a window's questions and file dialogs from prepared answers, and records every
// message and question it was shown.

#include <QStringList>
#include <deque>

#include "app/gui/prompts.h"

namespace tarvolen::test {

class RecordingPrompts final : public app::gui::Prompts {
  public:
    struct Shown {
        Icon icon;
        QString title, text;
        bool defaultYes = false;  // questions: the default answer is Yes (OK)
    };
    void message(QWidget*, Icon icon, const QString& title, const QString& text) override {
        messages.push_back({icon, title, text});
    }
    bool askYesNo(QWidget*, Icon icon, const QString& title, const QString& text, bool defaultYes) override {
        return answer({icon, title, text, defaultYes});
    }
    bool askOkCancel(QWidget*, Icon icon, const QString& title, const QString& text,
                     bool defaultOk) override {
        return answer({icon, title, text, defaultOk});
    }
    QString openFileName(QWidget*, const QString& title, const QString& startAt, const QString&) override {
        return nextFile(title, startAt);
    }
    QString saveFileName(QWidget*, const QString& title, const QString& startAt, const QString&) override {
        return nextFile(title, startAt);
    }

    QString inputText(QWidget*, const QString& title, const QString& prompt, const QString&) override {
        inputs.push_back({Icon::Question, title, prompt});
        if (texts.empty()) return {};
        QString t = texts.front();
        texts.pop_front();
        return t;
    }
    int chooseColour(QWidget*) override {
        if (colours.empty()) return -1;
        const int c = colours.front();
        colours.pop_front();
        return c;
    }

    std::deque<bool> answers;   // Yes/No and OK/Cancel, in order; No (Cancel) when none is left
    std::deque<QString> texts;  // input box answers, in order; "" (cancel) when none is left
    std::deque<int> colours;    // chosen colours, in order; -1 (cancel) when none is left
    std::vector<Shown> inputs;  // the input boxes shown (title and prompt)
    std::deque<QString> files;  // chosen paths, in order; "" (cancel) when none is left
    std::vector<Shown> messages;
    std::vector<Shown> questions;
    QStringList dialogs;  // "title|start" of each file dialog

  private:
    bool answer(const Shown& question) {
        questions.push_back(question);
        if (answers.empty()) return false;
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    QString nextFile(const QString& title, const QString& startAt) {
        dialogs << title + "|" + startAt;
        if (files.empty()) return {};
        QString f = files.front();
        files.pop_front();
        return f;
    }
};

}  // namespace tarvolen::test
