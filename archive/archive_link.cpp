#include "archive/archive_link.h"

#include "archive/change_journal.h"
#include "common/error.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTimer>
#include <QUuid>

namespace t7::archive {

namespace {

// Beside the own archive file: what the window hands over, until the worker has it stored.
QString journalPath(const Location& own)
{
    return own.file + QStringLiteral(".waiting");
}

} // namespace

// Lives on the link's thread: every connection it opens belongs to that thread.
class ArchiveLink::Worker : public QObject
{
    Q_OBJECT

public:
    Worker(const Location& target, const Location& own, int retryMs)
        : m_targetLocation(target), m_ownLocation(own), m_journal(journalPath(own)),
          m_retryMs(retryMs)
    {}

    // Stores what the window handed over in the own file, then sends its queue and imports
    // the files waiting; on a failure keeps them for the next try.
    void deliver()
    {
        try {
            takeJournal();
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
        deliverSoon();
    }

    // Delivers once for however many calls came meanwhile: a burst of changes to a file
    // while an import ran is stored, and the file imported again, once.
    void deliverSoon()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            deliver();
        });
    }

    void storeTransfer(const Transfer& transfer)
    {
        m_transfers.push_back(transfer);
        deliverSoon();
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
        if (!m_own) {
            try {
                m_own = std::make_unique<Archive>(m_ownLocation);
            } catch (const Error& e) {
                throw Error(e.text() + QStringLiteral("; изменения ждут в файле %1")
                                           .arg(QDir::toNativeSeparators(m_journal.path())));
            }
        }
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

    // The changes and transfers the window handed over, in their order, into the own file:
    // a change into its history when it is the archive, else into its queue for the
    // archive it was made for; a transfer kept there and queued for a lab's server.
    void takeJournal()
    {
        const std::vector<ChangeJournal::Entry> entries = m_journal.take();
        if (entries.empty())
            return m_journal.taken();
        try {
            for (const ChangeJournal::Entry& entry : entries) {
                const bool here = entry.target.isEmpty() ||
                                  (sameStore() && entry.target == m_targetLocation.display);
                if (entry.change && here)
                    own().recordChange(*entry.change);
                else if (entry.change)
                    own().enqueue(entry.target, *entry.change);
                else
                    own().storeTransfer(*entry.transfer, here ? QString() : entry.target);
            }
        } catch (const Error&) {
            m_own.reset(); // opened afresh next time
            throw;
        }
        m_journal.taken();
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
    ChangeJournal m_journal;
    int m_retryMs;
    std::unique_ptr<Archive> m_own;
    std::unique_ptr<Archive> m_target;
    QSet<QString> m_toImport;
    std::vector<Transfer> m_transfers;
    QTimer* m_retry = nullptr;
    bool m_scheduled = false;
    bool m_down = false;
    qint64 m_sentSinceDown = 0;
};

ArchiveLink::ArchiveLink(const Location& target, const Location& own, int retryMs, QObject* parent)
    : QObject(parent), m_target(target.display),
      m_sameStore(target.engine == Location::Engine::SQLite && target.file == own.file),
      m_journal(journalPath(own)), m_worker(new Worker(target, own, retryMs))
{
    m_thread.setObjectName(QStringLiteral("archive"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &Worker::unreachable, this, &ArchiveLink::unreachable);
    connect(m_worker, &Worker::caughtUp, this, &ArchiveLink::caughtUp);
    connect(m_worker, &Worker::settled, this, &ArchiveLink::settled);
    m_thread.start();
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
    try {
        m_journal.append(m_target, changeRecord(change));
        m_journalFailed = false;
    } catch (const Error& e) {
        tellJournalFailed(e.text());
        return;
    }
    // The archive follows the file: its rows as they are now, where they are now.
    importFile(change.path);
}

void ArchiveLink::importFile(const QString& path)
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, path] { worker->importFile(path); });
}

void ArchiveLink::storeTransfer(const Transfer& transfer)
{
    // On disk before the command goes on, whatever happens to the program; the worker keeps
    // it in the own file and, for a lab's server, queues it there.
    Transfer keyed = transfer;
    if (keyed.key.isEmpty())
        keyed.key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    try {
        m_journal.append(m_sameStore ? QString() : m_target, keyed);
        m_journalFailed = false;
    } catch (const Error& e) {
        tellJournalFailed(e.text());
        // Not on the disk: the worker holds it for the archive while the program runs (the
        // data file the transfer became keeps its rows in any case).
        QMetaObject::invokeMethod(m_worker,
                                  [worker = m_worker, keyed] { worker->storeTransfer(keyed); });
        return;
    }
    retry();
}

void ArchiveLink::tellJournalFailed(const QString& why)
{
    if (!m_journalFailed) {
        m_journalFailed = true;
        emit unreachable(why);
    }
}

void ArchiveLink::retry()
{
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->deliverSoon(); });
}

} // namespace t7::archive

#include "archive_link.moc"
