/*
 * Provides the lab archive's search window, a paged table model over an ArchiveReader, and the
 * dialog that chooses where the archive is. ArchiveModel first asks the reader to count the
 * query's rows. When a view asks for data of an unread row, the model requests that row's page,
 * keeping at most kPagesKept pages with the most recent first. Replies are matched by request
 * number, so answers to a search or sort that was given up are dropped. ArchiveWindow owns the
 * reader, hands it to the model in connectArchive, and handles history and export replies itself.
 * Every button and signal handler runs inside guarded, so a thrown Error reaches Prompts as a
 * message.
 */
#include "ui/archive_window.h"

#include "common/error.h"
#include "common/guard.h"
#include "common/product.h"
#include "common/prompts.h"
#include "data/measurement.h"
#include "output/export/workbook_export.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace t7 {

namespace {

// The column captions of the grid, for the archived fields.
QString captionOf(const QString& field)
{
    // A linear search of the grid's column specs; a field the grid does not know is shown by its
    // own name.
    for (const GridColumnSpec& column : measurementGridColumns())
        if (column.field == field)
            return column.caption;
    return field;
}

// Tries a decimal comma first, then a point, so both "12,5" and "12.5" give 12.5; surrounding
// spaces are ignored, and nothing is returned when neither form parses.
std::optional<double> valueOf(const QString& text)
{
    if (const std::optional<double> value = parseDecimal(text.trimmed(), QLatin1Char(',')))
        return value;
    return parseDecimal(text.trimmed(), QLatin1Char('.'));
}

// Figures are worked out for at most this many rows marked: more would read too many pages.
constexpr int kFiguresRows = 10000;

// The grid's shown columns the archive keeps, in the grid's order.
const QStringList& shownFields()
{
    // Built on the first call and kept from then on. Model column i is entry i of this list, and
    // the two columns after the last entry are the file and the record.
    static const QStringList fields = [] {
        QStringList names;
        for (const GridColumnSpec& column : measurementGridColumns())
            if (column.visible && archive::archivedFields().contains(column.field))
                names << column.field;
        return names;
    }();
    return fields;
}

// A long caption on two lines, broken at the space nearest its middle.
QString twoLines(const QString& caption)
{
    // Captions shorter than 16 characters stay on one line.
    if (caption.size() < 16)
        return caption;
    qsizetype best = -1;
    // Only a strictly closer space replaces best, so a tie goes to the earlier space. For example,
    // "Temperature of sample" has 21 characters and a middle at 10. Its spaces are at 11 and 14,
    // at distances 1 and 4, so it becomes "Temperature\nof sample".
    for (qsizetype i = 0; i < caption.size(); ++i)
        if (caption[i] == QLatin1Char(' ') &&
            (best < 0 || qAbs(i - caption.size() / 2) < qAbs(best - caption.size() / 2)))
            best = i;
    // A caption with no space is returned whole, however long.
    if (best < 0)
        return caption;
    QString broken = caption;
    broken[best] = QLatin1Char('\n');
    return broken;
}

} // namespace

ArchiveModel::ArchiveModel(QObject* parent) : QAbstractTableModel(parent) {}

void ArchiveModel::setReader(archive::ArchiveReader* reader)
{
    // The old reader's signals are cut first, so its late replies cannot reach this model.
    if (m_reader)
        disconnect(m_reader, nullptr, this, nullptr);
    beginResetModel();
    m_reader = reader;
    m_rows = 0;
    m_counting = false;
    m_asked.clear();
    forgetPages();
    endResetModel();
    // With a null reader the table stays empty, and ask() sends nothing.
    if (!reader)
        return;
    connect(reader, &archive::ArchiveReader::counted, this, &ArchiveModel::onCounted);
    connect(reader, &archive::ArchiveReader::found, this, &ArchiveModel::onFound);
    connect(reader, &archive::ArchiveReader::failed, this, &ArchiveModel::onFailed);
}

void ArchiveModel::setQuery(const archive::SearchQuery& query)
{
    m_query = query;
    // The stored query is unbounded; ask() sets the limit and offset for each page.
    m_query.limit = -1;
    m_query.offset = 0;
    if (!m_reader)
        return;
    // What was asked for the query before is of no use now.
    m_reader->supersede();
    // Page requests in flight are forgotten, so onFound drops their answers. Pages already stored
    // stay shown until the count arrives.
    m_asked.clear();
    m_countRequest = m_reader->count(m_query);
    // While the count is out, ask() sends nothing. Views ask again once onCounted resets the
    // model.
    m_counting = true;
    emit busyChanged(true);
}

void ArchiveModel::onCounted(qint64 request, qint64 rows)
{
    // Only the latest count is used; a count for an earlier query is ignored.
    if (request != m_countRequest)
        return;
    // A reset, not an insertion, because the new count may be larger or smaller. The views then
    // ask for the data of the rows they show, and that starts the page requests.
    beginResetModel();
    m_counting = false;
    m_rows = rows;
    forgetPages();
    endResetModel();
    emit counted(rows);
    emit busyChanged(busy());
}

void ArchiveModel::onFound(qint64 request, const std::vector<archive::Observation>& rows)
{
    const auto asked = m_asked.find(request);
    if (asked == m_asked.end())
        return; // for a query or an order given up since
    const qint64 number = asked->second;
    m_asked.erase(asked);
    // m_recent holds page numbers, newest first. The oldest are dropped until there is room for
    // one more, so at most kPagesKept pages stay. An evicted page is asked for again when its rows
    // are shown.
    while (m_recent.size() >= kPagesKept) {
        m_pages.erase(m_recent.back());
        m_recent.pop_back();
    }
    m_recent.push_front(number);
    m_pages[number] = rows;
    // If kPageRows were 100, page 3 would cover rows 300 to 399. With m_rows at 350, last becomes
    // 349.
    const int first = int(number * kPageRows);
    const int last = int(std::min<qint64>(m_rows, (number + 1) * kPageRows)) - 1;
    // A page lying wholly past m_rows changes no shown row, so nothing is emitted.
    if (last >= first)
        emit dataChanged(index(first, 0), index(last, columnCount() - 1));
    if (!busy())
        emit busyChanged(false);
}

void ArchiveModel::onFailed(qint64 request, const QString& why)
{
    // A failed count ends counting, and a failed page drops its request so the page can be asked
    // for again. Any other request belongs to another listener on the same reader and is left
    // alone.
    if (request == m_countRequest && m_counting) {
        m_counting = false;
    } else if (m_asked.erase(request) == 0) {
        return; // another's question
    }
    emit failed(why);
    emit busyChanged(busy());
}

void ArchiveModel::forgetPages()
{
    m_pages.clear();
    m_recent.clear();
}

void ArchiveModel::ask(qint64 number) const
{
    // No page is asked for without a reader or while the count is out.
    if (!m_reader || m_counting)
        return;
    // A scan of the requests in flight keeps at most one request per page.
    for (const auto& [request, page] : m_asked)
        if (page == number)
            return; // on its way
    archive::SearchQuery query = m_query;
    query.limit = kPageRows;
    query.offset = number * kPageRows;
    // ask() is const because data() calls it, so the members it changes have to be mutable.
    m_asked[m_reader->search(query)] = number;
    ++m_pagesRead;
}

int ArchiveModel::rowCount(const QModelIndex& parent) const
{
    // Rows past int's range are not shown, because model indexes carry int rows.
    return parent.isValid() ? 0 : int(std::min<qint64>(m_rows, std::numeric_limits<int>::max()));
}

int ArchiveModel::columnCount(const QModelIndex& parent) const
{
    // Two columns follow the fields: the file, at index fields, then the record.
    return parent.isValid() ? 0 : int(shownFields().size()) + 2;
}

QString ArchiveModel::fieldOf(int column) const
{
    return shownFields().value(column);
}

int ArchiveModel::columnOf(const QString& field) const
{
    return int(shownFields().indexOf(field));
}

QVariant ArchiveModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::TextAlignmentRole))
        return {};
    const int fields = int(shownFields().size());
    // Only the file column is left-aligned; every other column is centred.
    if (role == Qt::TextAlignmentRole)
        return index.column() == fields ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                                        : QVariant(Qt::AlignCenter);
    // Through observation(), an unread row asks for its page and shows "…" in the first column
    // only. When the page comes, onFound emits dataChanged and the view redraws the row.
    if (!isRead(index.row())) {
        observation(index.row()); // asked for
        return index.column() == 0 ? QVariant(QStringLiteral("…")) : QVariant();
    }
    const archive::Observation& o = observation(index.row());
    if (index.column() < fields)
        return o.texts.value(archive::archivedFields().indexOf(fieldOf(index.column())));
    return index.column() == fields ? QVariant(o.file) : QVariant(o.record);
}

QVariant ArchiveModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    const int fields = int(shownFields().size());
    if (section < fields)
        return twoLines(captionOf(fieldOf(section)));
    return section == fields ? QStringLiteral("Файл") : QStringLiteral("Запись");
}

void ArchiveModel::sort(int column, Qt::SortOrder order)
{
    m_query.orderBy = fieldOf(column); // the file and record columns: by date and time
    m_query.descending = order == Qt::DescendingOrder;
    // Sorting drops stored pages and pending requests but keeps m_rows, since the order does not
    // change the count. The views then ask for their pages again in the new order.
    if (m_reader)
        m_reader->supersede();
    beginResetModel();
    m_asked.clear();
    forgetPages();
    endResetModel();
    emit busyChanged(busy());
}

bool ArchiveModel::isRead(int row) const
{
    const auto found = m_pages.find(row / kPageRows);
    // A row counts as read only when its page is stored and is long enough to hold it; a short
    // last page or an evicted page leaves it unread.
    return found != m_pages.end() && size_t(row % kPageRows) < found->second.size();
}

const archive::Observation& ArchiveModel::observation(int row) const
{
    // Rows not yet read get this shared empty observation rather than a dangling reference, so
    // callers see an empty file and record.
    static const archive::Observation none;
    const qint64 number = row / kPageRows;
    const auto found = m_pages.find(number);
    if (found == m_pages.end()) {
        // Reading an unread row also asks for its page.
        ask(number);
        return none;
    }
    const size_t at = size_t(row % kPageRows);
    return at < found->second.size() ? found->second[at] : none;
}

void ArchiveWindow::addSearchFields(QVBoxLayout& layout)
{
    // Two lines of search fields, so that the window fits a screen at 150 %: the dates, the
    // comment and the file, then a value's range and "Найти".
    auto* dates = new QHBoxLayout;
    auto* values = new QHBoxLayout;
    // Makes a labelled line edit. The label is its buddy, so the "&" letter in the caption focuses
    // the edit.
    const auto field = [this](QHBoxLayout* bar, const QString& label, const char* name, int width,
                              const QString& hint) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        edit->setPlaceholderText(hint);
        edit->setMinimumWidth(width);
        auto* caption = new QLabel(label, this);
        caption->setBuddy(edit);
        bar->addWidget(caption);
        bar->addWidget(edit);
        return edit;
    };
    From = field(dates, QStringLiteral("&С"), "From", 90, QStringLiteral("ДД.ММ.ГГГГ"));
    To = field(dates, QStringLiteral("п&о"), "To", 90, QStringLiteral("ДД.ММ.ГГГГ"));
    Comment = field(dates, QStringLiteral("&Примечание содержит"), "Comment", 120, QString());
    FileName = field(dates, QStringLiteral("&Файл"), "FileName", 90, QString());
    ValueField = new QComboBox(this);
    ValueField->setObjectName(QStringLiteral("ValueField"));
    // The value list leaves out the date, time, comment and mode. Each item's data is the field
    // name, which queryOfFields reads, and its text is the grid caption.
    for (const QString& name : archive::archivedFields())
        if (name != QLatin1String("DATE") && name != QLatin1String("TIME") &&
            name != QLatin1String("COMMENT") && name != QLatin1String("MODE"))
            ValueField->addItem(captionOf(name), name);
    ValueField->setCurrentIndex(ValueField->findData(QStringLiteral("T_1"))); // A2 first
    auto* valueCaption = new QLabel(QStringLiteral("&Значение"), this);
    valueCaption->setBuddy(ValueField);
    values->addWidget(valueCaption);
    values->addWidget(ValueField);
    ValueFrom = field(values, QStringLiteral("от"), "ValueFrom", 60, QString());
    ValueTo = field(values, QStringLiteral("до"), "ValueTo", 60, QString());
    values->addStretch(1);
    Find = new QPushButton(QStringLiteral("&Найти"), this);
    Find->setObjectName(QStringLiteral("Find"));
    // As the default button, it starts a search when Enter is pressed in any field.
    Find->setDefault(true);
    values->addWidget(Find);
    layout.addLayout(dates);
    layout.addLayout(values);
}

ArchiveWindow::ArchiveWindow(Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_model(new ArchiveModel(this))
{
    setObjectName(QStringLiteral("ArchiveWindow"));
    setWindowTitle(QStringLiteral("Архив лаборатории"));
    auto* layout = new QVBoxLayout(this);

    addSearchFields(*layout);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("Found"));
    m_table->setModel(m_model);
    m_table->setSortingEnabled(true);
    // At the start no column shows as sorted.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Rows are the font's height plus 4 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_table->verticalHeader()->hide();
    layout->addWidget(m_table, 1);

    Status = new QLabel(this);
    Status->setObjectName(QStringLiteral("Status"));
    layout->addWidget(Status);

    auto* buttons = new QDialogButtonBox(this);
    Open = buttons->addButton(QStringLiteral("&Открыть файл"), QDialogButtonBox::ActionRole);
    History = buttons->addButton(QStringLiteral("&История"), QDialogButtonBox::ActionRole);
    Export = buttons->addButton(QStringLiteral("&Экспорт…"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    Open->setObjectName(QStringLiteral("Open"));
    History->setObjectName(QStringLiteral("History"));
    Export->setObjectName(QStringLiteral("Export"));
    layout->addWidget(buttons);

    // Wraps a member function so each slot runs inside guarded; an Error thrown by find, for
    // example, becomes a message instead of leaving the slot.
    const auto handler = [this](void (ArchiveWindow::*member)()) {
        return [this, member] { guarded(m_prompts, [this, member] { (this->*member)(); }); };
    };
    connect(Find, &QPushButton::clicked, this, handler(&ArchiveWindow::find));
    connect(Open, &QPushButton::clicked, this, handler(&ArchiveWindow::openSelected));
    connect(History, &QPushButton::clicked, this, handler(&ArchiveWindow::showHistory));
    connect(Export, &QPushButton::clicked, this, handler(&ArchiveWindow::exportFound));
    connect(m_table, &QTableView::doubleClicked, this, handler(&ArchiveWindow::openSelected));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The status shows figures for the selected rows, so it is rebuilt whenever the selection
    // changes.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { guarded(m_prompts, [this] { showStatus(); }); });
    connect(m_model, &QAbstractItemModel::modelReset, this,
            [this] { guarded(m_prompts, [this] { showStatus(); }); });
    // Figures of rows whose pages have just come; the columns as wide as the first page
    // needs.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] {
        guarded(m_prompts, [this] {
            // Widths are set once per archive (connectArchive clears the flag), after row 0 has
            // been read. Each width is capped at 260 pixels, so a long path or comment cannot
            // stretch the table.
            if (!m_widthsSet && m_model->isRead(0)) {
                m_widthsSet = true;
                m_table->resizeColumnsToContents();
                for (int column = 0; column < m_model->columnCount(); ++column)
                    m_table->setColumnWidth(column, std::min(m_table->columnWidth(column), 260));
            }
            showStatus();
        });
    });
    connect(m_model, &ArchiveModel::busyChanged, this, [this](bool busy) {
        guarded(m_prompts, [this, busy] {
            if (busy)
                setCursor(Qt::BusyCursor);
            else
                unsetCursor();
            showStatus();
        });
    });
    connect(m_model, &ArchiveModel::counted, this, [this] {
        guarded(m_prompts, [this] {
            // After a count, the first row becomes current when none is, so Open and History work
            // without a click.
            if (m_model->rowCount() > 0 && !m_table->currentIndex().isValid())
                m_table->setCurrentIndex(m_model->index(0, 0));
        });
    });
    connect(m_model, &ArchiveModel::failed, this,
            [this](const QString& why) { tellFailed(0, why); });
    resize(1000, 600);
}

ArchiveWindow::~ArchiveWindow() = default;

void ArchiveWindow::connectArchive(const archive::Location& location)
{
    // The model lets go of the old reader before the assignment below destroys it, so it never
    // holds a pointer to a destroyed reader.
    m_model->setReader(nullptr);
    m_reader = std::make_unique<archive::ArchiveReader>(location);
    m_model->setReader(m_reader.get());
    // The old reader's connections went with it, so these handlers hear only the new reader.
    connect(m_reader.get(), &archive::ArchiveReader::historyRead, this,
            [this](qint64 request, const std::vector<archive::ChangeRecord>& changes) {
                guarded(m_prompts, [&] {
                    // Only the latest history request is shown.
                    if (request == m_historyRequest)
                        showChanges(changes);
                });
            });
    connect(m_reader.get(), &archive::ArchiveReader::done, this, [this](qint64 request) {
        guarded(m_prompts, [&] {
            const auto written = m_exports.find(request);
            if (written == m_exports.end())
                return;
            m_done = QStringLiteral("Записано: %1").arg(QDir::toNativeSeparators(written->second));
            m_exports.erase(written);
            showStatus();
        });
    });
    connect(m_reader.get(), &archive::ArchiveReader::failed, this,
            [this](qint64 request, const QString& why) {
                // The model handles its own count and page failures; here only history and exports
                // are reported. tellFailed wraps its message in guarded itself.
                if (request == m_historyRequest || m_exports.erase(request) > 0)
                    tellFailed(request, why);
            });
    setWindowTitle(QStringLiteral("Архив лаборатории — %1").arg(location.display));
    m_widthsSet = false;
    find(); // everything, a page at a time
}

void ArchiveWindow::tellFailed(qint64, const QString& why)
{
    // The busy cursor is dropped whichever request failed.
    unsetCursor();
    guarded(m_prompts,
            [&] { m_prompts.message(generalErrorText(why), applicationTitle(), Icon::Error); });
}

archive::SearchQuery ArchiveWindow::queryOfFields() const
{
    archive::SearchQuery query;
    if (!From->text().trimmed().isEmpty())
        query.from = archive::dayBound(From->text(), false);
    if (!To->text().trimmed().isEmpty())
        query.to = archive::dayBound(To->text(), true);
    query.comment = Comment->text().trimmed();
    const QString field = ValueField->currentData().toString();
    // Each filled bound adds a condition on the chosen field, ">=" for "от" and "<=" for "до". For
    // example, 10 and 20,5 give field >= 10 and field <= 20.5. A bound that does not parse throws,
    // so guarded shows the message and no search starts.
    for (const auto& [edit, op] : {std::pair{ValueFrom, ">="}, std::pair{ValueTo, "<="}}) {
        if (edit->text().trimmed().isEmpty())
            continue;
        const std::optional<double> value = valueOf(edit->text());
        if (!value)
            throw Error(QStringLiteral("\"%1\" не число").arg(edit->text().trimmed()));
        query.where.push_back({field, QLatin1String(op), *value});
    }
    query.file = FileName->text().trimmed();
    return query;
}

void ArchiveWindow::find()
{
    // The throw comes before anything is changed.
    if (!m_reader)
        throw Error(QStringLiteral("Архив не подключен"));
    m_done.clear();
    // With no current row, the counted handler selects the first row of the new results.
    m_table->setCurrentIndex({});
    m_model->setQuery(queryOfFields());
    // A new search clears the sort shown in the header.
    m_table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

int ArchiveWindow::currentRow() const
{
    const QModelIndex current = m_table->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ArchiveWindow::openSelected()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const archive::Observation& o = m_model->observation(row);
    // An unread row gives the empty observation, so nothing opens until its page has come, nor
    // without an openFile callback.
    if (o.file.isEmpty() || !openFile)
        return;
    openFile(o.file, o.record);
}

void ArchiveWindow::showHistory()
{
    const int row = currentRow();
    if (row < 0 || !m_reader || !m_model->isRead(row))
        return;
    // A copy, so the history window's title keeps the file and record even after the model's page
    // is evicted or reset.
    m_shown = m_model->observation(row);
    // The answer comes through historyRead, which connectArchive connects to showChanges.
    m_historyRequest = m_reader->historyOf(m_shown.identity);
}

void ArchiveWindow::showChanges(const std::vector<archive::ChangeRecord>& changes)
{
    const archive::Observation& o = m_shown;
    // The changes of the observation, wherever deleting rows moved it; a step taken back or
    // done again marked as the command line marks it.
    std::vector<std::array<QString, 6>> lines;
    // One line per changed field. A change touching 2 rows with 3 fields each gives 6 lines that
    // share the time, user and description.
    for (const archive::ChangeRecord& record : changes) {
        const FileChange& change = record.change;
        QString what = change.what;
        if (change.kind == FileChange::Kind::Undo)
            what = QStringLiteral("Отменено: ") + what;
        else if (change.kind == FileChange::Kind::Redo)
            what = QStringLiteral("Возвращено: ") + what;
        if (!change.reason.isEmpty())
            what += QStringLiteral(" (%1)").arg(change.reason);
        for (const RowChange& rowChange : change.rows)
            for (const FieldChange& fieldChange : rowChange.fields)
                lines.push_back({change.at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                 record.user + QLatin1Char('@') + record.host, what,
                                 captionOf(fieldChange.field), fieldChange.before,
                                 fieldChange.after});
    }
    // A modal dialog local to this call; exec blocks until it closes, and its widgets, its
    // children, go with it.
    QDialog window(this);
    window.setObjectName(QStringLiteral("HistoryWindow"));
    window.setWindowTitle(
        QStringLiteral("История: %1, запись %2").arg(QFileInfo(o.file).fileName()).arg(o.record));
    auto* layout = new QVBoxLayout(&window);
    auto* table = new QTableWidget(int(lines.size()), 6, &window);
    table->setObjectName(QStringLiteral("Changes"));
    table->setHorizontalHeaderLabels({QStringLiteral("Когда"), QStringLiteral("Кто"),
                                      QStringLiteral("Что"), QStringLiteral("Поле"),
                                      QStringLiteral("Было"), QStringLiteral("Стало")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    for (int i = 0; i < int(lines.size()); ++i)
        for (int c = 0; c < 6; ++c)
            table->setItem(i, c, new QTableWidgetItem(lines[size_t(i)][size_t(c)]));
    table->resizeColumnsToContents();
    layout->addWidget(table);
    if (lines.empty())
        layout->addWidget(
            new QLabel(QStringLiteral("Изменений этой записи в архиве нет"), &window));
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, &window);
    connect(close, &QDialogButtonBox::rejected, &window, &QDialog::reject);
    layout->addWidget(close);
    window.resize(760, 360);
    window.exec();
}

void ArchiveWindow::exportFound()
{
    if (!m_reader)
        return;
    const QString path =
        m_prompts.saveFileName(saveDialog(QStringLiteral("Книга Excel|*.xlsx|Текст CSV|*.csv"),
                                          QStringLiteral("xlsx"), dialogFolder()));
    if (path.isEmpty())
        return;
    // The results' query, with their current order, but with no limit.
    archive::SearchQuery query = m_model->query();
    query.limit = -1;
    query.offset = 0;
    // The row count is read here on the window's thread. The lambda captures everything by value
    // because it runs on the reader's thread.
    const qint64 rows = m_model->rowCount();
    // Written by the reader, off the window's thread.
    m_exports[m_reader->run([path, query, rows](archive::Archive& store) {
        // Any name not ending in ".csv", of any case, is written as a workbook.
        if (!path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
            const QStringList header = archive::csvHeader().split(QLatin1Char(','));
            // Every column is 11 wide except the timestamp at index 1, COMMENT, and the file
            // second from the end.
            QList<double> widths(header.size(), 11);
            widths[1] = 19; // the timestamp
            widths[header.indexOf(QStringLiteral("COMMENT"))] = 30;
            widths[header.size() - 2] = 40; // the file
            report::RowsWorkbook book(path, header, rows, widths);
            store.search(query,
                         [&book](const archive::Observation& o) { book.add(archive::cells(o)); });
            book.finish();
            return;
        }
        // As the report's CSV is written: for a spreadsheet, a comment that looks like a
        // formula stays text.
        report::CsvWriter csv(path);
        csv.line(archive::csvHeader().split(QLatin1Char(',')));
        store.search(query, [&csv](const archive::Observation& o) { csv.line(archive::cells(o)); });
        csv.finish();
    })] = path;
    // This text stays until the next search clears it or done replaces it.
    m_done = QStringLiteral("Записывается: %1").arg(QDir::toNativeSeparators(path));
    showStatus();
}

QString ArchiveWindow::statusText() const
{
    // While searching with no rows counted yet, the status shows only that.
    if (m_model->busy() && m_model->rowCount() == 0)
        return QStringLiteral("Идет поиск…");
    QString text = QStringLiteral("Найдено: %1").arg(m_model->rowCount());
    if (!m_done.isEmpty())
        text += QStringLiteral("  |  ") + m_done;
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // Figures need at least two selected rows.
    if (rows.size() < 2)
        return text;
    text += QStringLiteral("  |  Выделено: %1").arg(rows.size());
    if (rows.size() > kFiguresRows)
        return text + QStringLiteral(" (итоги — не больше чем для %1 строк)").arg(kFiguresRows);
    // The figures once every marked row has come; those missing are asked for.
    bool missing = false;
    // Missing pages are asked for here. When they arrive, dataChanged calls showStatus again, and
    // the figures are then worked out.
    for (const QModelIndex& index : rows)
        if (!m_model->isRead(index.row())) {
            m_model->observation(index.row());
            missing = true;
        }
    if (missing)
        return text + QStringLiteral(" (строки читаются…)");
    // A2 and dt are read from T_1 and T_2 by their index in archivedFields. Texts that do not
    // parse are skipped, so each figure counts only its own parsed values.
    const int t1 = int(archive::archivedFields().indexOf(QStringLiteral("T_1")));
    const int t2 = int(archive::archivedFields().indexOf(QStringLiteral("T_2")));
    std::vector<double> a2;
    std::vector<double> dt;
    for (const QModelIndex& index : rows) {
        const archive::Observation& o = m_model->observation(index.row());
        if (const std::optional<double> value = valueOf(o.texts.value(t1)))
            a2.push_back(*value);
        if (const std::optional<double> value = valueOf(o.texts.value(t2)))
            dt.push_back(*value);
    }
    const auto figures = [](const std::vector<double>& values) {
        return figuresOf(values.size(), [&values](size_t i) { return values[i]; });
    };
    if (!a2.empty())
        text += QStringLiteral("  |  A2: ") + protocolText(figures(a2));
    if (!dt.empty())
        text += QStringLiteral("  |  dt: ") + protocolText(figures(dt));
    return text;
}

void ArchiveWindow::showStatus()
{
    Status->setText(statusText());
}

ArchiveSettings::ArchiveSettings(Prompts& prompts, QSettings& settings, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_settings(settings)
{
    setObjectName(QStringLiteral("ArchiveSettings"));
    setWindowTitle(QStringLiteral("Настройки архива"));
    auto* layout = new QVBoxLayout(this);
    Keep = new QCheckBox(QStringLiteral("&Вести архив лаборатории"), this);
    Keep->setObjectName(QStringLiteral("Keep"));
    Own = new QRadioButton(QStringLiteral("&Свой архив на этом компьютере"), this);
    Own->setObjectName(QStringLiteral("Own"));
    Server = new QRadioButton(QStringLiteral("&Общий архив лаборатории (PostgreSQL):"), this);
    Server->setObjectName(QStringLiteral("Server"));
    Uri = new QLineEdit(this);
    Uri->setObjectName(QStringLiteral("Uri"));
    Uri->setPlaceholderText(
        QStringLiteral("postgresql://teskar7_lab@сервер/teskar7?sslmode=require"));
    Uri->setMinimumWidth(420);
    auto* note =
        new QLabel(QStringLiteral("Пароль программа не хранит: его берут из ~/.pgpass."), this);
    Check = new QPushButton(QStringLiteral("&Проверить соединение"), this);
    Check->setObjectName(QStringLiteral("Check"));
    Check->setAutoDefault(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    for (QWidget* widget : std::initializer_list<QWidget*>{Keep, Own, Server, Uri, note})
        layout->addWidget(widget);
    auto* row = new QHBoxLayout;
    row->addWidget(Check);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(buttons);

    // A stored address selects the shared archive, and an empty one selects the own archive; with
    // no Archive_Off value, keeping is on.
    const QString uri = m_settings.value(QStringLiteral("Archive")).toString().trimmed();
    Keep->setChecked(!m_settings.value(QStringLiteral("Archive_Off"), false).toBool());
    (uri.isEmpty() ? Own : Server)->setChecked(true);
    Uri->setText(uri);
    // Keeps the controls in step: with keeping off all are disabled, and the address can be edited
    // only when the shared archive is chosen.
    const auto follow = [this] {
        Own->setEnabled(Keep->isChecked());
        Server->setEnabled(Keep->isChecked());
        Uri->setEnabled(Keep->isChecked() && Server->isChecked());
        Check->setEnabled(Keep->isChecked());
    };
    follow();
    connect(Keep, &QCheckBox::toggled, this, follow);
    connect(Server, &QRadioButton::toggled, this, follow);
    connect(Check, &QPushButton::clicked, this,
            [this] { guarded(m_prompts, [this] { checkConnection(); }); });
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        guarded(m_prompts, [this] {
            save();
            accept();
        });
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

archive::Location ArchiveSettings::chosen() const
{
    // The own archive needs no address. Otherwise the address must start with one of the two
    // schemes, and a wrong one throws with the address in the message.
    if (Own->isChecked())
        return archive::ownLocation();
    const QString uri = Uri->text().trimmed();
    if (!uri.startsWith(QLatin1String("postgresql://")) &&
        !uri.startsWith(QLatin1String("postgres://")))
        throw Error(QStringLiteral("Адрес архива \"%1\" не понят: нужен "
                                   "postgresql://сервер[:порт]/база")
                        .arg(uri));
    return archive::parseLocation(uri);
}

void ArchiveSettings::checkConnection()
{
    const archive::Location location = chosen();
    // Asked on a thread of its own: a server that does not answer keeps the window waiting
    // for nothing. A check asked again replaces the one before.
    m_check = std::make_unique<archive::ArchiveReader>(location);
    // Shared between the run lambda on the reader's thread, which writes it, and the done handler,
    // which reads it; the shared pointer keeps it alive for both.
    auto observations = std::make_shared<qint64>(0);
    // Assigning m_check destroys the previous checker and its connections, so only the newest
    // check reports.
    connect(m_check.get(), &archive::ArchiveReader::done, this, [this, location, observations] {
        guarded(m_prompts, [&] {
            Check->setEnabled(true);
            unsetCursor();
            m_prompts.message(
                QStringLiteral("Соединение с архивом %1 установлено. Наблюдений в нем: %2.")
                    .arg(location.display)
                    .arg(*observations),
                windowTitle(), Icon::Information);
        });
    });
    connect(m_check.get(), &archive::ArchiveReader::failed, this,
            [this](qint64, const QString& why) {
                guarded(m_prompts, [&] {
                    Check->setEnabled(true);
                    unsetCursor();
                    m_prompts.message(generalErrorText(why), windowTitle(), Icon::Error);
                });
            });
    // The button stays disabled and the cursor busy until done or failed restores them.
    Check->setEnabled(false);
    setCursor(Qt::BusyCursor);
    m_check->run(
        [observations](archive::Archive& store) { *observations = store.stats().observations; });
}

void ArchiveSettings::save()
{
    // If chosen() throws, guarded shows the message and accept() is not reached, so the dialog
    // stays open.
    if (Keep->isChecked() && Server->isChecked())
        chosen(); // a malformed address is refused before anything is kept
    m_settings.setValue(QStringLiteral("Archive_Off"), !Keep->isChecked());
    // With keeping off, the stored address is left untouched, so turning keeping back on finds it
    // again; choosing the own archive removes it.
    if (Keep->isChecked() && Server->isChecked())
        m_settings.setValue(QStringLiteral("Archive"), Uri->text().trimmed());
    else if (Keep->isChecked())
        m_settings.remove(QStringLiteral("Archive"));
    // Writes the settings out at once.
    m_settings.sync();
}

} // namespace t7
