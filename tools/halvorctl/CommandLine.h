#pragma once

// How every halvorctl command reads its command line. QCommandLineParser does the reading; this thin
// layer adds what a program of several commands needs and Qt leaves to each program: a command's own
// usage at the head of its help and after each usage error (Qt's names the program alone), one way to
// word a usage error and one exit status for it, the count of a command's positional arguments, and the
// readers of the values the options take, so that every command answers a mistake alike.

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

constexpr int ExitUsage = 2;

// How a command names itself: at the head of a usage error, and in the usage after it and atop its help.
struct Usage {
    QString command; // "halvorctl save"
    QString lines;   // "Usage: halvorctl save [options] ADDRESS IMAGE"; empty for a command without help
    QString hint;    // after the usage in an error: "  (see 'halvorctl save --help')"
};

// Says message as the command's usage error, then its usage. The exit status of a usage error.
int UsageError(const Usage& usage, const QString& message);

// One command of the program: how it is called, what it does, and the function that runs it with the
// arguments after its name.
struct Subcommand {
    QString name;
    QString arguments; // the usage's positional part
    QString summary;
    int (*run)(const Subcommand& command, const QStringList& arguments);
    bool hidden = false; // not for use by hand: left out of the program's help

    Usage usage() const;
};

// One command's options and positional arguments, their help and their usage errors.
class CommandLine {
public:
    // How "-word" reads: as --word, or as the short options -w -o -r -d.
    enum class Dash { WordIsLong, LettersAreShort };

    explicit CommandLine(Usage usage, const QString& description = {}, Dash dash = Dash::LettersAreShort);

    QCommandLineOption add(const QStringList& names, const QString& description, const QString& value = {});
    // Options in the order the help lists them.
    void add(const QList<QCommandLineOption>& options);
    // The positional arguments, described in their order.
    void describe(const QString& name, const QString& description);

    // Reads the arguments and says nothing: false when they are not what the options allow.
    bool read(const QStringList& arguments);
    // Reads the arguments. The exit status when the command ends here: its help was asked for (and
    // printed), or the arguments are wrong (and the usage error said); else nothing.
    std::optional<int> parse(const QStringList& arguments);
    // As parse, and the positional arguments must be the described ones, none of them empty; the last
    // optional of them may be left out.
    std::optional<int> parseDescribed(const QStringList& arguments, int optional = 0);

    int error(const QString& message) const { return UsageError(usage_, message); }

    QString value(const QCommandLineOption& option) const { return parser_.value(option); }
    bool isSet(const QCommandLineOption& option) const { return parser_.isSet(option); }
    QStringList positionalArguments() const { return parser_.positionalArguments(); }
    QString argument(qsizetype k) const { return parser_.positionalArguments().value(k); }

private:
    const Usage usage_;
    QCommandLineParser parser_;
    QStringList described_;
    const QCommandLineOption help_{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                   QStringLiteral("Show this help.")};
};

// A whole number from low to high, in decimal digits alone (no sign, no spaces). None when the text is
// not one.
std::optional<int> ParseWholeNumber(const QString& text, int low, int high);
// A duration in ms: whole seconds, or a whole number with s, m or h ("90", "120s", "30m", "2h"). None when
// the text is not one, or not above 0.
std::optional<qint64> ParseDuration(const QString& text);
