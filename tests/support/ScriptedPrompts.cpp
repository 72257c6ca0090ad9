/*
 * Stands in for the user: each question becomes one recorded string and takes the front answer of
 * a queue. The text dialogs go through takeText(), while confirm() calls take() directly, which
 * does the recording and the checks. Answers must be queued before the code under test asks.
 */
#include "ScriptedPrompts.h"

#include <QTest>

ScriptedPrompts::Answer ScriptedPrompts::take(Question id, const QString& question)
{
    questions << question;
    asked << id;
    if (answers_.empty()) {
        // qFail() records the failure and returns here, so a Cancel is handed back to let the
        // asking code go on.
        QTest::qFail(qPrintable(QStringLiteral("unexpected question: ") + question), __FILE__, __LINE__);
        return Cancel{};
    }
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    // The answer is already off the queue, so a mismatch uses it up and the next question meets
    // the one after it.
    if (next.expected && *next.expected != id) {
        QTest::qFail(qPrintable(QStringLiteral("another question than the scripted one: ") + question),
                     __FILE__, __LINE__);
        return Cancel{};
    }
    return next;
}

std::optional<QString> ScriptedPrompts::takeText(Question id, const QString& question)
{
    const Answer next = take(id, question);
    if (next.kind == Answer::Kind::Text)
        return next.text;
    // Cancel is a valid reply and gives nullopt quietly; a Yes or No fails the test.
    if (next.kind != Answer::Kind::Cancel)
        QTest::qFail(qPrintable(QStringLiteral("a text was expected for: ") + question), __FILE__, __LINE__);
    return std::nullopt;
}

std::optional<QString> ScriptedPrompts::inputQuery(Question question, const QString& caption,
                                                   const QString& prompt, const QString& initial)
{
    lastInitialText = initial;
    return takeText(question, caption + QLatin1Char('|') + prompt);
}

bool ScriptedPrompts::confirm(Question question, const QString& caption, const QString& text, Icon icon,
                              Button defaultButton)
{
    lastIcon = icon;
    lastDefault = defaultButton;
    const Answer next = take(question, caption + QLatin1Char('|') + text);
    // Only a Yes gives true; Cancel counts as No.
    return next.kind == Answer::Kind::YesNo && next.yes;
}

std::optional<QString> ScriptedPrompts::saveFile(Question question, const FileDialog& dialog)
{
    return takeText(question,
                    QStringLiteral("save|") + dialog.filter + QLatin1Char('|') + dialog.defaultSuffix);
}

std::optional<QString> ScriptedPrompts::openFile(Question question, const FileDialog& dialog)
{
    return takeText(question,
                    QStringLiteral("open|") + dialog.filter + QLatin1Char('|') + dialog.defaultSuffix);
}

void ScriptedPrompts::showError(const QString& message)
{
    errors << message;
}
