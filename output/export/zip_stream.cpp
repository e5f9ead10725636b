/*
 * Writes a ZIP archive directly into a DiskFile at increasing offsets, with m_written the next
 * offset. begin() writes a local header with zeroed checksum and sizes and starts a raw deflate
 * stream. add() updates the CRC-32 and size and compresses. end() finishes the stream and writes
 * the checksum and sizes back into the header. close() appends the central directory and end
 * record. Only one entry is open at a time, and sizes or offsets over 4 GB throw, as every field
 * is 32 bits.
 */
#include "output/export/zip_stream.h"

#include "common/disk_file.h"
#include "common/error.h"
#include "output/export/output_file.h"

namespace t7::report {

namespace {

// A little-endian number of 2 or 4 bytes, as ZIP headers have them.
void put(QByteArray& out, quint32 value, int bytes)
{
    // Lowest byte first: 0x1234 in 2 bytes gives 34 12.
    for (int i = 0; i < bytes; ++i)
        out.append(char(value >> (8 * i)));
}

void zeros(QByteArray& out, int bytes)
{
    out.append(bytes, '\0');
}

} // namespace

// Deflate output goes through this one buffer of kBlock bytes, allocated once.
ZipStream::ZipStream(DiskFile& file, QString path) : m_file(file), m_path(std::move(path))
{
    m_out.resize(kBlock);
}

ZipStream::~ZipStream()
{
    // Frees the zlib state of an entry left open, as when an exception cut the export short.
    if (m_open)
        deflateEnd(&m_stream);
}

void ZipStream::begin(const char* name)
{
    Entry entry;
    entry.name = name;
    // The header's offset, kept for the central directory and for patching in end().
    entry.offset = m_written;
    QByteArray header;
    put(header, 0x04034b50, 4);
    put(header, 20, 2);   // version needed: deflate
    put(header, 0, 2);    // flags
    put(header, 8, 2);    // deflated
    put(header, 0, 2);    // 00:00
    put(header, 0x21, 2); // 1 January 1980
    zeros(header, 12);    // checksum and sizes, put in when the entry ends
    put(header, quint32(entry.name.size()), 2);
    put(header, 0, 2);
    header += entry.name;
    write(header.constData(), header.size());
    m_entries.push_back(entry);
    // Raw deflate (negative window bits): ZIP stores the data without a zlib header.
    m_stream = z_stream{};
    // The lightest compression: a sheet is tens of megabytes of repetitive markup, which
    // it still takes to about a seventh, at several times the speed of the default.
    if (deflateInit2(&m_stream, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        fail(QStringLiteral("недостаточно памяти"));
    m_open = true;
    m_crc = crc32(0, nullptr, 0);
}

void ZipStream::add(const char* data, qsizetype length)
{
    // The CRC and size cover the uncompressed bytes, as ZIP headers record them.
    m_crc = crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), size_t(length));
    m_entries.back().size += quint64(length);
    deflateSome(data, length, Z_NO_FLUSH);
}

void ZipStream::end()
{
    deflateSome(nullptr, 0, Z_FINISH);
    deflateEnd(&m_stream);
    m_open = false;
    Entry& entry = m_entries.back();
    entry.crc = m_crc;
    // The packed size is everything written since the header, minus its 30 fixed bytes and the
    // name. A header at 0 with a 19-byte name and m_written 1049 gives 1000.
    entry.packed = quint64(m_written) - quint64(entry.offset) - 30 - quint64(entry.name.size());
    if (entry.size > 0xFFFFFFFFu || entry.packed > 0xFFFFFFFFu)
        fail(QStringLiteral("лист больше 4 ГБ"));
    QByteArray sizes;
    put(sizes, entry.crc, 4);
    put(sizes, quint32(entry.packed), 4);
    put(sizes, quint32(entry.size), 4);
    // Offset 14 in the local header holds the CRC-32 and then both sizes. The write goes back into
    // the file without moving m_written.
    if (!m_file.write(entry.offset + 14, sizes.constData(), sizes.size()))
        fail(m_file.errorString());
}

void ZipStream::close()
{
    // The directory starts where the entries end, and its offset is a 32-bit field.
    const qint64 start = m_written;
    if (start > 0xFFFFFFFFll)
        fail(QStringLiteral("книга больше 4 ГБ"));
    QByteArray directory;
    for (const Entry& entry : m_entries) {
        put(directory, 0x02014b50, 4);
        put(directory, 20, 2); // made by
        put(directory, 20, 2); // needed
        put(directory, 0, 2);
        put(directory, 8, 2);
        put(directory, 0, 2);
        put(directory, 0x21, 2);
        put(directory, entry.crc, 4);
        put(directory, quint32(entry.packed), 4);
        put(directory, quint32(entry.size), 4);
        put(directory, quint32(entry.name.size()), 2);
        zeros(directory, 12); // extra, comment, disk, attributes
        put(directory, quint32(entry.offset), 4);
        directory += entry.name;
    }
    put(directory, 0x06054b50, 4);
    put(directory, 0, 4);
    put(directory, quint32(m_entries.size()), 2);
    put(directory, quint32(m_entries.size()), 2);
    // At this point the buffer holds the central headers plus the end record's first 12 bytes, so
    // subtracting 12 leaves the directory's size.
    put(directory, quint32(directory.size() - 12), 4);
    put(directory, quint32(start), 4);
    put(directory, 0, 2);
    write(directory.constData(), directory.size());
}

void ZipStream::deflateSome(const char* data, qsizetype length, int flush)
{
    m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_stream.avail_in = uInt(length);
    int result = Z_OK;
    // Repeats while deflate fills the whole buffer. Finishing also repeats until the stream
    // reports its end.
    do {
        m_stream.next_out = reinterpret_cast<Bytef*>(m_out.data());
        m_stream.avail_out = uInt(m_out.size());
        result = deflate(&m_stream, flush);
        if (result == Z_STREAM_ERROR)
            fail(QStringLiteral("ошибка сжатия"));
        write(m_out.constData(), m_out.size() - qsizetype(m_stream.avail_out));
    } while (m_stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
}

void ZipStream::write(const char* data, qsizetype length)
{
    // Rounds in which deflate produced nothing write nothing.
    if (length == 0)
        return;
    if (!m_file.write(m_written, data, length))
        fail(m_file.errorString());
    m_written += length;
}

void ZipStream::fail(const QString& reason) const
{
    // Every ZIP failure becomes the export's message for the target path.
    throw Error(cannotCreateMessage(m_path, reason));
}

} // namespace t7::report
