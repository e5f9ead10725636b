#pragma once

#include "archive/archive.h"

#include <QObject>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace t7::archive {

// A window's reads and writes of the archive, on a thread of their own with a connection of
// their own: the window asks and goes on, and the answer comes by signal, carrying the
// number its question got. A question superseded before the reader came to it is dropped
// unanswered.
class ArchiveReader : public QObject
{
    Q_OBJECT

public:
    explicit ArchiveReader(const Location& location, QObject* parent = nullptr);
    ~ArchiveReader() override;

    const Location& location() const { return m_location; }

    // Each returns the number its answer carries.
    qint64 count(const SearchQuery& query);
    qint64 search(const SearchQuery& query);
    qint64 historyOf(const QString& identity);
    // Any work on the archive (an export, a check); `work` runs on the reader's thread and
    // may throw t7::Error.
    qint64 run(std::function<void(Archive&)> work);
    // A question whose answer is a value (a window's curves, a verdict kept): `work` runs on
    // the reader's thread and may throw t7::Error; what it returns comes by `answered`.
    template <typename Result> qint64 fetch(std::function<Result(Archive&)> work)
    {
        return ask([this, work = std::move(work)](qint64 request, Archive& archive) {
            emit answered(request, QVariant::fromValue(work(archive)));
        });
    }
    // Drops every question asked so far that the reader has not begun.
    void supersede();

signals:
    void counted(qint64 request, qint64 rows);
    void found(qint64 request, const std::vector<t7::archive::Observation>& rows);
    void historyRead(qint64 request, const std::vector<t7::archive::ChangeRecord>& changes);
    void done(qint64 request);
    void answered(qint64 request, const QVariant& value);
    // The archive could not be opened or the question failed, in the operator's words.
    void failed(qint64 request, const QString& why);

private:
    class Worker;
    // Runs `work` on the reader's thread unless superseded; its failure is told.
    qint64 ask(std::function<void(qint64 request, Archive&)> work);

    Location m_location;
    qint64 m_next = 0;
    std::shared_ptr<std::atomic<qint64>> m_floor; // questions up to it are dropped
    QThread m_thread;
    Worker* m_worker = nullptr;
};

} // namespace t7::archive

Q_DECLARE_METATYPE(std::vector<t7::archive::Observation>)
Q_DECLARE_METATYPE(std::vector<t7::archive::ChangeRecord>)
