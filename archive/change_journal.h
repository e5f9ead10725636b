#pragma once

#include "archive/archive.h"

#include <QString>

#include <optional>
#include <vector>

namespace t7::archive {

// What the window program hands to the archive, kept first in a small file of its own beside
// the user's own archive file: a line of JSON each, synced before the command goes on. No
// import holds it up, since none writes there; the archive's worker takes the lines in, in
// their order, into the own file (its history, or its queue for a lab's server).
//
// Lines appended go to NAME; the worker takes them by moving them under a lock onto the end
// of NAME.taking, which it keeps until everything in it is stored, so that a line is lost
// neither by a kill nor by a failure in between (one stored twice is kept once by its key).
class ChangeJournal
{
public:
    struct Entry
    {
        QString target; // the archive it waits for, by its location's display text
        std::optional<ChangeRecord> change;
        std::optional<Transfer> transfer;
    };

    explicit ChangeJournal(QString path) : m_path(std::move(path)) {}

    const QString& path() const { return m_path; }

    // Keep a change or a transfer on the disk; throws t7::Error naming the file.
    void append(const QString& target, const ChangeRecord& record) const;
    void append(const QString& target, const Transfer& transfer) const;

    // Everything waiting, oldest first: what an earlier take left, then what was appended
    // since. A line a kill tore is passed over. Throws t7::Error naming the file.
    std::vector<Entry> take();
    // What take() gave is stored: forget it.
    void taken();
    // How many entries wait, taken or not.
    qint64 waiting() const;

private:
    void appendLine(const QByteArray& line) const;
    QString m_path;
    qint64 m_taken = 0; // the bytes of NAME.taking the last take() read
};

} // namespace t7::archive
