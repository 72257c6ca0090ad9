#include "ScriptedPrompts.h"

#include <QTest>

ScriptedPrompts::Answer ScriptedPrompts::take(const QString& question)
{
    questions << question;
    if (answers_.empty()) {
        QTest::qFail(qPrintable(QStringLiteral("unexpected question: ") + question), __FILE__, __LINE__);
        return Cancel{};
    }
    Answer next = std::move(answers_.front());
    answers_.pop_front();
    return next;
}

std::optional<QString> ScriptedPrompts::takeText(const QString& question)
{
    const Answer next = take(question);
    if (next.kind == Answer::Kind::Text)
        return next.text;
    if (next.kind != Answer::Kind::Cancel)
        QTest::qFail(qPrintable(QStringLiteral("a text was expected for: ") + question), __FILE__, __LINE__);
    return std::nullopt;
}

std::optional<QString> ScriptedPrompts::inputQuery(const QString& caption, const QString& prompt,
                                                   const QString& initial)
{
    lastInitialText = initial;
    return takeText(caption + QLatin1Char('|') + prompt);
}

bool ScriptedPrompts::confirm(const QString& caption, const QString& text, Icon icon, Button defaultButton)
{
    lastIcon = icon;
    lastDefault = defaultButton;
    const Answer next = take(caption + QLatin1Char('|') + text);
    return next.kind == Answer::Kind::YesNo && next.yes;
}

std::optional<QString> ScriptedPrompts::saveFile(const FileDialog& dialog)
{
    return takeText(QStringLiteral("save|") + dialog.filter + QLatin1Char('|') + dialog.defaultSuffix);
}

std::optional<QString> ScriptedPrompts::openFile(const FileDialog& dialog)
{
    return takeText(QStringLiteral("open|") + dialog.filter + QLatin1Char('|') + dialog.defaultSuffix);
}

void ScriptedPrompts::showError(const QString& message)
{
    errors << message;
}
