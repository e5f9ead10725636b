#include "archive/archive_link.h"

#include "common/disk_file.h"
#include "common/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimer>
#include <QUuid>

namespace t7::archive {

namespace {

// Beside the own archive file: the changes it could not take (a damaged file, a full disk),
// a line of JSON each, on the disk before the command goes on, until the archive opens again
// and takes them into its queue in their order.
QString asidePath(const Location& own)
{
    return own.file + QStringLiteral(".waiting");
}

void keepAside(const Location& own, const QString& target, const ChangeRecord& record)
{
    const QByteArray line =
        QJsonDocument(QJsonObject{{QStringLiteral("target"), target},
                                  {QStringLiteral("record"), QString::fromUtf8(toJson(record))}})
            .toJson(QJsonDocument::Compact) +
        '\n';
    const QString path = asidePath(own);
    QString error;
    std::unique_ptr<DiskFile> file = DiskFile::open(path, DiskFile::Mode::ReadWrite, error);
    if (!file) {
        file = DiskFile::open(path, DiskFile::Mode::CreateNew, error);
        if (file)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    if (!file)
        throw Error(QStringLiteral("Не удалось сохранить изменение в %1: %2").arg(path, error));
    const qint64 end = file->size();
    // A line torn by a full disk is cut off again, so that the next one starts clean.
    if (end < 0 || !file->write(end, line.constData(), line.size()) || !file->sync()) {
        error = file->errorString();
        if (end >= 0)
            file->resize(end);
        throw Error(QStringLiteral("Не удалось сохранить изменение в %1: %2").arg(path, error));
    }
}

// The changes kept aside, put into the own archive's queue in their order; the file goes
// once they are all there. A line a killed program tore is passed over.
void takeBackAside(const Location& own, Archive& archive)
{
    const QString path = asidePath(own);
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        const QJsonObject line = QJsonDocument::fromJson(file.readLine()).object();
        const std::optional<ChangeRecord> record =
            changeRecordFromJson(line.value(u"record").toString().toUtf8());
        if (record)
            archive.enqueue(line.value(u"target").toString(), *record);
    }
    file.close();
    QFile::remove(path);
}

} // namespace

// Lives on the link's thread: every connection it opens belongs to that thread.
class ArchiveLink::Worker : public QObject
{
    Q_OBJECT

public:
    Worker(const Location& target, const Location& own, int retryMs)
        : m_targetLocation(target), m_ownLocation(own), m_retryMs(retryMs)
    {}

    // Sends the queue, the transfers and the files waiting; on a failure keeps them for the
    // next try.
    void deliver()
    {
        try {
            m_sentSinceDown += own().deliver(m_targetLocation.display, target());
            while (!m_transfers.empty()) {
                target().storeTransfer(m_transfers.front());
                m_transfers.erase(m_transfers.begin());
            }
            for (auto it = m_toImport.begin(); it != m_toImport.end();) {
                if (QFileInfo::exists(*it)) // a file deleted meanwhile has nothing to give
                    target().importFile(*it);
                it = m_toImport.erase(it);
            }
            if (m_down) {
                m_down = false;
                emit caughtUp(m_sentSinceDown);
            }
            m_sentSinceDown = 0;
        } catch (const Error& e) {
            fall(e.text());
        } catch (const std::exception& e) {
            fall(QString::fromLocal8Bit(e.what()));
        }
        emit settled();
    }

    void importFile(const QString& path)
    {
        m_toImport.insert(path);
        deliver();
    }

    void storeTransfer(const Transfer& transfer)
    {
        m_transfers.push_back(transfer);
        deliver();
    }

    void stop()
    {
        delete m_retry;
        m_retry = nullptr;
        m_target.reset();
        m_own.reset();
    }

signals:
    void unreachable(const QString& why);
    void caughtUp(qint64 sent);
    void settled();

private:
    bool sameStore() const
    {
        return m_targetLocation.engine == Location::Engine::SQLite &&
               m_targetLocation.file == m_ownLocation.file;
    }
    Archive& own()
    {
        if (!m_own)
            m_own = std::make_unique<Archive>(m_ownLocation);
        return *m_own;
    }
    Archive& target()
    {
        if (sameStore())
            return own();
        if (!m_target)
            m_target = std::make_unique<Archive>(m_targetLocation);
        return *m_target;
    }

    void fall(QString why)
    {
        m_target.reset(); // a fresh connection next time
        if (!m_down) {
            m_down = true;
            // The window says which archive; the reason alone follows, on one line.
            for (const QString& prefix :
                 {QStringLiteral("Архив %1 недоступен: ").arg(m_targetLocation.display),
                  QStringLiteral("Архив %1: ").arg(m_targetLocation.display)})
                if (why.startsWith(prefix)) {
                    why.remove(0, prefix.size());
                    break;
                }
            emit unreachable(why.simplified());
        }
        if (!m_retry) {
            m_retry = new QTimer(this);
            m_retry->setSingleShot(true);
            connect(m_retry, &QTimer::timeout, this, &Worker::deliver);
        }
        m_retry->start(m_retryMs);
    }

    Location m_targetLocation;
    Location m_ownLocation;
    int m_retryMs;
    std::unique_ptr<Archive> m_own;
    std::unique_ptr<Archive> m_target;
    QSet<QString> m_toImport;
    std::vector<Transfer> m_transfers;
    QTimer* m_retry = nullptr;
    bool m_down = false;
    qint64 m_sentSinceDown = 0;
};

ArchiveLink::ArchiveLink(const Location& target, const Location& own, int retryMs, QObject* parent)
    : QObject(parent), m_own(own), m_target(target.display),
      m_sameStore(target.engine == Location::Engine::SQLite && target.file == own.file),
      m_worker(new Worker(target, own, retryMs))
{
    m_thread.setObjectName(QStringLiteral("archive"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &Worker::unreachable, this, &ArchiveLink::unreachable);
    connect(m_worker, &Worker::caughtUp, this, &ArchiveLink::caughtUp);
    connect(m_worker, &Worker::settled, this, &ArchiveLink::settled);
    m_thread.start();
    // What an earlier run kept aside goes into the queue now, where the own file opens.
    if (QFileInfo::exists(asidePath(m_own))) {
        try {
            ownArchive();
        } catch (const Error&) {
            // Said with the next change; the lines stay where they are.
        }
    }
    retry(); // what an earlier run left waiting
}

ArchiveLink::~ArchiveLink()
{
    // The worker closes its connections on its own thread before that ends.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->stop(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ArchiveLink::record(const FileChange& change)
{
    const ChangeRecord made = changeRecord(change);
    try {
        ownArchive().enqueue(m_target, made);
        m_queueFailed = false;
    } catch (const Error& e) {
        m_queue.reset();
        try {
            keepAside(m_own, m_target, made);
            tellQueueFailed(e.text() + QStringLiteral("; изменения ждут в файле %1")
                                           .arg(QDir::toNativeSeparators(asidePath(m_own))));
        } catch (const Error& aside) {
            tellQueueFailed(e.text() + QStringLiteral("; ") + aside.text());
        }
        return;
    }
    retry();
}

void ArchiveLink::importFile(const QString& path)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, path] { worker->importFile(path); });
}

void ArchiveLink::storeTransfer(const Transfer& transfer)
{
    // On disk in the own archive before the command goes on, whatever happens to the program,
    // and queued there for a lab's server, which gets it from the worker as it gets changes.
    Transfer keyed = transfer;
    if (keyed.key.isEmpty())
        keyed.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        ownArchive().storeTransfer(keyed, m_sameStore ? QString() : m_target);
        m_queueFailed = false;
        if (!m_sameStore)
            retry();
        return;
    } catch (const Error& e) {
        m_queue.reset();
        tellQueueFailed(e.text());
    }
    // The own file cannot keep it: the worker holds it for the server while the program runs
    // (the data file the transfer became keeps its rows in any case).
    if (!m_sameStore)
        QMetaObject::invokeMethod(m_worker,
                                  [worker = m_worker, keyed] { worker->storeTransfer(keyed); });
}

archive::Archive& ArchiveLink::ownArchive()
{
    if (!m_queue) {
        auto opened = std::make_unique<Archive>(m_own);
        takeBackAside(m_own, *opened);
        m_queue = std::move(opened);
    }
    return *m_queue;
}

void ArchiveLink::tellQueueFailed(const QString& why)
{
    if (!m_queueFailed) {
        m_queueFailed = true;
        emit unreachable(why);
    }
}

void ArchiveLink::retry()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->deliver(); });
}

} // namespace t7::archive

#include "archive_link.moc"
