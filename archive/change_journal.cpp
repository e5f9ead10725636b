#include "archive/change_journal.h"

#include "archive/own_file.h"
#include "common/disk_file.h"
#include "common/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace t7::archive {

namespace {

QString takingPath(const QString& path)
{
    return path + QStringLiteral(".taking");
}

[[noreturn]] void fail(const QString& path, const QString& why)
{
    throw Error(
        QStringLiteral("Журнал изменений архива %1: %2").arg(QDir::toNativeSeparators(path), why));
}

// A file of the journal opened for writing, made for the user alone when it was not there.
std::unique_ptr<DiskFile> openPrivate(const QString& path)
{
    QString error;
    std::unique_ptr<DiskFile> file = DiskFile::open(path, DiskFile::Mode::ReadWrite, error);
    if (!file) {
        file = DiskFile::open(path, DiskFile::Mode::CreateNew, error);
        if (file)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        else // another made it meanwhile
            file = DiskFile::open(path, DiskFile::Mode::ReadWrite, error);
    }
    if (!file)
        fail(path, error);
    return file;
}

// The journal opened and locked against the other writers and the worker (in this program
// or another). They hold it for a moment.
std::unique_ptr<DiskFile> openLocked(const QString& path)
{
    makePrivateFolders(QDir::toNativeSeparators(path), QFileInfo(path).absolutePath());
    std::unique_ptr<DiskFile> file = openPrivate(path);
    for (int attempt = 0; !file->lock(); ++attempt) {
        if (attempt >= 5000)
            fail(path, QStringLiteral("занят другой программой"));
        QThread::usleep(1000);
    }
    return file;
}

// Appends `bytes` at the end, synced; a line torn by a full disk is cut off again.
void appendTo(DiskFile& file, const QString& path, const QByteArray& bytes)
{
    const qint64 end = file.size();
    if (end < 0 || !file.write(end, bytes.constData(), bytes.size()) || !file.sync()) {
        const QString why = file.errorString();
        if (end >= 0)
            file.resize(end);
        fail(path, why);
    }
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        fail(path, file.errorString());
    return file.readAll();
}

QJsonObject transferJson(const Transfer& transfer)
{
    return {{QStringLiteral("receivedAt"), transfer.receivedAt.toString(Qt::ISODateWithMs)},
            {QStringLiteral("port"), transfer.port},
            {QStringLiteral("deviceType"), transfer.deviceType},
            {QStringLiteral("version"), transfer.version},
            {QStringLiteral("recordCount"), transfer.recordCount},
            {QStringLiteral("image"), QString::fromLatin1(transfer.image.toBase64())},
            {QStringLiteral("key"), transfer.key}};
}

std::optional<Transfer> transferOf(const QJsonObject& object)
{
    Transfer transfer;
    transfer.key = object.value(u"key").toString();
    if (transfer.key.isEmpty())
        return std::nullopt;
    transfer.receivedAt =
        QDateTime::fromString(object.value(u"receivedAt").toString(), Qt::ISODateWithMs);
    transfer.port = object.value(u"port").toString();
    transfer.deviceType = object.value(u"deviceType").toString();
    transfer.version = object.value(u"version").toString();
    transfer.recordCount = object.value(u"recordCount").toInt();
    transfer.image = QByteArray::fromBase64(object.value(u"image").toString().toLatin1());
    return transfer;
}

} // namespace

void ChangeJournal::appendLine(const QByteArray& line) const
{
    const std::unique_ptr<DiskFile> file = openLocked(m_path);
    // After a line a kill tore, the next starts on a line of its own.
    char last = '\n';
    const qint64 size = file->size();
    if (size > 0 && !file->read(size - 1, &last, 1))
        fail(m_path, file->errorString());
    appendTo(*file, m_path, last == '\n' ? line : '\n' + line);
}

void ChangeJournal::append(const QString& target, const ChangeRecord& record) const
{
    appendLine(
        QJsonDocument(QJsonObject{{QStringLiteral("target"), target},
                                  {QStringLiteral("change"), QString::fromUtf8(toJson(record))}})
            .toJson(QJsonDocument::Compact) +
        '\n');
}

void ChangeJournal::append(const QString& target, const Transfer& transfer) const
{
    appendLine(QJsonDocument(QJsonObject{{QStringLiteral("target"), target},
                                         {QStringLiteral("transfer"), transferJson(transfer)}})
                   .toJson(QJsonDocument::Compact) +
               '\n');
}

std::vector<ChangeJournal::Entry> ChangeJournal::take()
{
    const QString taking = takingPath(m_path);
    // The journal's lock also keeps another program's worker out of NAME.taking meanwhile.
    const std::unique_ptr<DiskFile> file = openLocked(m_path);
    const qint64 size = file->size();
    if (size > 0) {
        QByteArray bytes(size, Qt::Uninitialized);
        if (!file->read(0, bytes.data(), size))
            fail(m_path, file->errorString());
        // A torn last line (a kill while appending) ends where the next begins.
        if (!bytes.endsWith('\n'))
            bytes += '\n';
        appendTo(*openPrivate(taking), taking, bytes);
        if (!file->resize(0) || !file->sync())
            fail(m_path, file->errorString());
    }
    const QByteArray all = readAll(taking);
    m_taken = all.size();
    std::vector<Entry> entries;
    for (const QByteArray& line : all.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        Entry entry;
        entry.target = object.value(u"target").toString();
        if (object.contains(u"change"))
            entry.change = changeRecordFromJson(object.value(u"change").toString().toUtf8());
        else if (object.contains(u"transfer"))
            entry.transfer = transferOf(object.value(u"transfer").toObject());
        if (entry.change || entry.transfer)
            entries.push_back(std::move(entry));
    }
    return entries;
}

void ChangeJournal::taken()
{
    const QString taking = takingPath(m_path);
    const std::unique_ptr<DiskFile> lock = openLocked(m_path);
    const QByteArray all = readAll(taking);
    if (all.isEmpty() && !QFile::exists(taking))
        return;
    // Another program's worker may have added to it since: that part stays.
    if (all.size() <= m_taken) {
        if (!QFile::remove(taking))
            fail(taking, QStringLiteral("не удалось удалить"));
    } else if (QString error;
               !writeFileSafely(taking, QByteArrayView(all).sliced(m_taken), error)) {
        fail(taking, error);
    }
    m_taken = 0;
}

qint64 ChangeJournal::waiting() const
{
    const QString taking = takingPath(m_path);
    if (!QFile::exists(m_path) && !QFile::exists(taking))
        return 0;
    // Under the lock: a take moves lines from the one file to the other meanwhile.
    const std::unique_ptr<DiskFile> lock = openLocked(m_path);
    qint64 count = 0;
    for (const QString& path : {taking, m_path})
        for (const QByteArray& line : readAll(path).split('\n'))
            count += QJsonDocument::fromJson(line).isObject() ? 1 : 0;
    return count;
}

} // namespace t7::archive
