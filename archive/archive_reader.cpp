/*
 * ArchiveReader runs a window's archive questions on a thread of its own. Each public call goes
 * through ask(), which numbers the question from m_next and queues a closure to the Worker that
 * lives on m_thread. The Worker opens its Archive on first use and drops it after a failure it
 * catches, so the next question opens it afresh. A question whose number is at or below the shared
 * floor that supersede() raises is skipped when the worker reaches it. The destructor drops all
 * pending questions, closes the connection on the worker's thread, then stops the thread, which
 * deletes the Worker.
 */
#include "archive/archive_reader.h"

#include "common/error.h"

namespace t7::archive {

// Lives on the reader's thread, with the one connection the reader uses.
class ArchiveReader::Worker : public QObject
{
public:
    explicit Worker(const Location& location) : m_location(location) {}

    Archive& archive()
    {
        if (!m_archive)
            m_archive = std::make_unique<Archive>(m_location);
        return *m_archive;
    }
    void close() { m_archive.reset(); }

private:
    Location m_location;
    std::unique_ptr<Archive> m_archive;
};

ArchiveReader::ArchiveReader(const Location& location, QObject* parent)
    : QObject(parent), m_location(location), m_floor(std::make_shared<std::atomic<qint64>>(0)),
      m_worker(new Worker(location))
{
    // Registered so that the found and historyRead payloads can cross threads by queued signal
    // connections.
    qRegisterMetaType<std::vector<Observation>>();
    qRegisterMetaType<std::vector<ChangeRecord>>();
    m_thread.setObjectName(QStringLiteral("archive reader"));
    m_worker->moveToThread(&m_thread);
    // The Worker is deleted on its own thread once the thread's event loop ends.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

ArchiveReader::~ArchiveReader()
{
    // Raising the floor first means that questions already queued are skipped, so the blocking
    // close below waits only for the question being run.
    supersede();
    // The connection is closed on the thread that opened it.
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->close(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

qint64 ArchiveReader::ask(std::function<void(qint64, Archive&)> work)
{
    // Numbers start at 1 and only the caller's thread advances them, so a floor of 0 drops
    // nothing.
    const qint64 request = ++m_next;
    QMetaObject::invokeMethod(
        m_worker, [this, worker = m_worker, floor = m_floor, request, work = std::move(work)] {
            // The floor is read when the worker reaches the question, not when it was asked. For
            // example, if questions 3 and 4 are queued and supersede() sets the floor to 4, both
            // are skipped, while question 5 still runs.
            if (request <= floor->load())
                return; // superseded
            try {
                work(request, worker->archive());
            } catch (const Error& e) {
                worker->close(); // opened afresh for the next question
                emit failed(request, e.text());
            } catch (const std::exception& e) {
                worker->close();
                emit failed(request, QString::fromLocal8Bit(e.what()));
            }
        });
    return request;
}

qint64 ArchiveReader::count(const SearchQuery& query)
{
    return ask([this, query](qint64 request, Archive& archive) {
        emit counted(request, archive.count(query));
    });
}

qint64 ArchiveReader::search(const SearchQuery& query)
{
    return ask([this, query](qint64 request, Archive& archive) {
        std::vector<Observation> rows;
        archive.search(query, [&rows](const Observation& o) { rows.push_back(o); });
        emit found(request, rows);
    });
}

qint64 ArchiveReader::historyOf(const QString& identity)
{
    return ask([this, identity](qint64 request, Archive& archive) {
        emit historyRead(request, archive.historyOf(identity));
    });
}

qint64 ArchiveReader::run(std::function<void(Archive&)> work)
{
    return ask([this, work = std::move(work)](qint64 request, Archive& archive) {
        work(archive);
        emit done(request);
    });
}

void ArchiveReader::supersede()
{
    m_floor->store(m_next);
}

} // namespace t7::archive
