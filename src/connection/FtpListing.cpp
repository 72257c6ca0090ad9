#include "connection/FtpListing.h"

#include "base/ChunkedBytes.h"
#include "base/DeviceText.h"

#include <QList>
#include <QRegularExpression>

#include <array>
#include <type_traits>
#include <vector>

namespace {

// The line is parsed with one character per byte, so that the name can be cut from it as the device
// sent it. Only ASCII white space separates words: a byte such as 0xA0 (a no-break space in Latin-1,
// a continuation byte in UTF-8) belongs to its word.
bool isBlank(QChar c)
{
    return c.unicode() < 0x80 && c.isSpace();
}

// One blank-separated word of a listing line, by position, so that the name can be cut from the line
// with its own blanks intact.
struct Word {
    qsizetype begin;
    qsizetype end;
};

QList<Word> splitWords(QStringView line)
{
    QList<Word> words;
    qsizetype pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && isBlank(line[pos]))
            ++pos;
        const qsizetype begin = pos;
        while (pos < line.size() && !isBlank(line[pos]))
            ++pos;
        if (pos > begin)
            words.append({begin, pos});
    }
    return words;
}

QString wordText(QStringView line, const Word& word)
{
    return line.mid(word.begin, word.end - word.begin).toString();
}

bool matches(const QRegularExpression& pattern, const QString& text)
{
    return pattern.match(text).hasMatch();
}

// "drwxr-xr-x", "-rw-r--r--", "lrwxrwxrwx", optionally with the ACL or security-context mark of ls.
bool isUnixAttribute(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[-dlcbps][-rwxsStTlL]{9}[+.@]?$"));
    return matches(pattern, text);
}

bool isMonth(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec)$"),
        QRegularExpression::CaseInsensitiveOption);
    return matches(pattern, text);
}

bool isDay(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,2}$"));
    return matches(pattern, text);
}

// ls shows the time for recent files and the year for older ones.
bool isTimeOrYear(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,2}:\\d{2}|\\d{4})$"));
    return matches(pattern, text);
}

// The owner and group columns vary between servers (names, numbers, one of them missing), so the
// line is anchored on its date: month, day, time or year. The size is the word before it, the name
// everything after the single blank that follows it.
std::optional<FtpListingItem> parseUnixLine(QStringView line)
{
    const QList<Word> words = splitWords(line);
    if (words.size() < 5 || !isUnixAttribute(wordText(line, words[0])))
        return std::nullopt;
    for (qsizetype i = 2; i + 3 < words.size(); ++i) {
        const QString month = wordText(line, words[i]);
        const QString day = wordText(line, words[i + 1]);
        const QString timeOrYear = wordText(line, words[i + 2]);
        if (!isMonth(month) || !isDay(day) || !isTimeOrYear(timeOrYear))
            continue;
        FtpListingItem item;
        item.attribute = wordText(line, words[0]);
        item.size = wordText(line, words[i - 1]);
        item.date = month + QLatin1Char(' ') + day + QLatin1Char(' ') + timeOrYear;
        item.name = line.mid(words[i + 2].end + 1).toString();
        if (item.attribute.startsWith(QLatin1Char('l'))) {
            const qsizetype arrow = item.name.indexOf(QLatin1String(" -> "));
            if (arrow > 0)
                item.name.truncate(arrow);
        }
        return item;
    }
    return std::nullopt;
}

// "01-01-24  12:00PM       <DIR>          logs" or "01-01-24  12:00PM             1234 a.dat", as IIS
// and DOS-based servers list; the name follows the size or <DIR> after any number of blanks.
std::optional<FtpListingItem> parseDosLine(QStringView line)
{
    static const QRegularExpression datePattern(QStringLiteral("^\\d{1,2}-\\d{1,2}-\\d{2,4}$"));
    static const QRegularExpression timePattern(QStringLiteral("^\\d{1,2}:\\d{2}([AaPp][Mm])?$"));
    // A size below zero is taken in, so that the commands can refuse it instead of missing the file.
    static const QRegularExpression sizePattern(QStringLiteral("^-?\\d+$"));
    const QList<Word> words = splitWords(line);
    if (words.size() < 4)
        return std::nullopt;
    const QString date = wordText(line, words[0]);
    const QString time = wordText(line, words[1]);
    const QString size = wordText(line, words[2]);
    const bool folder = size == QLatin1String("<DIR>");
    if (!matches(datePattern, date) || !matches(timePattern, time) ||
        (!folder && !matches(sizePattern, size)))
        return std::nullopt;
    FtpListingItem item;
    item.attribute = folder ? QStringLiteral("d") : QStringLiteral("-");
    item.size = size;
    item.date = date + QLatin1Char(' ') + time;
    item.name = line.mid(words[3].begin).toString();
    return item;
}

std::optional<FtpListingItem> parseLine(QStringView line, FtpListingStyle style)
{
    return style == FtpListingStyle::Dos ? parseDosLine(line) : parseUnixLine(line);
}

// The texts of an item parsed with one character per byte, turned into what is shown.
FtpListingItem shownItem(const FtpListingItem& bytes)
{
    FtpListingItem item;
    item.rawName = bytes.name.toLatin1();
    item.name = DeviceText(item.rawName);
    item.size = DeviceText(bytes.size.toLatin1());
    item.date = DeviceText(bytes.date.toLatin1());
    item.attribute = DeviceText(bytes.attribute.toLatin1());
    return item;
}

} // namespace

// Each entry's record holds its raw name and the UTF-8 of its size, date and attribute texts, in this
// order.
struct FtpListingStore {
    struct Entry {
        ChunkedBytes::Place place;
        std::array<quint32, 4> sizes;
    };

    QByteArrayView part(qsizetype index, std::size_t which) const
    {
        const Entry& entry = entries[std::size_t(index)];
        quint32 offset = entry.place.offset;
        for (std::size_t k = 0; k < which; ++k)
            offset += entry.sizes[k];
        return bytes.bytes({entry.place.chunk, offset}, entry.sizes[which]);
    }

    ChunkedBytes bytes;
    std::vector<Entry> entries;
};

template <typename T> T FtpListingColumn<T>::at(qsizetype index) const
{
    Q_ASSERT(index >= 0 && index < size());
    if constexpr (std::is_same_v<T, QByteArray>)
        return store_->part(index, 0).toByteArray();
    else if (field_ == Field::Name)
        return DeviceText(store_->part(index, 0));
    else
        return QString::fromUtf8(store_->part(index, std::size_t(field_)));
}

template <typename T> qsizetype FtpListingColumn<T>::size() const
{
    return qsizetype(store_->entries.size());
}

template <typename T> qsizetype FtpListingColumn<T>::indexOf(const T& item) const
{
    for (qsizetype k = 0; k < size(); ++k)
        if (at(k) == item)
            return k;
    return -1;
}

template <typename T> QList<T> FtpListingColumn<T>::toList() const
{
    QList<T> items;
    items.reserve(size());
    for (qsizetype k = 0; k < size(); ++k)
        items.append(at(k));
    return items;
}

template class FtpListingColumn<QString>;
template class FtpListingColumn<QByteArray>;

FtpListing::FtpListing()
{
    share(std::make_shared<FtpListingStore>());
}

FtpListing::FtpListing(const FtpListing& other)
{
    share(other.store_);
}

FtpListing& FtpListing::operator=(const FtpListing& other)
{
    if (this != &other)
        share(other.store_);
    return *this;
}

FtpListing::~FtpListing() = default;

void FtpListing::share(std::shared_ptr<FtpListingStore> store)
{
    store_ = std::move(store);
    for (auto* column : {&Name, &Size, &Date, &Attribute})
        column->store_ = store_.get();
    RawName.store_ = store_.get();
}

void FtpListing::append(const FtpListingItem& item)
{
    if (store_.use_count() > 1)
        share(std::make_shared<FtpListingStore>(*store_));
    const std::array<QByteArray, 4> parts{item.rawName, item.size.toUtf8(), item.date.toUtf8(),
                                          item.attribute.toUtf8()};
    FtpListingStore::Entry entry{};
    QByteArray record;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        record += parts[k];
        entry.sizes[k] = quint32(parts[k].size());
    }
    entry.place = store_->bytes.append(record);
    store_->entries.push_back(entry);
}

void FtpListing::clear()
{
    share(std::make_shared<FtpListingStore>());
}

FtpListingStyle ListingStyleForSystem(const QString& systReply)
{
    const bool dos = systReply.contains(QLatin1String("Windows"), Qt::CaseInsensitive) ||
                     systReply.contains(QLatin1String("DOS"), Qt::CaseInsensitive);
    return dos ? FtpListingStyle::Dos : FtpListingStyle::Unix;
}

std::optional<FtpListingItem> ParseRawListingLine(QByteArrayView line, FtpListingStyle style)
{
    const QString bytes = QString::fromLatin1(line);
    QStringView text(bytes);
    while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    const FtpListingStyle other =
        style == FtpListingStyle::Dos ? FtpListingStyle::Unix : FtpListingStyle::Dos;
    std::optional<FtpListingItem> item = parseLine(text, style);
    if (!item)
        item = parseLine(text, other);
    if (!item)
        return std::nullopt;
    return shownItem(*item);
}

std::optional<FtpListingItem> ParseListingLine(const QString& line, FtpListingStyle style)
{
    return ParseRawListingLine(line.toUtf8(), style);
}
