#pragma once

#include <QByteArray>
#include <QString>

#include <zlib.h>

#include <vector>

namespace t7 {
class DiskFile;
}

namespace t7::report {

// A ZIP package written straight into a file: each entry is deflated as its text comes, and
// its sizes and checksum are put into its header when it ends. Every failure throws t7::Error
// with the export's message for `path`.
class ZipStream
{
public:
    ZipStream(DiskFile& file, QString path);
    ~ZipStream();
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    // An entry of this name starts; add() gives its text; end() finishes it.
    void begin(const char* name);
    void add(const char* data, qsizetype length);
    void end();
    // The central directory, after the last entry.
    void close();

private:
    static constexpr qsizetype kBlock = qsizetype(1) << 18;
    struct Entry
    {
        QByteArray name;
        qint64 offset = 0;
        quint32 crc = 0;
        quint64 size = 0, packed = 0;
    };

    void deflateSome(const char* data, qsizetype length, int flush);
    void write(const char* data, qsizetype length);
    [[noreturn]] void fail(const QString& reason) const;

    DiskFile& m_file;
    QString m_path;
    QByteArray m_out;
    z_stream m_stream{};
    bool m_open = false;
    quint32 m_crc = 0;
    qint64 m_written = 0;
    std::vector<Entry> m_entries;
};

} // namespace t7::report
