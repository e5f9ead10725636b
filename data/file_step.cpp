#include "data/file_step.h"

#include "common/error.h"
#include "data/dbf/header.h"
#include "data/dbf/table.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace t7 {

// One thing an undo or redo does to the files, as its record beside the file keeps it. Each
// can be done twice with the same result, so a record found after a crash is done again
// from its first step.
struct StepOp
{
    enum Code : quint8 { Write = 1, Resize = 2, Replace = 3, Remove = 4 };
    enum Which : quint8 { Data = 0, Index = 1 };
    Code code = Write;
    Which file = Data;
    qint64 at = 0;    // Write: the offset; Resize: the length
    QByteArray bytes; // Write
    QString temp;     // Replace: the new file's name, beside the one it replaces
};

namespace {

using Op = StepOp;

// The header bytes a command may change: date, record count, index flag (byte 28).
constexpr int kHeadBytes = dbf::kHeaderSize;

constexpr quint32 kMagic = 0x54375354; // "T7ST"
constexpr quint32 kVersion = 1;

QByteArray serialized(const std::vector<Op>& ops)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << kVersion << quint32(ops.size());
    for (const Op& op : ops)
        out << quint8(op.code) << quint8(op.file) << op.at << op.bytes << op.temp;
    out << kMagic;
    return bytes;
}

std::optional<std::vector<Op>> parsed(const QByteArray& bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, version = 0, count = 0;
    in >> magic >> version >> count;
    if (magic != kMagic || version != kVersion || count > 1000000)
        return std::nullopt;
    std::vector<Op> ops(count);
    for (Op& op : ops) {
        quint8 code = 0, file = 0;
        in >> code >> file >> op.at >> op.bytes >> op.temp;
        if (code < Op::Write || code > Op::Remove || file > Op::Index)
            return std::nullopt;
        op.code = Op::Code(code);
        op.file = Op::Which(file);
    }
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != kMagic || !in.atEnd())
        return std::nullopt;
    return ops;
}

QString nameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Does `ops` to the data file at `path` and its index; the number done before one failed
// (and why, in `error`), or all of them.
size_t replay(dbf::Storage& storage, const QString& path, const QString& indexPath,
              const std::vector<Op>& ops, QString& error)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    std::unique_ptr<dbf::File> data;
    const auto openData = [&] {
        if (data)
            return true;
        data = storage.open(path, dbf::OpenMode::ReadWrite, error);
        if (data && !data->lock()) {
            error = QStringLiteral("%1 уже открыт другой программой").arg(nameOf(path));
            data.reset();
        }
        return data != nullptr;
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        const QString& target = op.file == Op::Data ? path : indexPath;
        switch (op.code) {
        case Op::Write:
            if (!openData())
                return i;
            if (!data->write(op.at, op.bytes.constData(), op.bytes.size())) {
                error = data->errorString();
                return i;
            }
            break;
        case Op::Resize:
            if (!openData())
                return i;
            if (!data->resize(op.at)) {
                error = data->errorString();
                return i;
            }
            break;
        case Op::Replace: {
            // Already done when the new file is gone.
            const QString from = folder.filePath(op.temp);
            if (storage.exists(from) && !storage.replace(from, target, error))
                return i;
            break;
        }
        case Op::Remove:
            if (storage.exists(target) && !storage.remove(target)) {
                error = QStringLiteral("%1 не удаляется").arg(nameOf(target));
                return i;
            }
            break;
        }
    }
    if (data && !data->sync()) {
        error = data->errorString();
        return ops.size() - 1;
    }
    return ops.size();
}

qint64 bytesOf(const FileStep::Side& side)
{
    return side.head.size() + side.tail.size() + (side.index ? side.index->size() : 0);
}

// A new file beside `target` that `write` fills, synced and left under its own name; its name.
QString keptBeside(dbf::Storage& storage, const QString& target,
                   const std::function<bool(dbf::File&)>& write)
{
    QString error;
    std::unique_ptr<dbf::NewFile> file = storage.createBeside(target, error);
    if (!file)
        throw Error(error);
    const QString name = nameOf(file->path());
    if (!write(file->file()))
        throw Error(file->file().errorString());
    if (!file->keep(error))
        throw Error(error);
    return name;
}

} // namespace

QString stepRecordPath(const QString& path)
{
    return path + QStringLiteral(".step~");
}

FileStep::Side FileStep::sideOf(dbf::Table& table)
{
    Side side;
    side.records = table.recordCount();
    side.head = table.readFile(0, kHeadBytes);
    const qint64 end = table.recordOffset(quint32(side.records));
    const qint64 size = table.fileSize();
    if (size > end)
        side.tail = table.readFile(end, size - end);
    QString error;
    std::unique_ptr<dbf::File> index =
        table.storage().open(table.indexPath(), dbf::OpenMode::ReadOnly, error);
    if (index) {
        QByteArray bytes(index->size(), Qt::Uninitialized);
        if (!bytes.isEmpty() && !index->read(0, bytes.data(), bytes.size()))
            throw Error(QStringLiteral("Не удалось прочитать %1: %2")
                            .arg(nameOf(table.indexPath()), index->errorString()));
        side.index = std::move(bytes);
    }
    return side;
}

FileStep FileStep::recordEdit(quint32 record, QByteArrayView before, QByteArrayView after)
{
    FileStep step;
    step.patch(record, 0, before, after);
    return step;
}

FileStep::FileStep(Side before, Side after)
    : m_whole(true), m_before(std::move(before)), m_after(std::move(after))
{
    m_indexChanged = m_before.index != m_after.index;
    for (std::optional<QByteArray>* index : {&m_before.index, &m_after.index}) {
        if (!m_indexChanged)
            index->reset(); // left as it was: nothing to keep of it
        else if (*index)
            **index = qCompress(**index, 1); // its keys and record numbers pack well
    }
}

void FileStep::patch(quint32 record, int offset, QByteArrayView before, QByteArrayView after)
{
    // Only the bytes that differ.
    qsizetype first = 0;
    qsizetype last = std::min(before.size(), after.size());
    while (first < last && before[first] == after[first])
        ++first;
    while (last > first && before[last - 1] == after[last - 1])
        --last;
    if (first == last)
        return;
    m_patches.push_back({record, offset + int(first),
                         before.sliced(first, last - first).toByteArray(),
                         after.sliced(first, last - first).toByteArray()});
}

void FileStep::removed(quint32 record, QByteArrayView bytes)
{
    m_removed.push_back({record, bytes.toByteArray()});
}

void FileStep::appended(QByteArrayView records)
{
    m_appended += records;
}

bool FileStep::isEmpty() const
{
    return m_patches.empty() && m_removed.empty() && m_appended.isEmpty() &&
           (!m_whole || (m_before.head == m_after.head && m_before.tail == m_after.tail &&
                         m_before.records == m_after.records && !m_indexChanged));
}

qint64 FileStep::memory() const
{
    qint64 bytes =
        qint64(sizeof(FileStep)) + bytesOf(m_before) + bytesOf(m_after) + m_appended.size();
    for (const Patch& patch : m_patches)
        bytes += qint64(sizeof(Patch)) + patch.before.size() + patch.after.size();
    for (const Removed& record : m_removed)
        bytes += qint64(sizeof(Removed)) + record.bytes.size();
    return bytes;
}

std::vector<StepOp> FileStep::inPlace(const dbf::Table& table, const Side& side, bool after) const
{
    std::vector<Op> ops;
    for (const Patch& patch : m_patches)
        ops.push_back({Op::Write,
                       Op::Data,
                       table.recordOffset(patch.record) + patch.offset,
                       after ? patch.after : patch.before,
                       {}});
    if (!m_whole)
        return ops;
    if (after && !m_appended.isEmpty())
        ops.push_back(
            {Op::Write, Op::Data, table.recordOffset(quint32(m_before.records)), m_appended, {}});
    // The end first, the header last; the length is set at the very end, so that going
    // back over an append writes only where the file already has room.
    const qint64 end = table.recordOffset(quint32(side.records));
    if (!side.tail.isEmpty())
        ops.push_back({Op::Write, Op::Data, end, side.tail, {}});
    ops.push_back({Op::Write, Op::Data, 0, side.head, {}});
    ops.push_back({Op::Resize, Op::Data, end + side.tail.size(), {}, {}});
    return ops;
}

// What is written whole goes to new files beside the data file first, named in `made`; they
// take their places in the steps the record names. The record is written last, whole or not
// at all; when anything fails before it is, the new files go and nothing else was touched.
std::vector<StepOp> FileStep::prepare(dbf::Table& table, const Side& to, bool back,
                                      std::vector<QString>& made) const
{
    dbf::Storage& storage = table.storage();
    const QString path = table.path();
    const QString indexPath = table.indexPath();
    std::vector<Op> ops;
    try {
        if (!m_removed.empty()) {
            made.push_back(keptBeside(storage, path, [&](dbf::File& file) {
                return writeRebuilt(table, file, to, back);
            }));
            ops.push_back({Op::Replace, Op::Data, 0, {}, made.back()});
        } else {
            ops = inPlace(table, to, !back);
        }
        if (m_indexChanged && to.index) {
            const QByteArray bytes = qUncompress(*to.index);
            made.push_back(keptBeside(storage, indexPath, [&bytes](dbf::File& file) {
                return file.write(0, bytes.constData(), bytes.size());
            }));
            ops.push_back({Op::Replace, Op::Index, 0, {}, made.back()});
        } else if (m_indexChanged) {
            ops.push_back({Op::Remove, Op::Index, 0, {}, {}});
        }
        QString error;
        if (!storage.commit(stepRecordPath(path), serialized(ops), error))
            throw Error(error);
    } catch (const Error&) {
        const QDir folder = QFileInfo(path).absoluteDir();
        for (const QString& name : made)
            storage.remove(folder.filePath(name));
        made.clear();
        throw;
    }
    return ops;
}

void FileStep::apply(dbf::Table& table, bool back) const
{
    dbf::Storage& storage = table.storage();
    const QString path = table.path();
    const QString indexPath = table.indexPath();
    const QString pending = stepRecordPath(path);
    const Side& to = back ? m_before : m_after;
    const Side& from = back ? m_after : m_before;

    // How to go back to where it started when the disk refuses half way; worked out while the
    // table still knows the file's layout.
    const std::vector<Op> undo = m_removed.empty() ? inPlace(table, from, back) : std::vector<Op>();
    std::vector<QString> made;
    const std::vector<Op> ops = prepare(table, to, back, made);
    const QDir folder = QFileInfo(path).absoluteDir();
    const auto removeMade = [&] {
        for (const QString& name : made)
            storage.remove(folder.filePath(name));
    };

    QString error;
    if (!m_whole) {
        // A record edit goes through the open table, which keeps its rows and sort.
        try {
            for (const Patch& patch : m_patches) {
                QByteArray bytes = table.recordBytes(patch.record).toByteArray();
                const QByteArray& put = back ? patch.before : patch.after;
                std::memcpy(bytes.data() + patch.offset, put.constData(), size_t(put.size()));
                table.putRecord(patch.record, bytes);
            }
            table.sync();
            storage.remove(pending);
            return;
        } catch (const Error& e) {
            error = e.text();
        }
        table.abandon();
    } else {
        table.abandon();
        if (replay(storage, path, indexPath, ops, error) == ops.size()) {
            storage.remove(pending);
            return;
        }
    }
    // Half done: back to where it started, if the disk lets it.
    bool putBack = false;
    if (m_removed.empty()) {
        QString ignored;
        putBack = replay(storage, path, indexPath, undo, ignored) == undo.size();
    } else {
        // Only renaming failed: when the data file is still the old one, nothing happened.
        putBack = storage.exists(folder.filePath(ops.front().temp));
    }
    if (putBack) {
        removeMade();
        storage.remove(pending);
        throw Error(error);
    }
    throw Error(
        QStringLiteral("%1; файл будет приведен в порядок, когда его откроют снова").arg(error));
}

bool FileStep::writeRebuilt(dbf::Table& table, dbf::File& file, const Side& to, bool back) const
{
    // The header as it stands, with the side's first bytes; the side's records, a block of
    // about a mebibyte at a time; the side's end.
    constexpr qint64 kBlock = qint64(1) << 20;
    QByteArray block = table.readFile(0, table.headerLength());
    block.replace(0, to.head.size(), to.head);
    qint64 at = 0;
    const auto flush = [&] {
        if (!file.write(at, block.constData(), block.size()))
            return false;
        at += block.size();
        block.resize(0);
        return true;
    };
    // Going back the removed records return to their places; going forward they are left out.
    auto removed = m_removed.begin();
    quint32 current = 0;
    for (quint32 record = 0; record < quint32(back ? to.records : m_before.records); ++record) {
        if (removed != m_removed.end() && removed->record == record) {
            if (back)
                block.append(removed->bytes);
            else
                ++current;
            ++removed;
        } else {
            block.append(table.recordBytes(current++));
        }
        if (block.size() >= kBlock && !flush())
            return false;
    }
    block.append(to.tail);
    return flush();
}

QString finishInterruptedStep(dbf::Storage& storage, const QString& path, const QString& indexPath)
{
    const QString pending = stepRecordPath(path);
    QString done;
    if (storage.exists(pending)) {
        // Not while another program has the file: it may be the one doing the step.
        QString error;
        if (std::unique_ptr<dbf::File> held = storage.open(path, dbf::OpenMode::ReadWrite, error);
            held && !held->lock())
            throw Error(QStringLiteral("%1 уже открыт другой программой").arg(nameOf(path)));
        std::unique_ptr<dbf::File> file = storage.open(pending, dbf::OpenMode::ReadOnly, error);
        QByteArray bytes;
        if (file) {
            bytes.resize(file->size());
            if (!file->read(0, bytes.data(), bytes.size()))
                bytes.clear();
        }
        file.reset();
        // Written whole or not at all; one that cannot be read names nothing to finish.
        if (const std::optional<std::vector<Op>> ops = parsed(bytes)) {
            if (replay(storage, path, indexPath, *ops, error) != ops->size())
                throw Error(QStringLiteral("Не удалось довести до конца отмену, прерванную "
                                           "в прошлый раз, в %1: %2. Файл не изменен.")
                                .arg(nameOf(path), error));
            done = QStringLiteral("Отмена или возврат, прерванные в прошлый раз, доведены до "
                                  "конца в %1")
                       .arg(nameOf(path));
        }
        storage.remove(pending);
    }
    for (const QString& target : {path, indexPath, pending})
        storage.removeLeftBeside(target);
    return done;
}

} // namespace t7
