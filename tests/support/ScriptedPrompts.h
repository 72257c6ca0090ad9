#pragma once

#include "session/Prompts.h"

#include <QStringList>

#include <deque>

// Answers the window's questions in the order a test scripted them, records every question, and fails
// the running test on a question nobody expected.
class ScriptedPrompts : public Prompts {
public:
    struct Cancel {};
    // A text (input or file dialog), Yes or No, or Cancel.
    struct Answer {
        enum class Kind { Text, YesNo, Cancel };
        Answer(QString answerText)
            : kind(Kind::Text)
            , text(std::move(answerText))
        {
        }
        Answer(const char* answerText)
            : Answer(QString::fromUtf8(answerText))
        {
        }
        Answer(bool answerYes)
            : kind(Kind::YesNo)
            , yes(answerYes)
        {
        }
        Answer(Cancel)
            : kind(Kind::Cancel)
        {
        }
        Kind kind;
        QString text;
        bool yes = false;
    };

    // Queues the next answer: a text (input or file dialog), true/false (Yes/No), or Cancel.
    ScriptedPrompts& answer(Answer next)
    {
        answers_.push_back(std::move(next));
        return *this;
    }
    bool exhausted() const { return answers_.empty(); }

    QStringList questions; // "caption|text" of every question asked, in order
    QStringList errors;    // messages of the error box

    std::optional<QString> inputQuery(const QString& caption, const QString& prompt,
                                      const QString& initial) override;
    bool confirm(const QString& caption, const QString& text, Icon icon, Button defaultButton) override;
    std::optional<QString> saveFile(const FileDialog& dialog) override;
    std::optional<QString> openFile(const FileDialog& dialog) override;
    void showError(const QString& message) override;

    QString lastInitialText; // what the last input dialog was pre-filled with
    Icon lastIcon = Icon::Information;
    Button lastDefault = Button::Yes;

private:
    Answer take(const QString& question);
    std::optional<QString> takeText(const QString& question);

    std::deque<Answer> answers_;
};
