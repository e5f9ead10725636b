/*
 * Wraps Qt's modal dialogs behind the Prompts interface, with each call building a dialog parented
 * to m_parent, running it with exec() and turning the outcome into a plain value. Cancelling gives
 * an empty string or std::nullopt. The file dialogs share qtFilter and sizeFileDialog. withSuffix
 * and suffixOf make sure a returned file name carries an extension.
 */
#include "ui/widget_prompts.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTreeView>

namespace t7 {

namespace {

QMessageBox::Icon qtIcon(Icon icon)
{
    // Any value not listed falls through to NoIcon rather than failing.
    switch (icon) {
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Question:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

QString withSuffix(const QString& path, const QString& suffix)
{
    // A suffix is added only when the path has no extension, so "report" with "xlsx" becomes
    // "report.xlsx" while "report.csv" is returned unchanged.
    if (path.isEmpty() || suffix.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    return path + QLatin1Char('.') + suffix;
}

// The extension of a filter entry "Книга Excel (*.xlsx)"; empty when it has none.
QString suffixOf(const QString& filter)
{
    const qsizetype dot = filter.indexOf(QStringLiteral("*."));
    if (dot < 0)
        return {};
    QString suffix = filter.mid(dot + 2);
    // The suffix ends at a space, ';' or ')', so "Data (*.csv *.txt)" yields "csv", the first
    // pattern's extension.
    const qsizetype end = suffix.indexOf(QRegularExpression(QStringLiteral("[ ;)]")));
    return end < 0 ? suffix : suffix.left(end);
}

// Wide enough that a file's name, size, kind and date all show in full.
void sizeFileDialog(QFileDialog& dialog)
{
    dialog.resize(900, 540);
    // The tree view is looked up by object name and may be absent, for example in a native dialog;
    // then only the overall size applies.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < 4; ++column)
            view->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

} // namespace

QString qtFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    // Entries are read in name|pattern pairs and a trailing unpaired part is dropped, so
    // "Data|*.db;*.bak|All|*" becomes "Data (*.db *.bak);;All (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        filters.append(parts[i] + QStringLiteral(" (") +
                       QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                       QLatin1Char(')'));
    return filters.join(QStringLiteral(";;"));
}

void WidgetPrompts::message(const QString& text, const QString& caption, Icon icon)
{
    QMessageBox box(qtIcon(icon), caption, text, QMessageBox::Ok, m_parent);
    box.exec();
}

Answer WidgetPrompts::question(const QString& text, const QString& caption, Icon icon)
{
    QMessageBox box(qtIcon(icon), caption, text, QMessageBox::Yes | QMessageBox::No, m_parent);
    // Any result other than Yes, including closing the box, counts as No.
    return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

QString WidgetPrompts::saveFileName(const FileDialogSpec& spec)
{
    QFileDialog dialog(m_parent, QString(), spec.folder, qtFilter(spec.filter));
    sizeFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(spec.defaultSuffix);
    // The extension follows the chosen kind of file.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& filter) noexcept {
                         const QString suffix = suffixOf(filter);
                         if (!suffix.isEmpty())
                             dialog.setDefaultSuffix(suffix);
                     });
    if (!spec.confirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!spec.fileName.isEmpty())
        dialog.selectFile(spec.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // This uses the dialog's current default suffix, which may have been changed by the
    // filter-selection handler, not the one from spec.
    return withSuffix(dialog.selectedFiles().constFirst(), dialog.defaultSuffix());
}

QString WidgetPrompts::openFileName(const FileDialogSpec& spec)
{
    QFileDialog dialog(m_parent, QString(), spec.folder, qtFilter(spec.filter));
    sizeFileDialog(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(spec.defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // A chosen file name without an extension gets spec.defaultSuffix appended.
    return withSuffix(dialog.selectedFiles().constFirst(), spec.defaultSuffix);
}

std::optional<quint32> WidgetPrompts::chooseColor(quint32 initial)
{
    // Colours are packed with red in the low byte, green next and blue in the third, so 0x0000FF
    // is pure red; the top byte is ignored.
    const QColor start(int(initial & 0xFF), int((initial >> 8) & 0xFF),
                       int((initial >> 16) & 0xFF));
    const QColor chosen = QColorDialog::getColor(start, m_parent);
    // An invalid colour means the dialog was cancelled.
    if (!chosen.isValid())
        return std::nullopt;
    return quint32(chosen.red()) | quint32(chosen.green()) << 8 | quint32(chosen.blue()) << 16;
}

std::optional<QString> WidgetPrompts::askText(const QString& label, const QString& caption)
{
    bool ok = false;
    const QString text =
        QInputDialog::getText(m_parent, caption, label, QLineEdit::Normal, QString(), &ok);
    // An empty but accepted entry is returned as an empty string, which is distinct from
    // cancelling.
    if (!ok)
        return std::nullopt;
    return text;
}

} // namespace t7
