/*
 * Checks a ZIP package read wholly into memory. It finds the end-of-central-directory record,
 * walks each central directory entry, and follows its offset to the local header and the data.
 * Each entry is copied if stored or inflated if deflated, and must come to its stated size. Then
 * each .xml or .rels part must end by closing its first element. Any bound, signature or size that
 * fails returns false.
 */
#include "output/export/zip_check.h"

#include <QByteArrayView>
#include <QFile>

#include <zlib.h>

namespace t7::report {

namespace {

// Reads 2 or 4 little-endian bytes, the last byte highest: bytes 34 12 give 0x1234.
quint32 little(const char* at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | quint8(at[i]);
    return value;
}

} // namespace

bool xmlPartsComplete(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray zip = file.readAll();
    // The record is 22 bytes and sits at the end, so the last match is used. Offsets 10 and 16
    // hold the entry count and the directory's start.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 22 > zip.size())
        return false;
    const char* data = zip.constData();
    quint32 entries = little(data + end + 10, 2);
    qsizetype at = little(data + end + 16, 4);
    for (; entries > 0; --entries) {
        // Each central header is 46 fixed bytes, followed by a name, an extra field and a comment
        // whose lengths sit at 28, 30 and 32.
        if (at + 46 > zip.size() || little(data + at, 4) != 0x02014b50)
            return false;
        const quint32 method = little(data + at + 10, 2);
        const quint32 packed = little(data + at + 20, 4);
        const quint32 size = little(data + at + 24, 4);
        const quint32 nameLength = little(data + at + 28, 2);
        const qsizetype local = little(data + at + 42, 4);
        const QByteArray name(data + at + 46, nameLength);
        at += 46 + nameLength + little(data + at + 30, 2) + little(data + at + 32, 2);
        if (local + 30 > zip.size())
            return false;
        // The local header's own name and extra lengths, at 26 and 28, place the data; they may
        // differ from the central ones.
        const qsizetype start =
            local + 30 + little(data + local + 26, 2) + little(data + local + 28, 2);
        if (start + qsizetype(packed) > zip.size())
            return false;
        QByteArray text(qsizetype(size), Qt::Uninitialized);
        // Stored data counts only when its sizes agree. Deflated data is raw (negative window
        // bits) and must inflate to exactly the stated size. Any other method fails.
        if (method == 0 && packed == size) {
            text = zip.mid(start, size);
        } else if (method == 8) {
            z_stream stream{};
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
                return false;
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data + start));
            stream.avail_in = packed;
            stream.next_out = reinterpret_cast<Bytef*>(text.data());
            stream.avail_out = size;
            const int result = inflate(&stream, Z_FINISH);
            inflateEnd(&stream);
            if (result != Z_STREAM_END || stream.total_out != size)
                return false;
        } else {
            return false;
        }
        if (!name.endsWith(".xml") && !name.endsWith(".rels"))
            continue;
        // The first element after the declaration, and the end of the part.
        const qsizetype open = text.indexOf('<', text.startsWith("<?") ? text.indexOf("?>") : 0);
        qsizetype nameEnd = open + 1;
        while (nameEnd < text.size() && !QByteArrayView(" \t\r\n/>").contains(text[nameEnd]))
            ++nameEnd;
        const QByteArray root = text.mid(open + 1, nameEnd - open - 1);
        const QByteArray body = text.trimmed();
        if (open < 0 || root.isEmpty() ||
            !(body.endsWith("</" + root + ">") || (body.endsWith("/>") && !body.contains("</"))))
            return false;
    }
    return true;
}

} // namespace t7::report
