// Files opened without the open dialog: the last five opened, in the Файл menu and the
// settings, and a data file dropped on the window.

#include "ui/main.h"

#include "common/error.h"
#include "common/guard.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

namespace t7 {

// Reads keys Recent_1 to Recent_5 in order and skips empty ones, so gaps close up and at most five
// paths return; without settings the list is empty.
QStringList TForm1::recentFiles() const
{
    QStringList files;
    for (int i = 1; m_settings && i <= 5; ++i) {
        const QString path = m_settings->value(QStringLiteral("Recent_%1").arg(i)).toString();
        if (!path.isEmpty())
            files << path;
    }
    return files;
}

void TForm1::setRecentFiles(const QStringList& files)
{
    if (!m_settings)
        return;
    // Keys past the list's length are removed, so a shorter list leaves no stale entries behind;
    // the menu is then rebuilt from what was written.
    for (int i = 1; i <= 5; ++i) {
        if (i <= files.size())
            m_settings->setValue(QStringLiteral("Recent_%1").arg(i), files[i - 1]);
        else
            m_settings->remove(QStringLiteral("Recent_%1").arg(i));
    }
    m_settings->sync();
    showRecent();
}

void TForm1::rememberRecent(const QString& path)
{
    // An absolute path makes one file reached by different relative paths a single entry; removing
    // it before prepending moves it to the top, e.g. [a, b, c] opening b gives [b, a, c], and
    // mid(0, 5) drops a sixth.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    files.removeAll(absolute);
    files.prepend(absolute);
    setRecentFiles(files.mid(0, 5));
}

void TForm1::showRecent()
{
    const QStringList files = recentFiles();
    const QList<QAction*> actions{Recent1, Recent2, Recent3, Recent4, Recent5};
    for (int i = 0; i < actions.size(); ++i) {
        // Actions past the list are hidden; each shown one reads like "&1 name.db", giving an
        // accelerator key, with the full native path as its tips.
        actions[i]->setVisible(i < files.size());
        if (i < files.size()) {
            actions[i]->setText(
                QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()));
            actions[i]->setToolTip(QDir::toNativeSeparators(files[i]));
            actions[i]->setStatusTip(QDir::toNativeSeparators(files[i]));
        }
    }
    N42->setVisible(!files.isEmpty());
}

void TForm1::openRecent(int index)
{
    QStringList files = recentFiles();
    if (index >= files.size())
        return;
    const QString path = files[index];
    // A vanished file is dropped from the stored list and the operator warned, rather than
    // attempting the open.
    if (!QFileInfo::exists(path)) {
        files.removeAt(index);
        setRecentFiles(files);
        m_prompts.message(QStringLiteral("Файла %1 больше нет; он убран из списка")
                              .arg(QDir::toNativeSeparators(path)),
                          errorCaption(), Icon::Warning);
        return;
    }
    m_commands.openChosen(path);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only a single local file ending in .db, in any case, is accepted, so dragEnterEvent refuses
    // any other drop.
    if (urls.size() == 1 && urls.first().isLocalFile() &&
        urls.first().toLocalFile().endsWith(QStringLiteral(".db"), Qt::CaseInsensitive))
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const QString path = event->mimeData()->urls().value(0).toLocalFile();
    event->acceptProposedAction();
    // Opening may throw, so it runs through guarded with the prompts.
    guarded(m_prompts, [this, path] { m_commands.openChosen(path); });
}

} // namespace t7
