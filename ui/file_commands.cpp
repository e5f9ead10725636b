/*
 * Runs the data file's menu commands: each one asks the operator through the prompts (file
 * dialogs, the save question, messages), hands the work to the data file and reports through the
 * view. New and Append first run the receive callback and, when the transfer is accepted, pass it
 * to the transferred callback before the device image is converted. Create and open close any open
 * file first, so Close_DB's save question and layout save always come before the file changes.
 */
#include "ui/file_commands.h"

#include "common/error.h"
#include "common/product.h"
#include "ui/file_view.h"

#include <QDir>
#include <QFileInfo>

namespace t7 {

namespace {

// New and Open share this spec and differ in filter and overwrite; only New passes true, so only
// it asks before replacing a file.
FileDialogSpec dataFileDialog(const QString& filter, const QString& folder, bool overwrite)
{
    FileDialogSpec spec;
    spec.filter = filter;
    spec.defaultSuffix = QStringLiteral("db");
    spec.folder = folder;
    spec.confirmOverwrite = overwrite;
    return spec;
}

} // namespace

QString fileCaption(const QString& path)
{
    // For C:\data\test.db completeBaseName gives "test"; for a.b.db it gives "a.b", since only the
    // last suffix is dropped.
    return QFileInfo(path).completeBaseName() + QStringLiteral(" - ") + ProductTitle();
}

DataFileCommands::DataFileCommands(FileView& form, DataFile& file, Prompts& prompts)
    : m_form(form), m_file(file), m_prompts(prompts)
{}

void DataFileCommands::N2Click()
{
    if (TableOpen())
        Close_DB();
    // An existing file is replaced only after the operator agreed to it.
    const QString path = m_prompts.saveFileName(
        dataFileDialog(QStringLiteral("Файлы данных|*.db"), DialogFolder, true));
    if (path.isEmpty())
        return;
    // A cancelled or failed receive creates nothing, though a file open before has already been
    // closed above.
    const Received received = receive();
    if (received.result != mrOk)
        return;
    transferred(received);
    Create_DB(path, received.image);
}

void DataFileCommands::Create_DB(const QString& path, QByteArrayView image)
{
    // Only the empty-archive case is reported; any other outcome of create is not checked here.
    if (m_file.create(path, image).archiveEmpty())
        m_prompts.message(QStringLiteral("Архив прибора пуст!"), errorCaption(), Icon::Information);
}

void DataFileCommands::N3Click()
{
    const QString path = m_prompts.openFileName(
        dataFileDialog(QStringLiteral("Базы данных|*.db"), DialogFolder, false));
    if (!path.isEmpty())
        openChosen(path);
}

void DataFileCommands::openChosen(const QString& path)
{
    if (TableOpen())
        Close_DB();
    // The working folder is set before the open, so it holds the chosen folder even when the open
    // fails.
    WorkingFolder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    Open_DB(path);
}

bool DataFileCommands::Open_DB(const QString& path)
{
    // Repeats openChosen's check, so callers that reach Open_DB directly also get the save
    // question for the file open now.
    if (TableOpen())
        Close_DB();
    try {
        m_file.open(path);
    } catch (const Error& e) {
        // The engine's words go to the status bar too; the message is the one operators know,
        // with why under it (a file another program holds is no damaged one). A file that is
        // not there is said so.
        m_form.showStatus(e.text());
        m_prompts.message(
            QFileInfo::exists(path)
                ? QStringLiteral("База данных повреждена !\n\n") + e.text()
                : QStringLiteral("Файл %1 не найден").arg(QDir::toNativeSeparators(path)),
            errorCaption(), Icon::Error);
        return false;
    }
    m_form.setCaption(fileCaption(path));
    return true;
}

void DataFileCommands::N4Click()
{
    if (!TableOpen())
        return;
    const Received received = receive();
    // Unlike New, a result other than OK or Cancel still converts the image, only without
    // reporting the transfer.
    if (received.result == mrCancel)
        return;
    if (received.result == mrOk)
        transferred(received);
    Append_DB(received.image);
}

void DataFileCommands::Append_DB(QByteArrayView image)
{
    // Sort marks are cleared and an open cell edit posted before the file is touched; afterwards
    // the grid is shown from its first row.
    m_form.clearSortMarks();
    m_form.commitGridEdit();
    const Conversion done = m_file.append(image);
    m_form.tab_vis_en();
    m_form.showStatus(done.added > 0 ? QStringLiteral("Добавлено записей: %1").arg(done.added)
                                     : QStringLiteral("Новых записей в архиве нет"));
}

void DataFileCommands::Save_DB()
{
    if (!TableOpen())
        return;
    m_form.commitGridEdit();
    m_file.save();
}

void DataFileCommands::Close_DB()
{
    // Save_DB runs only on Yes; any other answer closes without saving, and the grid's layout is
    // kept either way.
    if (TableModified() && m_prompts.question(QStringLiteral("Сохранить изменения в таблицах ?"),
                                              ProductTitle(), Icon::Question) == Answer::Yes)
        Save_DB();
    m_form.Save_Layout(layoutValueName());
    m_file.close();
}

} // namespace t7
