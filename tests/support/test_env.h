#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace t7::test {

// Points the settings store at a fresh temporary folder, so that no test reads or writes
// the user's real settings. Call before anything opens the settings.
void isolateSettings(const QTemporaryDir& dir);

// Whether a tool of the Linux host (poppler's pdftotext, pdfinfo) can be run at `path`: never
// from a Windows test under Wine, which cannot start it.
bool hasHostTool(const QString& path);

// Path of a built program of this project (teskar7-sim, teskar7-cli, teskar7).
QString builtProgram(const QString& name);

// The files a write beside `path` left next to it ("NAME.….new~" and the like).
QStringList leftBeside(const QString& path);

// A file's bytes (none when it does not open), and bytes written as a whole file.
QByteArray fileBytes(const QString& path);
bool writeBytes(const QString& path, const QByteArray& bytes);

} // namespace t7::test
