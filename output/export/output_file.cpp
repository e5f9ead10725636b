/*
 * Decides whether an export's target file can be written and opens the new file beside it.
 * cannotCreateReason runs cheap checks first (the path itself, its folder, a lock file, write
 * permission), then tries a real creation; createOutput reuses those checks and turns any reason
 * into a thrown message.
 */
#include "output/export/output_file.h"

#include "common/disk_file.h"
#include "common/error.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace t7::report {

namespace {

QString capitalized(QString text)
{
    // An empty reason stays empty instead of indexing a missing first character.
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

QString cannotCreateReason(const QString& path)
{
    const QFileInfo info(path);
    if (const QString reason = notAnOutputFile(path); !reason.isEmpty())
        return reason;
    const QFileInfo folder(info.absolutePath());
    if (!folder.exists())
        return systemErrorText(ENOENT);
    if (!folder.isDir())
        return systemErrorText(ENOTDIR);
    // LibreOffice marks a document it holds open with a lock file beside it.
    if (QFileInfo::exists(
            QDir(info.absolutePath()).filePath(QStringLiteral(".~lock.%1#").arg(info.fileName()))))
        return QStringLiteral("файл открыт в другой программе");
    if (info.exists() && !info.isWritable())
        return systemErrorText(EACCES);
    // The folder takes a new file: the one written beside the target.
    QString error;
    // The trial file is dropped at once; only the error text it leaves counts.
    FileBeside::create(path, error);
    return error;
}

QString cannotCreateMessage(const QString& path, const QString& reason)
{
    return QStringLiteral("Cannot create file \"%1\". %2.")
        .arg(QDir::toNativeSeparators(path), capitalized(reason));
}

std::unique_ptr<FileBeside> createOutput(const QString& path)
{
    QString error = cannotCreateReason(path);
    std::unique_ptr<FileBeside> file;
    // If a check failed, file stays null and the throw carries that reason.
    if (error.isEmpty())
        file = FileBeside::create(path, error);
    if (!file)
        throw Error(cannotCreateMessage(path, error));
    return file;
}

} // namespace t7::report
