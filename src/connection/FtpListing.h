#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

struct FtpListingStore;

// One column of a listing (FtpListing): the texts shown (QString) or the bytes listed (QByteArray), one
// item per entry. It reads like a list of them, each item made when asked for.
template <typename T> class FtpListingColumn {
public:
    class const_iterator {
    public:
        const_iterator(const FtpListingColumn* column, qsizetype index)
            : column_(column)
            , index_(index)
        {
        }
        T operator*() const { return column_->at(index_); }
        const_iterator& operator++()
        {
            ++index_;
            return *this;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const FtpListingColumn* column_;
        qsizetype index_;
    };

    T at(qsizetype index) const;
    T operator[](qsizetype index) const { return at(index); }
    T constLast() const { return at(size() - 1); }
    qsizetype size() const;
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    qsizetype indexOf(const T& item) const;
    QList<T> toList() const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    friend bool operator==(const FtpListingColumn& column, const QList<T>& items)
    {
        return column.toList() == items;
    }
    friend bool operator==(const FtpListingColumn& one, const FtpListingColumn& other)
    {
        return one.toList() == other.toList();
    }

private:
    friend struct FtpListing;
    enum class Field { Name, Size, Date, Attribute, RawName };

    explicit FtpListingColumn(Field field)
        : field_(field)
    {
    }

    const FtpListingStore* store_ = nullptr;
    Field field_;
};

struct FtpListingItem;

// The parsed listing of the last LIST: five columns indexed together, one item per line that could be
// parsed, in the order of the lines. Name holds the names as shown; RawName, indexed the same, the
// bytes the device listed, which are what names the file in a command. A listing may hold a million
// entries: each is kept as the bytes of its four parts in one record, and its texts are made from
// them when read: a quarter of what four strings and a byte array of its own held.
// Copies share the records; a copy keeps what it had when the listing is cleared or grows.
struct FtpListing {
    FtpListingColumn<QString> Name{FtpListingColumn<QString>::Field::Name};
    FtpListingColumn<QString> Size{FtpListingColumn<QString>::Field::Size};
    FtpListingColumn<QString> Date{FtpListingColumn<QString>::Field::Date};
    FtpListingColumn<QString> Attribute{FtpListingColumn<QString>::Field::Attribute};
    FtpListingColumn<QByteArray> RawName{FtpListingColumn<QByteArray>::Field::RawName};

    FtpListing();
    FtpListing(const FtpListing& other);
    FtpListing& operator=(const FtpListing& other);
    ~FtpListing();

    int count() const { return int(Name.size()); }
    void append(const FtpListingItem& item);
    void clear();

private:
    void share(std::shared_ptr<FtpListingStore> store);

    std::shared_ptr<FtpListingStore> store_;
};

// The listing style the client chose from the SYST reply.
enum class FtpListingStyle { Unix, Dos };

FtpListingStyle ListingStyleForSystem(const QString& systReply);

// One parsed listing line: name (for a symbolic link without its target), size text, date text and
// attribute text (the line's first word for the Unix style; "d" marks a folder in both styles). The
// texts are for showing (DeviceText); rawName holds the name's bytes as the device listed them.
struct FtpListingItem {
    QString name;
    QString size;
    QString date;
    QString attribute;
    QByteArray rawName;
};

// Parses one listing line as the data connection delivered it; tries the given style first and then the other
// one, so a server that answers SYST with one system and lists in the other style is still understood. Lines
// such as "total 12" or empty lines give nothing.
std::optional<FtpListingItem> ParseRawListingLine(QByteArrayView line, FtpListingStyle style);
// The same for a line given as text, taken as its UTF-8 bytes.
std::optional<FtpListingItem> ParseListingLine(const QString& line, FtpListingStyle style);
