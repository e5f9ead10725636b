#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace t7 {

struct StepOp;

namespace dbf {
class File;
class Storage;
class Table;
} // namespace dbf

// What one command did to the data file and its index, kept both ways, so that undo and redo
// put either side back byte for byte. Only what changed is kept: of an edited record the
// bytes that differ, of a deletion the records packing took out and where they stood, of an
// append the records added, of renumbering the numbers, and of any other command the header
// bytes, the bytes after the last record and the index file where they changed.
//
// Putting a side back is safe against a full disk and a crash: what is to be written goes
// first into a record beside the file (FILE.step~), whole or not at all; a run that dies half
// way is finished from it when the file is next opened (finishInterruptedStep). The data file
// and its index are then both as before the undo or both as after it.
class FileStep
{
public:
    // What a command may change besides its records, as it stands on disk.
    struct Side
    {
        qint64 records = 0;
        QByteArray head; // the header's first bytes: date, count, index flag
        QByteArray tail; // what follows the last record: the end mark
        // The index file; nothing when there is none. A step keeps it compressed, and only
        // when the command changed it.
        std::optional<QByteArray> index;
    };
    // The open table's file as it stands.
    static Side sideOf(dbf::Table& table);

    // A record edited where it stands: nothing else of the file changed.
    static FileStep recordEdit(quint32 record, QByteArrayView before, QByteArrayView after);
    // Any other command, between two sides; then what it did to the records.
    FileStep(Side before, Side after);
    // Bytes of a record (from `offset` within it) that the command overwrote.
    void patch(quint32 record, int offset, QByteArrayView before, QByteArrayView after);
    // A record packing took out, by its place before; in ascending order.
    void removed(quint32 record, QByteArrayView bytes);
    // The records added after the last one before.
    void appended(QByteArrayView records);

    // Nothing changed.
    bool isEmpty() const;
    // The bytes it holds, as near as can be counted.
    qint64 memory() const;

    // Puts the file and its index back as they were before the command (`back`) or as it
    // left them. A record edit is put back in the open table; for anything else the table
    // lets go of the file and is found closed afterwards (the caller opens it again). Throws
    // t7::Error saying why when it cannot; the file and its index are then as they were, or,
    // when even that could not be written, are finished when the file is next opened (the
    // error says so).
    void apply(dbf::Table& table, bool back) const;

private:
    FileStep() = default;
    // The data file's own bytes for one side, written where they stand (`after`: the side
    // after the command).
    std::vector<StepOp> inPlace(const dbf::Table& table, const Side& side, bool after) const;
    // Makes what the side `to` needs written whole and the record of what is to be done;
    // the steps to do.
    std::vector<StepOp> prepare(dbf::Table& table, const Side& to, bool back,
                                std::vector<QString>& made) const;
    // Writes the whole data file of side `to` from the open table's records, which are the
    // other side's.
    bool writeRebuilt(dbf::Table& table, dbf::File& file, const Side& to, bool back) const;
    struct Patch
    {
        quint32 record = 0;
        int offset = 0;
        QByteArray before, after;
    };
    struct Removed
    {
        quint32 record = 0;
        QByteArray bytes;
    };

    bool m_whole = false; // the sides were taken: not a plain record edit
    Side m_before, m_after;
    bool m_indexChanged = false;
    std::vector<Patch> m_patches;
    std::vector<Removed> m_removed;
    QByteArray m_appended;
};

// Where an undo or redo keeps what it is about to write beside the data file at `path`.
QString stepRecordPath(const QString& path);

// Before the data file at `path` is opened: finishes an undo or redo that a run which died
// left half done, and removes the temporaries that dead runs left beside the file and its
// index. Says what it finished, if anything; throws t7::Error when it cannot finish it (the
// file stays as it is until it can).
QString finishInterruptedStep(dbf::Storage& storage, const QString& path, const QString& indexPath);

} // namespace t7
