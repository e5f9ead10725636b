/*
 * Shows an HTML manual read from a file, with a two-level contents tree built from its anchored h1
 * and h2 headings and a search that wraps around. openFile fills both the browser and the tree.
 * Each tree item keeps its heading's id in its user-role data, and clicking the item scrolls the
 * text to that anchor. Pressing Enter in the search field runs findNext. Any edit by the operator
 * clears the status label, which only shows a failed search.
 */
#include "app/help_window.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace t7 {

HelpWindow::HelpWindow(QWidget* parent)
    : QDialog(parent, Qt::Window), m_contents(new QTreeWidget(this)),
      m_text(new QTextBrowser(this)), m_finder(new QLineEdit(this)), m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Помощь - ТЕСКАР-7"));
    resize(900, 640);
    m_contents->setHeaderLabel(QStringLiteral("Содержание"));
    m_finder->setPlaceholderText(QStringLiteral("Найти в тексте"));
    m_finder->setClearButtonEnabled(true);
    // External links are not passed on to the desktop's browser.
    m_text->setOpenExternalLinks(false);

    auto* search = new QHBoxLayout;
    search->addWidget(new QLabel(QStringLiteral("Поиск:"), this));
    search->addWidget(m_finder);
    search->addWidget(m_status);
    m_status->setMinimumWidth(220);
    auto* splitter = new QSplitter(this);
    splitter->addWidget(m_contents);
    splitter->addWidget(m_text);
    // Index 1 is the text pane, so it takes three parts of any extra width for each part the
    // contents get.
    splitter->setStretchFactor(1, 3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(search);
    layout->addWidget(splitter, 1);

    connect(m_contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // The data is the id captured from the heading in openFile.
        m_text->scrollToAnchor(item->data(0, Qt::UserRole).toString());
    });
    connect(m_finder, &QLineEdit::returnPressed, this, &HelpWindow::findNext);
    // textEdited fires only on the operator's edits, not on setText, so a "not found" message goes
    // away as soon as the words change.
    connect(m_finder, &QLineEdit::textEdited, m_status, &QLabel::clear);
}

bool HelpWindow::openFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Only the file name is shown, HTML-escaped so that a name with < or & stays text; the
        // contents tree from an earlier file is left as it was, since it is cleared only after a
        // successful read.
        m_text->setHtml(QStringLiteral("<p>Файл справки %1 не найден.</p>")
                            .arg(QFileInfo(path).fileName().toHtmlEscaped()));
        return false;
    }
    const QString html = QString::fromUtf8(file.readAll());
    // Relative image and link paths in the manual resolve against the file's own folder.
    m_text->setSearchPaths({QFileInfo(path).absolutePath()});
    m_text->setHtml(html);
    // The contents: every heading that carries an anchor.
    m_contents->clear();
    // Group 1 is the level, group 2 a double-quoted id in the opening tag, group 3 the inner HTML,
    // taken lazily up to the matching closing tag; for example <h2 class="x" id="setup">Port
    // <b>setup</b></h2> gives level 2, id setup, title "Port setup".
    static const QRegularExpression heading(
        QStringLiteral("<h([12])[^>]*id=\"([^\"]+)\"[^>]*>(.*?)</h\\1>"),
        QRegularExpression::DotMatchesEverythingOption);
    QTreeWidgetItem* chapter = nullptr;
    for (auto it = heading.globalMatch(html); it.hasNext();) {
        const auto match = it.next();
        QString title = match.captured(3);
        title.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        // An h2 before any h1 becomes a top-level item; each h1 becomes the chapter that the h2s
        // after it go under.
        auto* item = match.captured(1) == QLatin1String("1") || !chapter
                         ? new QTreeWidgetItem(m_contents)
                         : new QTreeWidgetItem(chapter);
        if (match.captured(1) == QLatin1String("1"))
            chapter = item;
        // simplified() folds the line breaks and runs of spaces left after the tags are stripped.
        item->setText(0, title.simplified());
        item->setData(0, Qt::UserRole, match.captured(2));
    }
    m_contents->expandAll();
    // Puts the view and the search start at the top of the new text.
    m_text->moveCursor(QTextCursor::Start);
    return true;
}

bool HelpWindow::findNext()
{
    // Cleared first so that an old "not found" stays away after a successful search.
    m_status->clear();
    const QString words = m_finder->text().trimmed();
    if (words.isEmpty())
        return false;
    // Searches forward from the cursor and selects the match, so the next call continues after it.
    if (m_text->find(words))
        return true;
    // Nothing up to the end: starts over from the top once, so a word found only earlier is still
    // reached.
    m_text->moveCursor(QTextCursor::Start);
    if (m_text->find(words))
        return true;
    m_status->setText(QStringLiteral("«%1» в справке не найдено").arg(words));
    return false;
}

} // namespace t7
