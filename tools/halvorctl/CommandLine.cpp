/*
 * Wraps Qt's parser so that a command can end early with an exit status. parse and parseDescribed
 * return nothing when the command should go on, and a status when help was printed or a usage
 * error was said. Options and positional names must be added before parsing, because the checks
 * count against what was described.
 */
#include "CommandLine.h"

#include "ConsoleView.h"

#include <QRegularExpression>

#include <utility>

int UsageError(const Usage& usage, const QString& message)
{
    WriteErr(usage.command + QStringLiteral(": ") + message);
    // Trimming drops the space that Subcommand::usage leaves at the end when a command has no
    // arguments.
    if (!usage.lines.isEmpty())
        WriteErr(usage.lines.trimmed() + usage.hint);
    return ExitUsage;
}

Usage Subcommand::usage() const
{
    const QString command = QStringLiteral("halvorctl ") + name;
    return {command, QStringLiteral("Usage: ") + command + QStringLiteral(" [options] ") + arguments,
            QStringLiteral("  (see '") + command + QStringLiteral(" --help')")};
}

CommandLine::CommandLine(Usage usage, const QString& description, Dash dash)
    : usage_(std::move(usage))
{
    if (dash == Dash::WordIsLong)
        parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.setApplicationDescription(description);
    // A command without usage lines has no help option, which is why parse tests the lines before
    // it asks for help_.
    if (!usage_.lines.isEmpty())
        parser_.addOption(help_);
}

QCommandLineOption CommandLine::add(const QStringList& names, const QString& description,
                                    const QString& value)
{
    QCommandLineOption option(names, description, value);
    parser_.addOption(option);
    return option;
}

void CommandLine::add(const QList<QCommandLineOption>& options)
{
    parser_.addOptions(options);
}

void CommandLine::describe(const QString& name, const QString& description)
{
    parser_.addPositionalArgument(name, description);
    described_.append(name);
}

bool CommandLine::read(const QStringList& arguments)
{
    // Qt's parser skips the first entry as the program's name, so one is put in front of the real
    // arguments.
    return parser_.parse(QStringList{QStringLiteral("halvorctl")} + arguments);
}

std::optional<int> CommandLine::parse(const QStringList& arguments)
{
    if (!read(arguments))
        return error(parser_.errorText());
    if (!usage_.lines.isEmpty() && parser_.isSet(help_)) {
        // The command's usage instead of the one Qt makes, which names the program alone.
        const QString text = parser_.helpText();
        WriteOut((usage_.lines.trimmed() + text.mid(text.indexOf(QLatin1Char('\n')))).trimmed());
        return 0;
    }
    return std::nullopt;
}

std::optional<int> CommandLine::parseDescribed(const QStringList& arguments, int optional)
{
    if (const std::optional<int> ended = parse(arguments))
        return ended;
    const QStringList given = positionalArguments();
    // With three names described, one optional and one argument given, required is 2 and the error
    // names just the second.
    const qsizetype required = described_.size() - optional;
    if (given.size() < required)
        return error(QStringLiteral("missing ") +
                     described_.mid(given.size(), required - given.size()).join(QLatin1Char(' ')));
    if (given.size() > described_.size())
        return error(QStringLiteral("too many arguments: ") +
                     given.mid(described_.size()).join(QLatin1Char(' ')));
    // An empty string equals a null QString in Qt, so this finds an argument given as "".
    if (given.contains(QString()))
        return error(QStringLiteral("an empty argument"));
    return std::nullopt;
}

std::optional<int> ParseWholeNumber(const QString& text, int low, int high)
{
    // Digits alone: toInt would also take a sign and spaces around the number.
    static const QRegularExpression digits(QStringLiteral("^\\d{1,9}$"));
    bool ok = false;
    const int number = text.toInt(&ok);
    // At most nine digits means at most 999999999, which fits an int; the range is checked after
    // that.
    if (!digits.match(text).hasMatch() || !ok || number < low || number > high)
        return std::nullopt;
    return number;
}

std::optional<qint64> ParseDuration(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,7})([smh]?)$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 count = match.captured(1).toLongLong();
    const QString unit = match.captured(2);
    // No unit means seconds: "90" gives 90000 and "2h" 7200000. Seven digits of hours stay far
    // below the qint64 limit, and "0m" gives 0, which is turned into nothing below.
    const qint64 ms = count * (unit == u"h" ? 3600000 : unit == u"m" ? 60000 : 1000);
    return ms > 0 ? std::optional<qint64>(ms) : std::nullopt;
}
