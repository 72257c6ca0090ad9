#pragma once

#include "session/Prompts.h"

#include <QStringList>

#include <deque>
#include <optional>

// Answers the window's questions in the order a test scripted them, records every question, and fails
// the running test on a question nobody expected, or on another question than the one an answer names.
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
        std::optional<Question> expected; // the question this answer is for, when the test names it
    };

    // Queues the next answer: a text (input or file dialog), true/false (Yes/No), or Cancel.
    ScriptedPrompts& answer(Answer next)
    {
        answers_.push_back(std::move(next));
        return *this;
    }
    // Queues the answer to the named question: any other question in its place fails the test.
    ScriptedPrompts& answer(Question expected, Answer next)
    {
        next.expected = expected;
        return answer(std::move(next));
    }
    bool exhausted() const { return answers_.empty(); }

    QStringList questions; // "caption|text" of every question asked, in order
    QList<Question> asked; // the ids of the same questions
    QStringList errors;    // messages of the error box

    std::optional<QString> inputQuery(Question question, const QString& caption, const QString& prompt,
                                      const QString& initial) override;
    bool confirm(Question question, const QString& caption, const QString& text, Icon icon,
                 Button defaultButton) override;
    std::optional<QString> saveFile(Question question, const FileDialog& dialog) override;
    std::optional<QString> openFile(Question question, const FileDialog& dialog) override;
    void showError(const QString& message) override;

    QString lastInitialText; // what the last input dialog was pre-filled with
    Icon lastIcon = Icon::Information;
    Button lastDefault = Button::Yes;

private:
    Answer take(Question id, const QString& question);
    std::optional<QString> takeText(Question id, const QString& question);

    std::deque<Answer> answers_;
};
