/*
 * Provides two dialogs that read and write the laboratory archive through an ArchiveAsker, plus a
 * pair of helpers that parse and format lists of series numbers. Each archive request passes a
 * function that works on the archive and a callback that receives its result; status text goes to
 * the dialog's m_status label. LabDetailsDialog copies LabDetails into its widgets with fillForm
 * and back with edited, then checks the dates and asks the archive to store them. ProtocolDialog
 * gathers ProtocolFields from its form, keeps them in settings as JSON, and asks the archive
 * either to lay out a draft or to issue a numbered protocol with its PDF, which it then saves and
 * previews. It also lists issued protocols and saves copies of their PDFs. Button handlers run
 * through guarded with the dialog's prompts.
 */
#include "ui/protocol_window.h"

#include "common/error.h"
#include "common/guard.h"
#include "common/prompts.h"
#include "output/report/page_painter.h"
#include "output/report/protocol_document.h"
#include "output_ui/printer_provider.h"
#include "ui/archive_asker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace t7 {

namespace {

// Day format used both to show and to parse instrument validity dates, and as the display format
// of the protocol's date edits: two-digit day and month, four-digit year.
constexpr const char* kDay = "dd.MM.yyyy";

QString cell(const QTableWidget* table, int row, int column)
{
    // A cell with no item reads as an empty string. Text is trimmed, so a cell holding only spaces
    // also reads as empty.
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().trimmed() : QString();
}

void setCell(QTableWidget* table, int row, int column, const QString& text)
{
    // The table takes ownership of the new item, which replaces any item already at that position.
    table->setItem(row, column, new QTableWidgetItem(text));
}

// A table the operator fills row by row, with buttons that add and remove a row.
QWidget* editableTable(QTableWidget* table, const QStringList& titles, QWidget* parent)
{
    table->setColumnCount(int(titles.size()));
    table->setHorizontalHeaderLabels(titles);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->hide();
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table, 1);
    auto* buttons = new QVBoxLayout;
    auto* add = new QPushButton(QStringLiteral("+"), box);
    auto* remove = new QPushButton(QStringLiteral("−"), box);
    // Each button is one and a half times as wide as its size hint is tall. For example, a hint
    // height of 24 gives 36 pixels.
    for (QPushButton* button : {add, remove})
        button->setFixedWidth(button->sizeHint().height() * 3 / 2);
    add->setToolTip(QStringLiteral("Добавить строку"));
    remove->setToolTip(QStringLiteral("Удалить строку"));
    QObject::connect(add, &QPushButton::clicked, table,
                     [table] { table->insertRow(table->rowCount()); });
    QObject::connect(remove, &QPushButton::clicked, table, [table] {
        // Removes nothing when no row is current.
        if (table->currentRow() >= 0)
            table->removeRow(table->currentRow());
    });
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    layout->addLayout(buttons);
    return box;
}

// An editable list whose text is kept when the list is filled again; an empty one takes the
// list's first.
void fill(QComboBox* box, const QStringList& items)
{
    // clear() empties an editable box's text, so the text is saved first. setCurrentText restores
    // it even when it is not one of the new items.
    const QString text = box->currentText();
    box->clear();
    box->addItems(items);
    if (!text.isEmpty())
        box->setCurrentText(text);
}

} // namespace

// Parses comma-separated numbers and ranges joined by a hyphen or an en dash. For example, "1-3,
// 8" gives {1,2,3,8}, and empty text gives an empty list, not nullopt. The result is nullopt for
// 0, for a falling range such as "5-3", for a range of more than 10001 numbers, or for any other
// text such as "1;2". Digits too large for an int convert to 0 and so are also rejected.
// Duplicates stay: "1,1" gives {1,1}.
std::optional<std::vector<int>> seriesNumbers(const QString& text)
{
    std::vector<int> numbers;
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d+)\\s*(?:[-–]\\s*(\\d+))?\\s*$"));
    for (const QString& piece : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // A piece of only spaces, as in "1, ,2", is skipped. SkipEmptyParts drops only pieces with
        // no characters at all.
        if (piece.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch match = part.match(piece);
        if (!match.hasMatch())
            return std::nullopt;
        const int first = match.captured(1).toInt();
        const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt();
        // The limit on a range's length bounds how far one piece can grow the vector.
        if (first < 1 || last < first || last - first > 10000)
            return std::nullopt;
        for (int number = first; number <= last; ++number)
            numbers.push_back(number);
    }
    return numbers;
}

// Runs of three or more consecutive numbers become "a-b", and a run of two stays as two numbers.
// {1,2,3,5,6,9} traces as follows: i=0 reaches j=2, giving "1-3"; i=3 reaches j=4, giving "5" and
// then "6"; i=5 gives "9". The result is "1-3, 5, 6, 9". An ascending list round-trips through
// seriesNumbers.
QString seriesText(const std::vector<int>& numbers)
{
    QStringList parts;
    for (size_t i = 0; i < numbers.size();) {
        size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1)
            ++j;
        parts << (j > i + 1 ? QStringLiteral("%1-%2").arg(numbers[i]).arg(numbers[j])
                            : QString::number(numbers[i]));
        if (j == i + 1)
            parts << QString::number(numbers[j]);
        i = j + 1;
    }
    return parts.join(QStringLiteral(", "));
}

LabDetailsDialog::LabDetailsDialog(Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_prompts(prompts)
{
    setObjectName(QStringLiteral("LabDetailsDialog"));
    setWindowTitle(QStringLiteral("Реквизиты лаборатории"));
    auto* layout = new QVBoxLayout(this);
    // Three pages, so that the window fits a small screen at a large scale; their tabs come
    // first as Tab goes.
    auto* pages = new QTabWidget(this);
    // The lab page's form is filled before its page widget exists. It is attached to that page
    // through setLayout below.
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_address = new QLineEdit(this);
    m_phone = new QLineEdit(this);
    m_accreditation = new QLineEdit(this);
    m_register = new QLineEdit(this);
    m_prefix = new QLineEdit(this);
    m_form = new QLineEdit(this);
    // Lists the placeholders the protocol number form accepts, as the operator sees them.
    m_form->setToolTip(QStringLiteral("{prefix} — префикс, {n} — номер за год, {nnn} — номер "
                                      "из трех цифр, {year} — год"));
    form->addRow(QStringLiteral("Наименование:"), m_name);
    form->addRow(QStringLiteral("Адрес:"), m_address);
    form->addRow(QStringLiteral("Телефон:"), m_phone);
    form->addRow(QStringLiteral("Аттестат аккредитации:"), m_accreditation);
    form->addRow(QStringLiteral("Номер в реестре:"), m_register);
    auto* numbering = new QHBoxLayout;
    numbering->addWidget(m_prefix);
    numbering->addWidget(new QLabel(QStringLiteral("вид:"), this));
    numbering->addWidget(m_form, 1);
    form->addRow(QStringLiteral("Номера протоколов, префикс:"), numbering);
    auto* logo = new QHBoxLayout;
    m_logoView = new QLabel(this);
    // Fixed size for the logo preview. fillForm scales the image to 8 pixels less on each side.
    m_logoView->setFixedSize(160, 80);
    m_logoView->setAlignment(Qt::AlignCenter);
    m_logoView->setFrameShape(QFrame::StyledPanel);
    auto* chooseLogo = new QPushButton(QStringLiteral("Выбрать…"), this);
    auto* dropLogo = new QPushButton(QStringLiteral("Убрать"), this);
    logo->addWidget(m_logoView);
    logo->addWidget(chooseLogo, 0, Qt::AlignTop);
    logo->addWidget(dropLogo, 0, Qt::AlignTop);
    logo->addStretch();
    form->addRow(QStringLiteral("Эмблема:"), logo);
    layout->addWidget(pages, 1);
    auto* labPage = new QWidget(pages);
    labPage->setLayout(form);
    pages->addTab(labPage, QStringLiteral("Лаборатория"));
    auto* lists = new QWidget(pages);
    auto* listsLayout = new QVBoxLayout(lists);
    pages->addTab(lists, QStringLiteral("Приборы и сотрудники"));
    auto* textsPage = new QWidget(pages);
    pages->addTab(textsPage, QStringLiteral("Шапка и колонтитул"));

    listsLayout->addWidget(new QLabel(QStringLiteral("Средства измерений:"), this));
    // Instruments have four columns: type, serial number, certificate and validity date. edited
    // and store read them by these positions.
    m_instruments = new QTableWidget(0, 4, this);
    listsLayout->addWidget(editableTable(m_instruments,
                                         {QStringLiteral("Тип"), QStringLiteral("Заводской №"),
                                          QStringLiteral("Свидетельство о поверке"),
                                          QStringLiteral("Действительно до")},
                                         this),
                           1);
    listsLayout->addWidget(new QLabel(QStringLiteral("Сотрудники:"), this));
    // The third column of people is a check item, created by fillForm. Rows added with + have no
    // item there, and edited reads that as "may not authorise".
    m_people = new QTableWidget(0, 3, this);
    listsLayout->addWidget(
        editableTable(m_people,
                      {QStringLiteral("Фамилия И. О."), QStringLiteral("Должность"),
                       QStringLiteral("Утверждает протоколы")},
                      this),
        1);
    auto* texts = new QFormLayout(textsPage);
    m_header = new QPlainTextEdit(this);
    m_footer = new QPlainTextEdit(this);
    for (QPlainTextEdit* edit : {m_header, m_footer}) {
        // Each text box is six lines tall. Tab moves focus instead of typing a tab character.
        edit->setFixedHeight(fontMetrics().lineSpacing() * 6);
        edit->setTabChangesFocus(true);
        edit->setToolTip(QStringLiteral("Поля: {lab}, {address}, {phone}, {accreditation}, "
                                        "{register}, {number}, {page}, {pages}"));
    }
    texts->addRow(QStringLiteral("Шапка:"), m_header);
    texts->addRow(QStringLiteral("Нижний колонтитул:"), m_footer);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    auto* buttons = new QDialogButtonBox(this);
    auto* save = buttons->addButton(QStringLiteral("Сохранить"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    // The asker reports its progress and errors in the same status label the dialog uses.
    m_asker = new ArchiveAsker(m_prompts, m_status, this);
    connect(m_asker, &ArchiveAsker::answered, this, &LabDetailsDialog::answered);
    // Save runs store inside guarded, including store's date check and its archive request.
    connect(save, &QPushButton::clicked, this, [this] { guarded(m_prompts, [this] { store(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(chooseLogo, &QPushButton::clicked, this, [this] {
        guarded(m_prompts, [this] {
            FileDialogSpec spec;
            spec.filter = QStringLiteral("Изображения|*.png *.jpg *.jpeg");
            spec.folder = dialogFolder();
            const QString path = m_prompts.openFileName(spec);
            // Inside the lambda, the local button pointer named chooseLogo hides the member
            // function, so the call below is written this->chooseLogo.
            if (!path.isEmpty())
                this->chooseLogo(path);
        });
    });
    connect(dropLogo, &QPushButton::clicked, this, [this] {
        // Only the dialog's copy of the logo is dropped. The archive changes only when Сохранить
        // stores the details.
        m_logo.clear();
        m_logoView->clear();
    });
    // The form starts from a default LabDetails until reload answers with the stored details.
    fillForm(LabDetails());
    resize(760, 480);
}

// When the archive has no details yet, the form keeps what it shows and only the status changes.
void LabDetailsDialog::reload()
{
    m_asker->ask<std::optional<LabDetails>>(
        [](archive::Archive& store) { return store.labDetails(); },
        [this](std::optional<LabDetails> lab) {
            if (lab) {
                fillForm(*lab);
                m_status->setText(QStringLiteral("Версия %1").arg(lab->version));
            } else {
                m_status->setText(QStringLiteral("Реквизиты еще не сохранялись"));
            }
        });
}

// Replaces every widget's content. m_logo takes the bytes even when they are not a readable image,
// in which case the preview is just cleared.
void LabDetailsDialog::fillForm(const LabDetails& lab)
{
    m_name->setText(lab.name);
    m_address->setText(lab.address);
    m_phone->setText(lab.phone);
    m_accreditation->setText(lab.accreditation);
    m_register->setText(lab.registerNumber);
    m_prefix->setText(lab.numberPrefix);
    m_form->setText(lab.numberForm);
    m_header->setPlainText(lab.header);
    m_footer->setPlainText(lab.footer);
    m_logo = lab.logo;
    const QImage image = QImage::fromData(m_logo);
    if (image.isNull())
        m_logoView->clear();
    else
        m_logoView->setPixmap(QPixmap::fromImage(image.scaled(
            m_logoView->size() - QSize(8, 8), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // setRowCount drops any extra rows and their items before the cells are rewritten.
    m_instruments->setRowCount(int(lab.instruments.size()));
    for (int row = 0; row < int(lab.instruments.size()); ++row) {
        const Instrument& each = lab.instruments[size_t(row)];
        setCell(m_instruments, row, 0, each.type);
        setCell(m_instruments, row, 1, each.serial);
        setCell(m_instruments, row, 2, each.certificate);
        // An invalid validity date shows as an empty cell.
        setCell(m_instruments, row, 3, each.validUntil.toString(QLatin1String(kDay)));
    }
    m_people->setRowCount(int(lab.people.size()));
    for (int row = 0; row < int(lab.people.size()); ++row) {
        const Person& each = lab.people[size_t(row)];
        setCell(m_people, row, 0, each.name);
        setCell(m_people, row, 1, each.position);
        auto* may = new QTableWidgetItem;
        // The flags leave out ItemIsEditable, so the operator can change only the check box, not
        // any text.
        may->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        may->setCheckState(each.mayAuthorise ? Qt::Checked : Qt::Unchecked);
        m_people->setItem(row, 2, may);
    }
}

// All text is trimmed. An empty number form keeps LabDetails' own default instead of storing an
// empty one.
LabDetails LabDetailsDialog::edited() const
{
    LabDetails lab;
    lab.name = m_name->text().trimmed();
    lab.address = m_address->text().trimmed();
    lab.phone = m_phone->text().trimmed();
    lab.accreditation = m_accreditation->text().trimmed();
    lab.registerNumber = m_register->text().trimmed();
    lab.numberPrefix = m_prefix->text().trimmed();
    if (!m_form->text().trimmed().isEmpty())
        lab.numberForm = m_form->text().trimmed();
    lab.header = m_header->toPlainText();
    lab.footer = m_footer->toPlainText();
    lab.logo = m_logo;
    for (int row = 0; row < m_instruments->rowCount(); ++row) {
        // A date cell that does not match kDay gives an invalid QDate here. store rejects such
        // cells before saving.
        Instrument each{cell(m_instruments, row, 0), cell(m_instruments, row, 1),
                        cell(m_instruments, row, 2),
                        QDate::fromString(cell(m_instruments, row, 3), QLatin1String(kDay))};
        // Rows with neither a type nor a serial number are dropped. Rows of people need a name.
        if (!each.type.isEmpty() || !each.serial.isEmpty())
            lab.instruments.push_back(each);
    }
    for (int row = 0; row < m_people->rowCount(); ++row) {
        const QTableWidgetItem* may = m_people->item(row, 2);
        Person each{cell(m_people, row, 0), cell(m_people, row, 1),
                    may && may->checkState() == Qt::Checked};
        if (!each.name.isEmpty())
            lab.people.push_back(each);
    }
    return lab;
}

void LabDetailsDialog::store()
{
    // The details are read before the dates are checked, but nothing is stored unless every date
    // check passes.
    const LabDetails lab = edited();
    QStringList wrong;
    for (int row = 0; row < m_instruments->rowCount(); ++row) {
        const QString day = cell(m_instruments, row, 3);
        // An empty date cell is allowed. Any other text must parse with kDay, and every bad row is
        // reported, numbered from 1.
        if (!day.isEmpty() && !QDate::fromString(day, QLatin1String(kDay)).isValid())
            wrong << QStringLiteral("строка %1: «%2» — не дата ДД.ММ.ГГГГ").arg(row + 1).arg(day);
    }
    if (!wrong.isEmpty()) {
        m_prompts.message(QStringLiteral("Срок поверки: ") + wrong.join(QStringLiteral("; ")),
                          windowTitle(), Icon::Warning);
        return;
    }
    // The lambda captures lab by value, so the archive work has its own copy of the details.
    m_asker->ask<int>([lab](archive::Archive& store) { return store.storeLabDetails(lab); },
                      [this](int version) {
                          m_status->setText(
                              QStringLiteral("Реквизиты сохранены, версия %1").arg(version));
                      });
}

// Throws Error when the file cannot be opened or is not an image QImage can read.
void LabDetailsDialog::chooseLogo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Эмблему %1 не открыть: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray bytes = file.readAll();
    if (QImage::fromData(bytes).isNull())
        throw Error(QStringLiteral("%1: это не изображение PNG или JPEG")
                        .arg(QDir::toNativeSeparators(path)));
    // Goes through edited and fillForm so that the operator's unsaved edits stay while only the
    // logo changes. As a side effect, text is trimmed and blank rows are dropped.
    LabDetails lab = edited();
    lab.logo = bytes;
    fillForm(lab);
}

ProtocolDialog::ProtocolDialog(Prompts& prompts, QSettings* settings, QWidget* parent)
    : QDialog(parent), m_prompts(prompts), m_settings(settings)
{
    setObjectName(QStringLiteral("ProtocolDialog"));
    setWindowTitle(QStringLiteral("Протокол испытаний"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Each call adds one form row, so the order of the calls below sets the order of the form.
    const auto line = [this, form](const QString& label) {
        auto* edit = new QLineEdit(this);
        form->addRow(label, edit);
        return edit;
    };
    const auto list = [this, form](const QString& label) {
        auto* box = new QComboBox(this);
        box->setEditable(true);
        form->addRow(label, box);
        return box;
    };
    m_customer = line(QStringLiteral("Заказчик:"));
    m_object = line(QStringLiteral("Объект испытаний:"));
    m_items = line(QStringLiteral("Образцы (участки):"));
    m_place = line(QStringLiteral("Место испытаний:"));
    m_standard = line(QStringLiteral("Метод (стандарт):"));
    m_conditions = line(QStringLiteral("Условия:"));
    auto* dates = new QHBoxLayout;
    // All three dates start as today. The constructor's fillForm sets them again.
    m_from = new QDateEdit(QDate::currentDate(), this);
    m_to = new QDateEdit(QDate::currentDate(), this);
    m_issuedOn = new QDateEdit(QDate::currentDate(), this);
    for (QDateEdit* edit : {m_from, m_to, m_issuedOn}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QLatin1String(kDay));
    }
    dates->addWidget(m_from);
    dates->addWidget(new QLabel(QStringLiteral("по"), this));
    dates->addWidget(m_to);
    dates->addWidget(new QLabel(QStringLiteral("выпуск"), this));
    dates->addWidget(m_issuedOn);
    dates->addStretch();
    form->addRow(QStringLiteral("Испытания с:"), dates);
    m_instrument = list(QStringLiteral("Прибор (заводской №):"));
    m_performer = list(QStringLiteral("Испытания провел:"));
    m_authoriser = list(QStringLiteral("Протокол утверждает:"));
    auto* reading = new QHBoxLayout;
    m_column = new QComboBox(this);
    // The reading column is chosen from a fixed list and is not editable. The rule and curve boxes
    // accept typed text.
    m_column->addItems(readingFields());
    m_rule = new QComboBox(this);
    m_rule->setEditable(true);
    m_curve = new QComboBox(this);
    m_curve->setEditable(true);
    m_median = new QCheckBox(QStringLiteral("по медиане"), this);
    reading->addWidget(m_column);
    reading->addWidget(new QLabel(QStringLiteral("правило:"), this));
    reading->addWidget(m_rule, 1);
    reading->addWidget(new QLabel(QStringLiteral("зависимость:"), this));
    reading->addWidget(m_curve, 1);
    reading->addWidget(m_median);
    form->addRow(QStringLiteral("Показание:"), reading);
    m_required = line(QStringLiteral("Требуемое значение:"));
    m_series = line(QStringLiteral("Серии (пусто — все):"));
    m_series->setPlaceholderText(QStringLiteral("например 1-5, 8"));
    m_replaces = line(QStringLiteral("Взамен протокола №:"));
    layout->addLayout(form);
    // However many problems there are, the window keeps its size: they scroll.
    m_problems = new QPlainTextEdit(this);
    m_problems->setReadOnly(true);
    m_problems->setTabChangesFocus(true);
    m_problems->setMaximumHeight(fontMetrics().lineSpacing() * 6);
    // Stays hidden until showProblems has something to show.
    m_problems->hide();
    layout->addWidget(m_problems);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    auto* buttons = new QDialogButtonBox(this);
    // The draft and issue buttons are kept as members because make disables them while the archive
    // is working.
    m_draft = buttons->addButton(QStringLiteral("Проект…"), QDialogButtonBox::ActionRole);
    m_issue = buttons->addButton(QStringLiteral("Выпустить…"), QDialogButtonBox::AcceptRole);
    auto* issued = buttons->addButton(QStringLiteral("Выпущенные…"), QDialogButtonBox::ActionRole);
    buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);

    m_asker = new ArchiveAsker(m_prompts, m_status, this);
    connect(m_asker, &ArchiveAsker::answered, this, &ProtocolDialog::answered);
    connect(m_draft, &QPushButton::clicked, this,
            [this] { guarded(m_prompts, [this] { draft(); }); });
    connect(m_issue, &QPushButton::clicked, this,
            [this] { guarded(m_prompts, [this] { issue(); }); });
    connect(issued, &QPushButton::clicked, this,
            [this] { guarded(m_prompts, [this] { listIssued(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    ProtocolFields last;
    // A preset standard for a form with nothing kept in settings. Settings that parse replace
    // every field, this one included.
    last.standard = QStringLiteral("ГОСТ 22690-2015");
    if (m_settings) {
        const QByteArray kept = m_settings->value(QStringLiteral("Protocol/Last")).toByteArray();
        if (!kept.isEmpty()) {
            try {
                // If protocolFieldsFromJson throws, last is never assigned, so the preset standard
                // stays.
                last = protocolFieldsFromJson(kept);
            } catch (const Error&) {
                // Fields a newer or older program kept that this one does not read: the
                // form starts empty.
            }
        }
    }
    // The dates are this protocol's own.
    last.testedFrom = last.testedTo = last.issuedOn = QDate::currentDate();
    // A number being replaced is not carried over into the next protocol.
    last.replaces.clear();
    fillForm(last);
    // The width is fixed at 720 and the height follows the layout's size hint.
    resize(720, sizeHint().height());
}

// Fetches the lab details, curve names and rule names in one archive request, passed through a
// shared pointer.
void ProtocolDialog::reload()
{
    struct Lists
    {
        std::optional<LabDetails> lab;
        QStringList curves;
        QStringList rules;
    };
    m_asker->ask<std::shared_ptr<Lists>>(
        [](archive::Archive& store) {
            auto lists = std::make_shared<Lists>();
            lists->lab = store.labDetails();
            for (const Calibration& curve : store.curves())
                lists->curves << curve.name;
            for (const OutlierRule& rule : store.rules())
                lists->rules << rule.name;
            return lists;
        },
        [this](std::shared_ptr<Lists> lists) {
            QStringList people, authorisers, instruments;
            if (lists->lab) {
                for (const Person& person : lists->lab->people) {
                    people << person.name;
                    if (person.mayAuthorise)
                        authorisers << person.name;
                }
                for (const Instrument& instrument : lists->lab->instruments)
                    instruments << instrument.serial;
            } else {
                // With no lab details, the status points to where they are entered. The lists
                // below are still refilled, but empty.
                m_status->setText(QStringLiteral("Реквизиты лаборатории не заполнены: Сервис → "
                                                 "Реквизиты лаборатории…"));
            }
            fill(m_performer, people);
            fill(m_authoriser, authorisers);
            fill(m_instrument, instruments);
            // The empty first entry lets the operator choose no curve.
            fill(m_curve, QStringList{QString()} + lists->curves);
            // The three fixed rule texts come before the archive's own rule names.
            fill(m_rule, QStringList{QStringLiteral("grubbs"), QStringLiteral("none"),
                                     QStringLiteral("percent:15:30")} +
                             lists->rules);
        });
}

// Invalid dates fall back: "from" to today, "to" to the "from" date, and the issue date to today.
// A missing required value shows as empty.
void ProtocolDialog::fillForm(const ProtocolFields& fields)
{
    m_customer->setText(fields.customer);
    m_object->setText(fields.object);
    m_place->setText(fields.place);
    m_items->setText(fields.items);
    m_standard->setText(fields.standard);
    m_conditions->setText(fields.conditions);
    m_from->setDate(fields.testedFrom.isValid() ? fields.testedFrom : QDate::currentDate());
    m_to->setDate(fields.testedTo.isValid() ? fields.testedTo : m_from->date());
    m_issuedOn->setDate(fields.issuedOn.isValid() ? fields.issuedOn : QDate::currentDate());
    m_required->setText(fields.required ? QLocale().toString(*fields.required) : QString());
    m_performer->setCurrentText(fields.performer);
    m_authoriser->setCurrentText(fields.authoriser);
    m_instrument->setCurrentText(fields.instrument);
    m_column->setCurrentText(fields.column);
    // On an editable box, setCurrentText sets any text. On the non-editable column box, it selects
    // a matching item only.
    m_rule->setCurrentText(fields.rule);
    m_curve->setCurrentText(fields.curve);
    m_median->setChecked(fields.fromMedian);
    m_series->setText(seriesText(fields.series));
    m_replaces->setText(fields.replaces);
}

ProtocolFields ProtocolDialog::edited() const
{
    ProtocolFields fields;
    fields.customer = m_customer->text().trimmed();
    fields.object = m_object->text().trimmed();
    fields.place = m_place->text().trimmed();
    fields.items = m_items->text().trimmed();
    fields.standard = m_standard->text().trimmed();
    fields.conditions = m_conditions->text().trimmed();
    fields.testedFrom = m_from->date();
    fields.testedTo = m_to->date();
    fields.issuedOn = m_issuedOn->date();
    const QString required = m_required->text().trimmed();
    if (!required.isEmpty()) {
        bool ok = false;
        // A decimal comma is accepted: "12,5" becomes 12.5. Text that still does not parse throws
        // Error.
        const double value =
            QString(required).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        if (!ok)
            throw Error(QStringLiteral("Требуемое значение «%1» — не число").arg(required));
        fields.required = value;
    }
    fields.performer = m_performer->currentText().trimmed();
    fields.authoriser = m_authoriser->currentText().trimmed();
    fields.instrument = m_instrument->currentText().trimmed();
    fields.column = m_column->currentText();
    fields.rule = m_rule->currentText().trimmed();
    // An empty rule is stored as "none".
    if (fields.rule.isEmpty())
        fields.rule = QStringLiteral("none");
    fields.curve = m_curve->currentText().trimmed();
    fields.fromMedian = m_median->isChecked();
    // Bad series text throws Error. An empty field gives an empty series list.
    const std::optional<std::vector<int>> series = seriesNumbers(m_series->text());
    if (!series)
        throw Error(QStringLiteral("Серии «%1»: нужны номера через запятую, диапазоны через "
                                   "дефис (1-5, 8)")
                        .arg(m_series->text()));
    fields.series = *series;
    fields.replaces = m_replaces->text().trimmed();
    // Without a filePath function, the file is empty, and make refuses to go on.
    fields.file = filePath ? filePath() : QString();
    return fields;
}

// Nothing is kept when the dialog was given no settings.
void ProtocolDialog::remember(const ProtocolFields& fields)
{
    if (m_settings)
        m_settings->setValue(QStringLiteral("Protocol/Last"), toJson(fields));
}

// An empty list clears and hides the box. ["a","b"] shows the heading, then "• a" and "• b" on
// separate lines.
void ProtocolDialog::showProblems(const QStringList& problems)
{
    m_problems->setPlainText(problems.isEmpty()
                                 ? QString()
                                 : QStringLiteral("Не выпустить, пока не исправлено:\n• ") +
                                       problems.join(QStringLiteral("\n• ")));
    m_problems->setVisible(!problems.isEmpty());
}

// Returns whether the archive request was made. edited and readFile run first and may throw before
// any button is disabled. The fields are remembered before the archive answers, so they are kept
// even if issuing fails.
bool ProtocolDialog::make(bool issuing)
{
    const ProtocolFields fields = edited();
    if (fields.file.isEmpty()) {
        m_prompts.message(QStringLiteral("Откройте файл данных, по сериям которого составляется "
                                         "протокол"),
                          windowTitle(), Icon::Information);
        return false;
    }
    std::vector<Series> series = readFile(fields.column);
    remember(fields);
    m_draft->setEnabled(false);
    m_issue->setEnabled(false);
    const auto enable = [this] {
        m_draft->setEnabled(true);
        m_issue->setEnabled(true);
    };
    // Until this question is answered (or fails) nothing is issued twice.
    const QMetaObject::Connection failed =
        connect(m_asker, &ArchiveAsker::failed, this, enable, Qt::SingleShotConnection);
    const bool asked = m_asker->ask<std::shared_ptr<Made>>(
        [fields, series = std::move(series), issuing](archive::Archive& store) {
            auto made = std::make_shared<Made>();
            ProtocolContent content = archive::gatherProtocol(store, fields, series);
            made->problems = protocolProblems(content);
            // Whenever the request is not an issue, or problems were found, only a draft is laid
            // out and nothing is numbered.
            if (!issuing || !made->problems.isEmpty()) {
                content.draft = true;
                made->pages = report::layoutProtocol(content);
                return made;
            }
            // The archive calls back with the protocol's number. The callback lays out the
            // numbered pages and returns their PDF bytes.
            made->issued = store.issueProtocol(
                content.lab, fields.issuedOn, fields.replaces, archive::protocolInputs(content),
                [&](const QString& number) {
                    content.number = number;
                    made->pages = report::layoutProtocol(content);
                    return report::pdfOf(made->pages, report::protocolTitle(content));
                });
            return made;
        },
        [this, issuing, enable, failed](std::shared_ptr<Made> made) {
            disconnect(failed);
            enable();
            showProblems(made->problems);
            m_pages = std::move(made->pages);
            // A refused issue shows the problems and returns early, so no preview opens even
            // though draft pages were laid out.
            if (issuing && !made->issued) {
                m_status->setText(QStringLiteral("Протокол не выпущен: исправьте то, что "
                                                 "названо выше, или посмотрите проект"));
                return;
            }
            if (made->issued) {
                m_issued = made->issued;
                m_status->setText(QStringLiteral("Протокол № %1 выпущен и сохранен в архиве")
                                      .arg(m_issued->number));
                FileDialogSpec spec = pdfDialog(dialogFolder());
                // Slashes in the number become hyphens in the suggested file name, so "12/1" gives
                // "Протокол 12-1.pdf".
                spec.fileName =
                    QStringLiteral("Протокол %1.pdf")
                        .arg(QString(m_issued->number).replace(QLatin1Char('/'), QLatin1Char('-')));
                const QString path = m_prompts.saveFileName(spec);
                // Cancelling the save dialog writes no file, but the protocol has already been
                // issued and stored in the archive.
                if (!path.isEmpty()) {
                    report::writePdfBytes(path, m_issued->pdf);
                    m_status->setText(m_status->text() + QStringLiteral("; PDF: ") +
                                      QDir::toNativeSeparators(path));
                }
            }
            // The preview callback is optional. It receives the pages kept in m_pages.
            if (preview)
                preview(*m_pages);
        });
    if (!asked) {
        disconnect(failed);
        enable();
    }
    return asked;
}

void ProtocolDialog::listIssued()
{
    // The list window is built once and reused. Its rows are fetched again on every call.
    if (!m_issuedWindow) {
        m_issuedWindow = new QDialog(this);
        m_issuedWindow->setObjectName(QStringLiteral("IssuedProtocols"));
        m_issuedWindow->setWindowTitle(QStringLiteral("Выпущенные протоколы"));
        auto* layout = new QVBoxLayout(m_issuedWindow);
        m_issuedTable = new QTableWidget(0, 5, m_issuedWindow);
        m_issuedTable->setHorizontalHeaderLabels(
            {QStringLiteral("Номер"), QStringLiteral("Выпущен"), QStringLiteral("Кем"),
             QStringLiteral("Взамен"), QStringLiteral("Заменен")});
        m_issuedTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        m_issuedTable->verticalHeader()->hide();
        m_issuedTable->setSelectionBehavior(QAbstractItemView::SelectRows);
        m_issuedTable->setSelectionMode(QAbstractItemView::SingleSelection);
        m_issuedTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
        layout->addWidget(m_issuedTable);
        auto* buttons = new QDialogButtonBox(m_issuedWindow);
        auto* copy = buttons->addButton(QStringLiteral("Копия PDF…"), QDialogButtonBox::ActionRole);
        buttons->addButton(QStringLiteral("Закрыть"), QDialogButtonBox::RejectRole);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::rejected, m_issuedWindow, &QDialog::reject);
        connect(copy, &QPushButton::clicked, this, [this] {
            guarded(m_prompts, [this] {
                // Uses the current row, or row 0 if there is none. An empty table has no item, so
                // nothing is saved.
                if (const QTableWidgetItem* number = m_issuedTable->item(
                        m_issuedTable->currentRow() < 0 ? 0 : m_issuedTable->currentRow(), 0))
                    saveCopy(number->text());
            });
        });
        m_issuedWindow->resize(640, 360);
    }
    m_asker->ask<std::vector<archive::IssuedProtocol>>(
        [](archive::Archive& store) { return store.protocols(); },
        [this](std::vector<archive::IssuedProtocol> all) {
            m_issuedTable->setRowCount(int(all.size()));
            // The newest first.
            for (int row = 0; row < int(all.size()); ++row) {
                // Row 0 gets the last protocol in the archive's list.
                const archive::IssuedProtocol& one = all[all.size() - 1 - size_t(row)];
                setCell(m_issuedTable, row, 0, one.number);
                setCell(m_issuedTable, row, 1, one.at.toString(QStringLiteral("dd.MM.yyyy HH:mm")));
                setCell(m_issuedTable, row, 2, one.user);
                setCell(m_issuedTable, row, 3, one.replaces);
                setCell(m_issuedTable, row, 4, one.replacedBy);
            }
            // Shown without blocking and raised, so a second call brings the same window to the
            // front.
            m_issuedWindow->show();
            m_issuedWindow->raise();
        });
}

void ProtocolDialog::saveCopy(const QString& number)
{
    // The path is asked for before the archive is queried, so cancelling asks the archive nothing.
    FileDialogSpec spec = pdfDialog(dialogFolder());
    spec.fileName = QStringLiteral("Протокол %1.pdf")
                        .arg(QString(number).replace(QLatin1Char('/'), QLatin1Char('-')));
    const QString path = m_prompts.saveFileName(spec);
    if (path.isEmpty())
        return;
    m_asker->ask<std::optional<archive::IssuedProtocol>>(
        [number](archive::Archive& store) { return store.protocol(number); },
        [this, number, path](std::optional<archive::IssuedProtocol> protocol) {
            if (!protocol) {
                m_status->setText(QStringLiteral("В архиве нет протокола № %1").arg(number));
                return;
            }
            report::writePdfBytes(path, protocol->pdf);
            m_status->setText(QStringLiteral("Копия протокола № %1: %2")
                                  .arg(number, QDir::toNativeSeparators(path)));
            // When the written file cannot be opened, its path is shown in a message instead.
            if (!openDocument(path))
                m_prompts.message(
                    QStringLiteral("Файл записан: %1").arg(QDir::toNativeSeparators(path)),
                    windowTitle(), Icon::Information);
        });
}

void ProtocolDialog::draft()
{
    // make's result is not needed here, because make restores the buttons itself.
    make(false);
}

void ProtocolDialog::issue()
{
    make(true);
}

} // namespace t7
