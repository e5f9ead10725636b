#pragma once

#include "data/dbf/codepage.h"
#include "data/dbf/header.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QString>

#include <optional>
#include <vector>

namespace t7::dbf {

// A field as a new file declares it.
struct FieldSpec
{
    QString name;
    char type = 'C'; // 'C' text, 'N' number
    int width = 1;
};

// A field the file must have to open; for 'N' the number of digits at most.
struct FieldRequirement
{
    QString name;
    char type = 'C';
    int maxWidth = 255;
};

struct Field
{
    QString name;
    char type = 'C';
    int width = 0;
    int decimals = 0;
    int offset = 0; // within the record, after the deletion flag
};

// The shape of a table as its header declares it.
struct Layout
{
    std::vector<Field> fields;
    int headerLength = 0;
    int recordLength = 0;
    quint8 languageId = kLanguageIdWindows1251;
};

// The bytes of a new, empty table file with these fields.
QByteArray newTableBytes(const std::vector<FieldSpec>& fields, quint8 languageId, QDate today);
// The header length the first kHeaderSize bytes declare; throws t7::Error, naming the file
// `name`, when they are no dBase header of a file of `fileSize` bytes.
int declaredHeaderLength(QByteArrayView first, qint64 fileSize, const QString& name);
// The layout of the whole header; throws t7::Error as above when it does not hold together.
Layout readLayout(QByteArrayView header, const QString& name);

// The fields and the records of an open table, in memory as they are in the file: each
// record its deletion flag, then its fields' bytes.
class Records
{
public:
    void reset(Layout layout);
    void clear();

    const std::vector<Field>& fields() const { return m_layout.fields; }
    const Layout& layout() const { return m_layout; }
    int recordLength() const { return m_layout.recordLength; }
    qint64 count() const { return m_count; }
    // Field index by name (the file's capitals match first, then any case); -1 when none.
    int fieldIndex(QStringView name) const;

    // Takes `count` records read from the file.
    void load(QByteArray bytes, qint64 count);
    void append(QByteArrayView record);
    const char* data(quint32 record) const
    {
        return m_bytes.constData() + qint64(record) * m_layout.recordLength;
    }
    char* mutableData(quint32 record)
    {
        return m_bytes.data() + qint64(record) * m_layout.recordLength;
    }
    bool deleted(quint32 record) const { return data(record)[0] == kDeleted; }
    qint64 liveCount() const;
    // Closes up the live records over the deleted ones, as a pack does in the file.
    void compact();

    QByteArrayView raw(quint32 record, int field) const
    {
        const Field& f = m_layout.fields[size_t(field)];
        return QByteArrayView(data(record) + f.offset, f.width);
    }
    std::optional<int> integer(quint32 record, int field) const
    {
        const Field& f = m_layout.fields[size_t(field)];
        return parseInteger(data(record) + f.offset, f.width);
    }
    // A field's bytes in a record as its text is read: without the blanks around a number
    // and the trailing blanks of a text. Here, as listings call it for every cell.
    QByteArrayView cellBytes(const char* record, int field) const
    {
        const Field& f = m_layout.fields[size_t(field)];
        const Cell cell = cellOf(record, f.type, f.offset, f.width);
        return QByteArrayView(cell.data, qsizetype(cell.size));
    }
    QString text(const char* record, int field) const;
    // Stored text bytes in the file's code page, without trailing blanks.
    QString decode(QByteArrayView bytes) const;
    const CodePage& codePage() const { return *m_codePage; }

    // A whole number written in `width` bytes with blanks around it; nothing when there is
    // none.
    static std::optional<int> parseInteger(const char* data, int width);

private:
    Layout m_layout;
    const CodePage* m_codePage = &codePageForLanguageId(kLanguageIdWindows1251);
    QByteArray m_bytes;
    qint64 m_count = 0;
};

} // namespace t7::dbf
