/*
 * Keeps one dBase table open: its header bytes, a cache of every record, at most one SortTag that
 * mirrors the production index beside it, and a view that chooses the shown rows and the current
 * one. A state field moves between Inactive, Browse and Edit or Append; edits go into m_buffer and
 * reach the file only on post, always disk first and cache second, so a failed write leaves memory
 * matching the file. Index changes only mark m_indexDirty, and close writes the index file when
 * that flag is set. Header writes refresh the record count and the index flag, and they put the
 * end-of-file mark back after the last record.
 */
#include "data/dbf/table.h"

#include "common/error.h"
#include "data/dbf/bytes.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace t7::dbf {

namespace {

// Only the file name goes into operator messages, not the whole path.
QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

Table::Table(Storage& storage) : m_storage(storage) {}

Table::~Table()
{
    // A destructor must not throw, so a close failure is swallowed here; an explicit close()
    // reports it.
    try {
        close();
    } catch (...) {
        // Closing on destruction is best effort; every posted row is on disk already.
    }
}

// completeBaseName drops only the last suffix, so "/d/people.v2.dbf" gives "/d/people.v2.mdx".
QString Table::indexPathOf(const QString& path)
{
    const QFileInfo info(path);
    const QString base = info.completeBaseName();
    return info.dir().filePath(base + QStringLiteral(".mdx"));
}

void Table::create(const QString& path, const std::vector<FieldSpec>& specs, quint8 languageId,
                   QDate today, Storage& storage)
{
    const QByteArray bytes = newTableBytes(specs, languageId, today);
    // A file that another program holds open is not replaced under its feet.
    if (storage.exists(path))
        ensureNotHeld(path, storage);
    // The old file keeps its place until the new one is whole on disk.
    QString error;
    if (!storage.commit(path, bytes, error))
        throw Error(QStringLiteral("Не удалось записать файл %1: %2").arg(path, error));
}

// Opening for writing and taking the lock is used purely as a probe; a file that cannot even be
// opened for writing also stops the create, and the handle is dropped on return.
void Table::ensureNotHeld(const QString& path, Storage& storage)
{
    QString error;
    auto held = storage.open(path, OpenMode::ReadWrite, error);
    if (!held)
        throw Error(QStringLiteral("Не удалось создать файл %1: %2").arg(path, error));
    if (!held->lock())
        throw Error(QStringLiteral("%1 уже открыт другой программой").arg(fileName(path)));
}

// Opens and locks the file unless it is read only, reads the fixed header and then the whole
// header of its declared length, builds the layout and checks each required field. It returns the
// file size for the caller to count records from.
qint64 Table::openHeader(const std::vector<FieldRequirement>& required, bool readOnly)
{
    if (isOpen())
        close();
    const QString name = fileName(m_path);
    QString error;
    m_readOnly = readOnly;
    m_file = m_storage.open(m_path, readOnly ? OpenMode::ReadOnly : OpenMode::ReadWrite, error);
    if (!m_file)
        throw Error(QStringLiteral("Не удалось открыть %1: %2").arg(name, error));
    try {
        if (!readOnly && !m_file->lock())
            throw Error(QStringLiteral("%1 уже открыт другой программой").arg(name));
        const qint64 size = m_file->size();
        const auto unreadable = [this, &name] {
            return Error(QStringLiteral("%1 не является таблицей dBase: %2")
                             .arg(name, m_file->errorString()));
        };
        QByteArray header(kHeaderSize, '\0');
        // A file shorter than kHeaderSize is not read; the zero-filled header and the size go to
        // declaredHeaderLength as they are.
        if (size >= kHeaderSize && !m_file->read(0, header.data(), kHeaderSize))
            throw unreadable();
        header.resize(declaredHeaderLength(header, size, name));
        // Reads again from offset 0 so that the field descriptors after the fixed part are read
        // too.
        if (!m_file->read(0, header.data(), header.size()))
            throw unreadable();
        m_records.reset(readLayout(header, name));
        m_header = header;
        for (const FieldRequirement& need : required) {
            const int index = fieldIndex(need.name);
            if (index < 0)
                throw Error(QStringLiteral("В %1 нет поля %2").arg(name, need.name));
            const Field& field = fields()[size_t(index)];
            if (!fieldMeets(field.type, field.width, field.decimals, need.type, need.maxWidth))
                throw Error(QStringLiteral("Поле %1 в %2 другого типа").arg(need.name, name));
        }
        return size;
    } catch (...) {
        // Any failure leaves the table closed, not half open.
        m_file.reset();
        resetState();
        throw;
    }
}

void Table::open(const QString& path, const std::vector<FieldRequirement>& required, bool readOnly)
{
    if (isOpen())
        close();
    m_path = path;
    reopen(required, readOnly);
}

void Table::reopen(const std::vector<FieldRequirement>& required, bool readOnly)
{
    const qint64 size = openHeader(required, readOnly);
    const QString name = fileName(m_path);
    try {
        const int headerLength = m_records.layout().headerLength;
        const int recordLength = m_records.recordLength();
        // Records are counted from the file length, not the header: with headerLength 97,
        // recordLength 20 and size 158, (158 - 97) / 20 = 3, and the one end-mark byte is lost in
        // the integer division.
        const qint64 count = (size - headerLength) / recordLength;
        QByteArray bytes(count * recordLength, Qt::Uninitialized);
        if (count > 0 && !m_file->read(headerLength, bytes.data(), bytes.size()))
            throw Error(
                QStringLiteral("Не удалось прочитать %1: %2").arg(name, m_file->errorString()));
        m_records.load(std::move(bytes), count);
        // Byte 28 of the header is the production-index flag and bytes 4 to 7 hold the record
        // count.
        m_indexFlag = m_header[28] != 0;
        const bool countWrong = get32(m_header.constData() + 4) != quint32(count);
        const bool hadFlag = m_indexFlag;
        m_tag.reset();
        loadIndex();
        m_state = State::Browse;
        // The header is corrected without a new date when its count disagrees with the file or
        // when loadIndex refused the index the flag promised.
        if (!readOnly && (countWrong || hadFlag != m_indexFlag))
            writeHeader(false);
    } catch (...) {
        m_file.reset();
        resetState();
        throw;
    }
    // resetState leaves m_selected alone, so a selection survives a reopen only when the loaded
    // tag has the same name, ignoring case.
    if (!m_tag || m_tag->name().compare(m_selected, Qt::CaseInsensitive) != 0)
        m_selected.clear();
    rebuildOrder(std::nullopt);
}

// Streams the file once, read only and without filling the cache: opened runs after the header
// checks, record runs once for each record that is not marked deleted, and the table is closed at
// the end whether or not an error occurs.
void Table::scan(const QString& path, const std::vector<FieldRequirement>& required,
                 const std::function<void()>& opened,
                 const std::function<void(const char* record)>& record)
{
    if (isOpen())
        close();
    m_path = path;
    const qint64 size = openHeader(required, true);
    const QString name = fileName(m_path);
    try {
        opened();
        const int headerLength = m_records.layout().headerLength;
        const int recordLength = m_records.recordLength();
        const qint64 count = (size - headerLength) / recordLength;
        // A block of whole records at a time, about a mebibyte.
        const qint64 perBlock = std::max<qint64>(1, (qint64(1) << 20) / recordLength);
        QByteArray block;
        for (qint64 first = 0; first < count; first += perBlock) {
            const qint64 records = std::min(perBlock, count - first);
            block.resize(records * recordLength);
            if (!m_file->read(headerLength + first * recordLength, block.data(), block.size()))
                throw Error(
                    QStringLiteral("Не удалось прочитать %1: %2").arg(name, m_file->errorString()));
            for (qint64 i = 0; i < records; ++i) {
                const char* data = block.constData() + i * recordLength;
                if (data[0] != kDeleted)
                    record(data);
            }
        }
    } catch (...) {
        m_file.reset();
        resetState();
        throw;
    }
    m_file.reset();
    resetState();
}

// m_path, m_selected and the filter are kept, so reopen and setFiltered can use them again.
void Table::resetState()
{
    m_state = State::Inactive;
    m_records.clear();
    m_header.clear();
    m_view.clear();
    m_tag.reset();
    m_indexFlag = false;
    m_indexDirty = false;
}

void Table::loadIndex()
{
    // No flag in the header means no index is looked for at all.
    if (!m_indexFlag)
        return;
    QString error;
    auto index = m_storage.open(indexPath(), OpenMode::ReadOnly, error);
    std::optional<MdxTag> found;
    if (index)
        found = readMdxTag(*index, QFileInfo(m_path).completeBaseName());
    if (found)
        m_tag = SortTag::fromIndex(*found, m_records);
    // A missing, damaged or foreign index is not trusted: file order.
    if (!m_tag)
        m_indexFlag = false;
}

// A read-only table just lets go of the file. Otherwise it writes the header with today's date,
// cuts anything after the end mark, syncs the file and writes the index if it changed. The first
// failure is kept so that the file is always released and the state reset before it is rethrown.
void Table::close()
{
    if (!isOpen())
        return;
    m_state = State::Browse; // an unposted edit is dropped
    if (m_readOnly) {
        m_file.reset();
        resetState();
        return;
    }
    std::exception_ptr failure;
    try {
        writeHeader(true);
        // One byte past the last record for the end mark: 97 + 3 * 20 + 1 = 158 with the numbers
        // used in reopen.
        const qint64 end = recordOffset(quint32(m_records.count())) + 1;
        if (m_file->size() > end && !m_file->resize(end))
            fail(m_file->errorString());
        if (!m_file->sync())
            fail(m_file->errorString());
        if (m_indexDirty && m_tag)
            writeIndex();
    } catch (...) {
        failure = std::current_exception();
    }
    m_file.reset();
    resetState();
    if (failure)
        std::rethrow_exception(failure);
}

void Table::fail(const QString& what) const
{
    throw Error(QStringLiteral("Ошибка записи в %1: %2").arg(fileName(m_path), what));
}

void Table::writeAt(qint64 offset, const char* data, qint64 length)
{
    // Checked before any write reaches the file, so a read-only table throws rather than writing.
    if (m_readOnly)
        fail(QStringLiteral("файл открыт только для чтения"));
    if (!m_file->write(offset, data, length))
        fail(m_file->errorString());
}

// Only the first kHeaderSize bytes are rewritten; the field descriptors after them never change
// while the table is open.
void Table::writeHeader(bool withDate)
{
    char* data = m_header.data();
    if (withDate)
        putDate(data + 1, today());
    put32(data + 4, quint32(m_records.count()));
    data[28] = m_indexFlag ? 1 : 0;
    // The end mark first: it may need new room on the disk, the header never does.
    const char end = kEndOfFile;
    writeAt(recordOffset(quint32(m_records.count())), &end, 1);
    writeAt(0, data, kHeaderSize);
}

qint64 Table::recordOffset(quint32 record) const
{
    // Widened to qint64 before multiplying, so a large record number does not overflow int.
    return m_records.layout().headerLength + qint64(record) * m_records.recordLength();
}

int Table::requireField(QStringView name) const
{
    const int index = fieldIndex(name);
    if (index < 0)
        throw Error(QStringLiteral("Поле '%1' не найдено").arg(name));
    return index;
}

void Table::requireBrowse() const
{
    if (!isOpen())
        throw Error(QStringLiteral("Таблица не открыта"));
    if (m_state != State::Browse)
        throw Error(QStringLiteral("Таблица в режиме правки"));
}

void Table::requireWritable() const
{
    // Besides Browse, this also needs a file opened for writing.
    requireBrowse();
    if (m_readOnly)
        fail(QStringLiteral("файл открыт только для чтения"));
}

void Table::requireEditing() const
{
    if (m_state != State::Edit && m_state != State::Append)
        throw Error(QStringLiteral("Таблица не в режиме правки"));
}

void Table::requireRow() const
{
    if (m_view.empty())
        throw Error(QStringLiteral("Таблица пуста"));
}

// Moving.

void Table::first()
{
    m_view.first();
}

void Table::last()
{
    m_view.last();
}

void Table::next()
{
    m_view.next();
}

void Table::prior()
{
    m_view.prior();
}

quint32 Table::recNo() const
{
    const std::optional<quint32> record = m_view.current();
    // Record numbers are 1-based; 0 means there is no current row.
    return record ? *record + 1 : 0;
}

void Table::goToPosition(qint64 position)
{
    m_view.goToPosition(position);
}

bool Table::goToRecord(quint32 recNo)
{
    // Turns the 1-based record number into the 0-based one that the view uses.
    return m_view.goToRecord(recNo - 1);
}

void Table::refresh()
{
    requireBrowse();
    rebuildHere();
}

void Table::setFilter(const QString& expression)
{
    m_filter = expression;
    // The expression is only stored unless filtering is already on, in which case it is parsed and
    // applied at once.
    if (m_filtered)
        setFiltered(true);
}

// Parses "FIELD = value" at the first '='. For an N field the value must be a whole number, so
// "AGE = 30" matches 30 and "AGE = 3.5" matches nothing; text that the code page cannot encode
// also matches nothing. A filter with no '=' or an unknown field throws before m_filtered changes.
void Table::setFiltered(bool on)
{
    std::optional<RowCondition> read;
    if (on) {
        const qsizetype equals = m_filter.indexOf(QLatin1Char('='));
        if (equals < 0)
            fail(QStringLiteral("фильтр \"%1\" не понят").arg(m_filter));
        RowCondition condition;
        condition.field = requireField(QStringView(m_filter).left(equals).trimmed());
        const QString value = m_filter.mid(equals + 1).trimmed();
        const Field& field = fields()[size_t(condition.field)];
        if (field.type == 'N') {
            bool whole = false;
            condition.number = value.toInt(&whole);
            condition.matchesNothing = !whole;
        } else {
            condition.matchesNothing = !m_records.codePage().encode(value, condition.text);
        }
        read = condition;
    }
    m_filtered = on;
    m_view.setCondition(read);
    if (isOpen())
        rebuildHere();
}

void Table::rebuildOrder(std::optional<quint32> stayOn)
{
    // The tag's order is used only while a tag is selected; otherwise rows are shown in file
    // order.
    const bool sorted = m_tag && !m_selected.isEmpty();
    m_view.rebuild(m_records, sorted ? &m_tag->entries() : nullptr, stayOn);
}

void Table::rebuildHere()
{
    rebuildOrder(m_view.current());
}

// Values.

const char* Table::currentData() const
{
    // While editing, reads see the unposted buffer, not the stored record.
    if (m_state == State::Edit || m_state == State::Append)
        return m_buffer.constData();
    requireRow();
    return m_records.data(*m_view.current());
}

QString Table::text(QStringView name) const
{
    return m_records.text(currentData(), requireField(name));
}

std::optional<int> Table::integer(QStringView name) const
{
    const Field& f = fields()[size_t(requireField(name))];
    return Records::parseInteger(currentData() + f.offset, f.width);
}

bool Table::isNull(QStringView name) const
{
    const Field& f = fields()[size_t(requireField(name))];
    // A field that is all blanks counts as null.
    return trimmedLength(currentData() + f.offset, size_t(f.width)) == 0;
}

// Changes.

void Table::append()
{
    requireWritable();
    // A new record starts as all spaces; post sets its deletion byte to live.
    m_buffer = QByteArray(m_records.recordLength(), ' ');
    m_state = State::Append;
}

void Table::edit()
{
    requireWritable();
    requireRow();
    editRecord(*m_view.current());
}

void Table::editRecord(quint32 record)
{
    requireWritable();
    if (record >= quint32(m_records.count()) || deletedAt(record))
        throw Error(QStringLiteral("Запись %1 не найдена").arg(record + 1));
    m_editRecord = record;
    // The buffer is a copy, so cancel only has to change the state.
    m_buffer = QByteArray(m_records.data(record), m_records.recordLength());
    m_state = State::Edit;
}

void Table::setText(QStringView name, const QString& value)
{
    requireEditing();
    const int index = requireField(name);
    const Field& f = fields()[size_t(index)];
    if (f.type == 'N') {
        const QString trimmed = value.trimmed();
        // A blank number is stored as a null, that is, all spaces.
        if (trimmed.isEmpty()) {
            setNull(name);
            return;
        }
        bool ok = false;
        const int number = trimmed.toInt(&ok);
        if (!ok)
            throw Error(QStringLiteral("'%1' не является целым числом").arg(value));
        setInteger(name, number);
        return;
    }
    QByteArray bytes;
    if (!m_records.codePage().encode(value, bytes))
        throw Error(QStringLiteral("Текст '%1' нельзя записать в кодовой странице %2")
                        .arg(value)
                        .arg(m_records.codePage().number()));
    // A value that is longer than the field in encoded bytes is cut to the width; a shorter one is
    // padded with spaces on the right.
    bytes = bytes.left(f.width);
    char* out = m_buffer.data() + f.offset;
    std::memset(out, ' ', size_t(f.width));
    std::memcpy(out, bytes.constData(), size_t(bytes.size()));
}

void Table::setInteger(QStringView name, int value)
{
    requireEditing();
    const Field& f = fields()[size_t(requireField(name))];
    // Range is checked before width: 42 in a width-5 field becomes "   42", right-aligned, while
    // -32768 needs 6 digits and so fits only a field of 6 or more.
    if (value < -32768 || value > 32767)
        throw Error(QStringLiteral("Число %1 вне диапазона -32768..32767").arg(value));
    const QByteArray digits = QByteArray::number(value);
    if (f.type != 'N' || digits.size() > f.width)
        throw Error(QStringLiteral("Число %1 не помещается в поле %2").arg(value).arg(f.name));
    char* out = m_buffer.data() + f.offset;
    std::memset(out, ' ', size_t(f.width));
    std::memcpy(out + f.width - digits.size(), digits.constData(), size_t(digits.size()));
}

void Table::setNull(QStringView name)
{
    requireEditing();
    const Field& f = fields()[size_t(requireField(name))];
    std::memset(m_buffer.data() + f.offset, ' ', size_t(f.width));
}

void Table::cancel()
{
    if (m_state == State::Edit || m_state == State::Append)
        m_state = State::Browse;
}

// An append writes the record and end mark first, then takes the record into the cache, tag and
// view, and only then rewrites the header. An edit writes the record in place, and it moves the
// record in the tag only when the key bytes changed; inside a batch that move is left to endBatch.
void Table::post()
{
    requireEditing();
    m_buffer[0] = kLive;
    if (m_state == State::Append) {
        const auto record = quint32(m_records.count());
        // The record reaches the file before the header counts it.
        appendRecord(record);
        // From here the row is stored, header or not: an open counts rows by the file's
        // length, so the cache takes it before the header write that may still fail.
        m_records.append(m_buffer);
        m_state = State::Browse;
        if (m_tag) {
            m_tag->place(m_records, record);
            m_indexDirty = true;
        }
        if (m_tag && !m_selected.isEmpty())
            rebuildOrder(record);
        else
            m_view.appendShown(record);
        writeHeader(true);
        return;
    }
    const quint32 record = m_editRecord;
    writeAt(recordOffset(record), m_buffer.constData(), m_records.recordLength());
    bool keyChanged = false;
    if (m_tag) {
        const Field& key = fields()[size_t(m_tag->field())];
        // Compared before the cache is overwritten, because rawOf reads the cached old record.
        keyChanged = rawOf(record, m_tag->field()) !=
                     QByteArrayView(m_buffer.constData() + key.offset, key.width);
    }
    if (keyChanged && !m_batch) {
        // Unplaced while the cache still holds the old key; it is placed again only after the
        // cache has the new one.
        m_tag->unplace(record);
        m_indexDirty = true;
    }
    std::memcpy(m_records.mutableData(record), m_buffer.constData(),
                size_t(m_records.recordLength()));
    m_state = State::Browse;
    if (keyChanged && m_batch) {
        m_batchMoved = true;
    } else if (keyChanged) {
        m_tag->place(m_records, record);
        m_indexDirty = true;
        if (!m_selected.isEmpty())
            rebuildOrder(record);
    }
}

// Inside a batch, posts that change a key do not reorder the tag one by one; endBatch sorts it
// once if any did.
void Table::beginBatch()
{
    m_batch = true;
    m_batchMoved = false;
}

void Table::endBatch()
{
    m_batch = false;
    if (!m_batchMoved || !m_tag)
        return;
    m_batchMoved = false;
    m_tag->sort(m_records);
    m_indexDirty = true;
    if (!m_selected.isEmpty())
        rebuildHere();
}

// Writes the record together with a new end mark at the slot after the last record.
void Table::appendRecord(quint32 record)
{
    if (m_readOnly)
        fail(QStringLiteral("файл открыт только для чтения"));
    const qint64 at = recordOffset(record);
    const qint64 before = m_file->size();
    QByteArray bytes = m_buffer;
    bytes.append(kEndOfFile);
    if (m_file->write(at, bytes.constData(), bytes.size()))
        return;
    // A disk that took part of the record: cut it off again and put the end mark back, so
    // the file ends where the header says. Both only give back room the file had.
    const QString why = m_file->errorString();
    // With before = at + 1 (the old end mark) the file is cut back to that length and the mark is
    // written again at at; when before < at nothing is cut or written.
    if (before >= at && m_file->resize(std::max(before, at)) && before > at)
        m_file->write(at, &kEndOfFile, 1);
    fail(why);
}

void Table::deleteRecord()
{
    requireWritable();
    requireRow();
    const quint32 record = *m_view.current();
    const char flag = kDeleted;
    writeAt(recordOffset(record), &flag, 1);
    m_records.mutableData(record)[0] = kDeleted;
    // Disk first, then cache, then view, so a refused write changes nothing in memory.
    m_view.removeCurrent();
    m_indexDirty = m_tag.has_value();
}

void Table::deleteRecords(const std::vector<quint32>& records)
{
    requireWritable();
    // Every chosen row goes, or none: when the disk refuses a mark, the marks written before
    // it are taken back.
    const char flag = kDeleted;
    std::vector<quint32> marked;
    std::exception_ptr failure;
    try {
        for (quint32 record : records) {
            // Records out of range or already deleted are skipped without error.
            if (record >= quint32(m_records.count()) || deletedAt(record))
                continue;
            writeAt(recordOffset(record), &flag, 1);
            m_records.mutableData(record)[0] = kDeleted;
            marked.push_back(record);
        }
    } catch (...) {
        failure = std::current_exception();
        const char live = kLive;
        // Restored newest first.
        for (auto record = marked.rbegin(); record != marked.rend(); ++record) {
            try {
                writeAt(recordOffset(*record), &live, 1);
            } catch (const Error&) {
                break; // what stays marked on disk stays marked in memory
            }
            m_records.mutableData(*record)[0] = kLive;
        }
    }
    m_indexDirty = m_tag.has_value();
    rebuildOrder(std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
}

// Writes the header followed by every live record in file order and a final end mark, flushing
// whenever the block reaches a mebibyte; `at` advances only by what was written.
bool Table::writePacked(File& file, const QByteArray& header, QString& error)
{
    // The live records go out a block of about a mebibyte at a time, in file order.
    constexpr qint64 kBlock = qint64(1) << 20;
    const int length = m_records.recordLength();
    QByteArray block;
    block.reserve(kBlock + length + 1);
    block = header;
    qint64 at = 0;
    auto flush = [&] {
        if (!file.write(at, block.constData(), block.size()))
            return false;
        at += block.size();
        block.resize(0);
        return true;
    };
    for (quint32 record = 0; record < quint32(m_records.count()); ++record) {
        if (deletedAt(record))
            continue;
        block.append(m_records.data(record), length);
        if (block.size() >= kBlock && !flush()) {
            error = file.errorString();
            return false;
        }
    }
    block.append(kEndOfFile);
    if (!flush()) {
        error = file.errorString();
        return false;
    }
    return true;
}

// Builds the new header with today's date and the count of live records.
void Table::pack()
{
    requireWritable();
    const qint64 kept = m_records.liveCount();
    QByteArray header = m_header;
    putDate(header.data() + 1, today());
    put32(header.data() + 4, quint32(kept));
    header[28] = m_indexFlag ? 1 : 0;

    // The new file is written beside the old one and takes its place in one step, so a
    // failure leaves the old file as it was.
    QString error;
    std::unique_ptr<NewFile> packed = m_storage.createBeside(m_path, error);
    if (!packed)
        fail(error);
    if (!writePacked(packed->file(), header, error)) {
        packed.reset();
        fail(error);
    }
    // The table's own handle is dropped before the commit, and the path is opened and locked again
    // whether or not the commit succeeded, so the table stays on whichever file now sits there; if
    // reopening fails, the table is closed.
    m_file.reset();
    const bool replaced = packed->commit(error);
    packed.reset();
    QString reopenError;
    m_file = m_storage.open(m_path, OpenMode::ReadWrite, reopenError);
    if (m_file && !m_file->lock())
        reopenError = m_file->errorString();
    if (!m_file || !reopenError.isEmpty()) {
        m_file.reset();
        resetState();
        throw Error(
            QStringLiteral("Не удалось снова открыть %1: %2").arg(fileName(m_path), reopenError));
    }
    // A failed commit throws only after the reopen, with the cache untouched, which matches the
    // old file left in place.
    if (!replaced)
        fail(error);

    // The live records close up in memory as they did in the file.
    m_records.compact();
    m_header = header;
    if (m_tag)
        m_tag->sort(m_records);
    m_indexDirty = m_tag.has_value();
    rebuildOrder(std::nullopt);
}

// Bytes as they are.

qint64 Table::fileSize()
{
    requireBrowse();
    return m_file->size();
}

QByteArray Table::readFile(qint64 offset, qint64 length)
{
    requireBrowse();
    QByteArray bytes(length, Qt::Uninitialized);
    if (length > 0 && !m_file->read(offset, bytes.data(), length))
        throw Error(QStringLiteral("Не удалось прочитать %1: %2")
                        .arg(fileName(m_path), m_file->errorString()));
    return bytes;
}

void Table::putRecord(quint32 record, QByteArrayView bytes)
{
    // editRecord already refuses a record that is out of range or deleted.
    editRecord(record);
    if (bytes.size() != m_buffer.size())
        throw Error(QStringLiteral("Запись %1 другой длины").arg(record + 1));
    std::memcpy(m_buffer.data(), bytes.data(), size_t(bytes.size()));
    // post sets the first byte to live whatever the given bytes held.
    post();
}

void Table::sync()
{
    requireBrowse();
    if (!m_readOnly && !m_file->sync())
        fail(m_file->errorString());
}

void Table::abandon()
{
    // Lets go without writing a header, trimming or syncing.
    m_file.reset();
    resetState();
}

// The index.

std::optional<MdxTag> Table::tag() const
{
    if (!m_tag)
        return std::nullopt;
    return m_tag->info(m_records);
}

void Table::writeIndex()
{
    const QByteArray bytes =
        m_tag->indexFile(m_records, QFileInfo(m_path).completeBaseName(), today());
    QString error;
    // m_indexDirty stays set when the commit fails, so a later close tries again.
    if (!m_storage.commit(indexPath(), bytes, error))
        fail(error);
    m_indexDirty = false;
}

// Returns true only when it rewrote the index file, which it does when the file is missing,
// unreadable or in another order than the tag.
bool Table::repairIndex()
{
    if (!m_tag || m_readOnly || m_state != State::Browse)
        return false;
    QString error;
    auto index = m_storage.open(indexPath(), OpenMode::ReadOnly, error);
    if (index) {
        const std::optional<std::vector<quint32>> order = readMdxOrder(*index);
        if (order && *order == m_tag->entries())
            return false;
    }
    index.reset();
    writeIndex();
    return true;
}

void Table::addTag(const QString& name, const QString& field, bool descending)
{
    requireBrowse(); // a read-only table sorts in memory and writes nothing
    // Only one tag exists; a tag with the same name, ignoring case, is replaced.
    if (m_tag && m_tag->name().compare(name, Qt::CaseInsensitive) != 0)
        throw Error(QStringLiteral("Индекс уже содержит тег %1").arg(m_tag->name()));
    SortTag tag(name, requireField(field), descending);
    tag.sort(m_records);
    // The view is rebuilt only if the old tag was selected; adding a tag does not select it.
    const bool selected = m_tag && !m_selected.isEmpty();
    m_tag = std::move(tag);
    if (!m_readOnly) {
        // The index file is written before the flag and header, so the header never points to an
        // index that was not written.
        writeIndex();
        m_indexFlag = true;
        writeHeader(true);
    }
    if (selected)
        rebuildOrder(std::nullopt);
}

void Table::selectTag(const QString& name)
{
    requireBrowse();
    // An empty name goes back to file order.
    if (name.isEmpty()) {
        m_selected.clear();
    } else {
        if (!m_tag || m_tag->name().compare(name, Qt::CaseInsensitive) != 0)
            throw Error(QStringLiteral("Тег %1 не найден").arg(name));
        m_selected = m_tag->name();
    }
    rebuildHere();
}

void Table::dropTag(const QString& name)
{
    requireWritable();
    if (!m_tag || m_tag->name().compare(name, Qt::CaseInsensitive) != 0)
        throw Error(QStringLiteral("Тег %1 не найден").arg(name));
    const bool wasSelected = !m_selected.isEmpty();
    m_tag.reset();
    m_selected.clear();
    m_indexDirty = false;
    // The result of the remove is not checked; the cleared flag is what stops a later open from
    // reading the index.
    m_storage.remove(indexPath());
    m_indexFlag = false;
    writeHeader(true);
    if (wasSelected)
        rebuildOrder(std::nullopt);
}

void Table::releaseTag(const QString&)
{
    // Releasing closes an index kept in a file of its own. The one tag here lives in the
    // production index, which belongs to the table and closes with it, so there is nothing
    // to release.
}

void Table::rebuildTags()
{
    requireWritable();
    if (!m_tag)
        return;
    // Sorts from scratch and writes the index at once, instead of leaving it dirty until close.
    m_tag->sort(m_records);
    writeIndex();
    if (!m_selected.isEmpty())
        rebuildOrder(std::nullopt);
}

} // namespace t7::dbf
