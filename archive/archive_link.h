#pragma once

#include "archive/archive.h"
#include "archive/change_journal.h"

#include <QObject>
#include <QThread>

#include <memory>

namespace t7::archive {

// The window program's road into the lab archive, never in the way of the data file
// commands. A change or a transfer goes first into a small journal beside the user's own
// archive file, on the calling thread, so that it is on disk before the command that made it
// returns and no import can hold it up; a worker thread with connections of its own then
// stores it in the own file, sends the own file's queue, in order, to the chosen archive and
// imports the data files the program opened, created or extended. An archive that does
// not answer is told once; the worker tries again every `retryMs` and says so when it has
// caught up.
class ArchiveLink : public QObject
{
    Q_OBJECT

public:
    ArchiveLink(const Location& target, const Location& own, int retryMs = 30000,
                QObject* parent = nullptr);
    ~ArchiveLink() override;

    // Keeps a change for the archive, then imports its data file again so that the archive
    // shows the file as it is now; nothing is thrown.
    void record(const FileChange& change);
    // Imports a data file's rows into the archive, on the worker.
    void importFile(const QString& path);
    // Keeps a transfer from the instrument: in the own archive at once, in a lab's server by
    // the worker.
    void storeTransfer(const Transfer& transfer);
    // Sends what waits now instead of at the next try.
    void retry();

signals:
    // The archive did not answer (or the own file could not be written); said once until it
    // answers again.
    void unreachable(const QString& why);
    // The archive answered again and has every change that waited, `sent` of them.
    void caughtUp(qint64 sent);
    // For tests: the worker went through what it was given (sent or not).
    void settled();

private:
    class Worker;
    void tellJournalFailed(const QString& why);
    QString m_target; // the queue's name for the archive
    bool m_sameStore; // the chosen archive is the own file
    ChangeJournal m_journal;
    bool m_journalFailed = false;
    QThread m_thread;
    Worker* m_worker = nullptr;
};

} // namespace t7::archive
