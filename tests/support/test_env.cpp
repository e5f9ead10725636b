/*
 * Helpers for tests that touch settings, built programs and files. isolateSettings redirects each
 * place the settings and data stores may look into a temporary folder. builtProgram finds a
 * program under the folder named by TESKAR7_BIN. The rest read, write or list plain files.
 */
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace t7::test {

void isolateSettings(const QTemporaryDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("config"));
    QDir().mkpath(path);
    // The environment is changed as well as QSettings' paths. Code that works out its folders from
    // XDG_CONFIG_HOME, HOME, XDG_DATA_HOME or APPDATA then also lands under dir.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path));
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    // Where the own archive lives on Windows (the registry's settings are the Wine prefix's,
    // which is the build's own).
    qputenv("APPDATA",
            QFile::encodeName(QDir::toNativeSeparators(dir.filePath(QStringLiteral("data")))));
    // Both the native and the INI user-scope settings point at the same config folder.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
}

bool hasHostTool(const QString& path)
{
#ifdef Q_OS_WIN
    // On Windows the answer is false whatever path is given.
    Q_UNUSED(path);
    return false;
#else
    return QFile::exists(path);
#endif
}

QString builtProgram(const QString& program)
{
#ifdef Q_OS_WIN
    const QString name = program + QStringLiteral(".exe");
#else
    const QString& name = program;
#endif
    // Tried in order: tools/sim, tools/cli, then app. With TESKAR7_BIN unset, the candidates start
    // at the root folder.
    const QByteArray root = qgetenv("TESKAR7_BIN");
    const QStringList candidates = {
        QString::fromLocal8Bit(root) + QStringLiteral("/tools/sim/") + name,
        QString::fromLocal8Bit(root) + QStringLiteral("/tools/cli/") + name,
        QString::fromLocal8Bit(root) + QStringLiteral("/app/") + name,
    };
    for (const QString& path : candidates) {
        if (QFile::exists(path))
            return path;
    }
    // When no candidate exists, the bare name is returned, with .exe on Windows.
    return name;
}

QStringList leftBeside(const QString& path)
{
    const QFileInfo info(path);
    // Matches the file name followed by a dot and anything ending in ~, such as data.db.new~
    // beside data.db. Hidden and system files are included.
    return info.absoluteDir().entryList({info.fileName() + QStringLiteral(".*~")},
                                        QDir::Files | QDir::Hidden | QDir::System);
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // False unless the file opens and every byte is written.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace t7::test
