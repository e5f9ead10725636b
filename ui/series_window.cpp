/*
 * Works out the open file's series in a dialog and judges each one against an outlier rule, a
 * calibration curve and a required value. Each run packs the current choices into a Request. When
 * an archive is set, the run asks it through an ArchiveReader for its curves and rules, keeping a
 * new lab rule first, and then judges the series on a QThread. When asked, it also writes the
 * verdicts back through the reader before finished shows everything. m_busy keeps one run at a
 * time: a start asked meanwhile sets m_again and runs when the current run ends. Reader replies
 * are matched against m_asked, so an answer to an earlier question is ignored.
 */
#include "ui/series_window.h"

#include "archive/archive_reader.h"
#include "common/error.h"
#include "common/guard.h"
#include "common/prompts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace t7 {

namespace {

// The program's own rules, first in the list: none, Grubbs at 0.05 and at 0.01.
constexpr size_t kOwnRules = 3;

// Formats with the default locale in fixed notation; for example, 2.5 with 3 digits gives 2.500 in
// the C locale.
QString figure(double value, int digits = 3)
{
    return QLocale().toString(value, 'f', digits);
}

// Makes a read-only table that selects one whole row at a time, with no row header and rows one
// font height plus 6 pixels tall. titles must not be empty, since its last index is used.
QTableWidget* makeTable(const QStringList& titles, QWidget* parent)
{
    auto* table = new QTableWidget(0, int(titles.size()), parent);
    table->setHorizontalHeaderLabels(titles);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    // The last column (the verdict, the state) takes the room left, also after the others
    // are fitted to their contents.
    table->horizontalHeader()->setSectionResizeMode(int(titles.size()) - 1, QHeaderView::Stretch);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    return table;
}

// Every cell but the last is right-aligned, so the figures line up and the text column reads
// normally. The row must already be within the row count; both callers set the count first. The
// table takes ownership of the items.
void setRow(QTableWidget* table, int row, const QStringList& cells)
{
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        if (column + 1 < cells.size())
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, column, item);
    }
}

// A rule of the lab's: its name, its kind and numbers, and the fewest readings a series needs.
class RuleDialog : public QDialog
{
public:
    explicit RuleDialog(QWidget* parent) : QDialog(parent)
    {
        setObjectName(QStringLiteral("RuleDialog"));
        setWindowTitle(QStringLiteral("Правило лаборатории"));
        auto* form = new QFormLayout(this);
        m_name = new QLineEdit(this);
        m_kind = new QComboBox(this);
        m_kind->addItems({QStringLiteral("критерий Граббса"),
                          QStringLiteral("отклонение от медианы, %"),
                          QStringLiteral("отклонение от среднего, %")});
        m_alpha = new QLineEdit(QLocale().toString(0.05), this);
        // The percentage rule's numbers are the lab's: no default.
        m_percent = new QLineEdit(this);
        m_share = new QLineEdit(this);
        m_minimum = new QSpinBox(this);
        m_minimum->setRange(1, 999);
        m_minimum->setValue(3);
        form->addRow(QStringLiteral("&Имя:"), m_name);
        form->addRow(QStringLiteral("&Правило:"), m_kind);
        form->addRow(QStringLiteral("&Уровень значимости α:"), m_alpha);
        form->addRow(QStringLiteral("&Отклонение более, %:"), m_percent);
        form->addRow(QStringLiteral("Серия &отклоняется при доле более, %:"), m_share);
        form->addRow(QStringLiteral("&Не менее показаний:"), m_minimum);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        form->addRow(buttons);
        m_ok = buttons->button(QDialogButtonBox::Ok);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // OK stays enabled only while rule() yields a whole rule; it is checked again on every
        // edit and on every change of kind.
        const auto check = [this] { m_ok->setEnabled(rule().kind != OutlierRule::Kind::None); };
        for (QLineEdit* edit : {m_name, m_alpha, m_percent, m_share})
            connect(edit, &QLineEdit::textChanged, this, check);
        connect(m_kind, &QComboBox::currentIndexChanged, this, [this, check] {
            // Grubbs, index 0, uses only α; the two percentage kinds use only the percentage and
            // the share.
            const bool grubbs = m_kind->currentIndex() == 0;
            m_alpha->setEnabled(grubbs);
            m_percent->setEnabled(!grubbs);
            m_share->setEnabled(!grubbs);
            check();
        });
        // Sends the change once by hand, so the fields are enabled and OK's state is set for the
        // first kind before the dialog shows.
        emit m_kind->currentIndexChanged(0);
    }

    // The rule as filled in; of kind None while it is not whole.
    OutlierRule rule() const
    {
        const QLocale locale;
        // Builds the text that OutlierRule::parse reads, with the fields read in the user's
        // locale. For example, Grubbs with α 0.05 gives "grubbs:0.05", and the median rule with 10
        // and 30 gives "percent:10:30".
        const QString text =
            m_kind->currentIndex() == 0
                ? QStringLiteral("grubbs:%1").arg(locale.toDouble(m_alpha->text()))
                : QStringLiteral("%1:%2:%3")
                      .arg(m_kind->currentIndex() == 1 ? QStringLiteral("percent")
                                                       : QStringLiteral("percent-mean"))
                      .arg(locale.toDouble(m_percent->text()))
                      .arg(locale.toDouble(m_share->text()));
        std::optional<OutlierRule> rule = OutlierRule::parse(text);
        const QString name = m_name->text().trimmed();
        // An empty field reads as 0, so for the percentage kinds both fields are checked as text.
        const bool numbers = m_kind->currentIndex() == 0 ||
                             (!m_percent->text().isEmpty() && !m_share->text().isEmpty());
        // A name that looksBuiltIn accepts is refused, as are an empty name and a text that parse
        // rejects.
        if (!rule || !numbers || name.isEmpty() || OutlierRule::looksBuiltIn(name))
            return {};
        rule->name = name;
        // The spin box keeps the minimum between 1 and 999, with 3 as the default.
        rule->minimum = size_t(m_minimum->value());
        return *rule;
    }

private:
    QLineEdit* m_name;
    QComboBox* m_kind;
    QLineEdit* m_alpha;
    QLineEdit* m_percent;
    QLineEdit* m_share;
    QSpinBox* m_minimum;
    QPushButton* m_ok;
};

} // namespace

SeriesWindow::SeriesWindow(Prompts& prompts, QWidget* parent) : QDialog(parent), m_prompts(prompts)
{
    setObjectName(QStringLiteral("SeriesWindow"));
    setWindowTitle(QStringLiteral("Серии"));
    auto* layout = new QVBoxLayout(this);
    auto* choices = new QGridLayout;
    m_column = new QComboBox(this);
    m_column->addItems(readingFields());
    // Starts on T_2 if readingFields lists it; otherwise the first field stays chosen.
    m_column->setCurrentText(QStringLiteral("T_2"));
    m_rule = new QComboBox(this);
    // A lab's rule may read long: the box shows as much of it as the window has room for.
    m_rule->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_rule->setMinimumContentsLength(16);
    m_curve = new QComboBox(this);
    m_curve->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_curve->setMinimumContentsLength(12);
    m_curve->addItem(QStringLiteral("без зависимости"));
    m_required = new QLineEdit(this);
    m_required->setValidator(new QDoubleValidator(m_required));
    m_required->setPlaceholderText(QStringLiteral("не задано"));
    m_median = new QCheckBox(QStringLiteral("результат по медиане"), this);
    // Two lines: what is read and how it is judged, then what it is turned into and compared with.
    const auto place = [&](int row, int column, const char16_t* label, QWidget* widget) {
        auto* caption = new QLabel(QString::fromUtf16(label), this);
        caption->setBuddy(widget);
        choices->addWidget(caption, row, column);
        choices->addWidget(widget, row, column + 1);
    };
    place(0, 0, u"&Показание:", m_column);
    place(0, 2, u"&Отбраковка:", m_rule);
    place(1, 0, u"&Зависимость:", m_curve);
    place(1, 2, u"&Требуется:", m_required);
    choices->addWidget(m_median, 1, 4);
    // The empty column 5 takes any extra width, which keeps the controls packed to the left.
    choices->setColumnStretch(5, 1);
    layout->addLayout(choices);

    // Eleven columns; the verdict is the last, index 10, which fillSeries colours.
    m_table = makeTable({QStringLiteral("N"), QStringLiteral("n"), QStringLiteral("Выбыло"),
                         QStringLiteral("Среднее"), QStringLiteral("s"), QStringLiteral("V, %"),
                         QStringLiteral("Медиана"), QStringLiteral("Мин."), QStringLiteral("Макс."),
                         QStringLiteral("W"), QStringLiteral("Вывод")},
                        this);
    // Stretch factors 3 and 2 give the series table three fifths of the spare height.
    layout->addWidget(m_table, 3);
    m_readings = makeTable(
        {QStringLiteral("Строка"), QStringLiteral("Показание"), QStringLiteral("Состояние")}, this);
    layout->addWidget(m_readings, 2);
    auto* buttons = new QHBoxLayout;
    m_leaveOut = new QPushButton(QStringLiteral("Исключить вручную…"), this);
    m_record = new QPushButton(QStringLiteral("Записать заключения в архив"), this);
    m_addRule = new QPushButton(QStringLiteral("Правило лаборатории…"), this);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    buttons->addWidget(m_leaveOut);
    buttons->addWidget(m_record);
    buttons->addWidget(m_addRule);
    buttons->addWidget(m_status, 1);
    layout->addLayout(buttons);
    // Until an archive answers, only the program's own three rules are offered.
    setRules();

    // Each change of choice starts a run again. The curve box reacts to activated, which fires
    // only on a user's choice, so the rebuild of that box in finished starts no run.
    const auto again = [this] { guarded(m_prompts, [&] { start(); }); };
    connect(m_column, &QComboBox::currentIndexChanged, this, again);
    connect(m_rule, &QComboBox::currentIndexChanged, this, again);
    connect(m_curve, &QComboBox::activated, this, again);
    connect(m_required, &QLineEdit::editingFinished, this, again);
    connect(m_median, &QCheckBox::toggled, this, again);
    connect(m_table, &QTableWidget::itemSelectionChanged, this,
            [this] { guarded(m_prompts, [&] { choose(); }); });
    connect(m_readings, &QTableWidget::itemSelectionChanged, this, [this] {
        guarded(m_prompts, [&] {
            const int row = m_readings->currentRow();
            const int series = m_table->currentRow();
            // The button offers to take the reading back when its record is among those left out
            // by hand, and otherwise offers to leave it out.
            const bool manual =
                row >= 0 && series >= 0 && size_t(series) < m_verdicts.size() &&
                std::any_of(m_manual.begin(), m_manual.end(), [&](const ManualLeftOut& m) {
                    return m.record == m_verdicts[size_t(series)].series.records[size_t(row)];
                });
            m_leaveOut->setText(manual ? QStringLiteral("Вернуть в расчет")
                                       : QStringLiteral("Исключить вручную…"));
        });
    });
    connect(m_leaveOut, &QPushButton::clicked, this,
            [this] { guarded(m_prompts, [&] { leaveOutCurrent(); }); });
    connect(m_addRule, &QPushButton::clicked, this, [this] {
        guarded(m_prompts, [&] {
            RuleDialog dialog(this);
            // OK is enabled only for a whole rule, so addRule receives one.
            if (dialog.exec() == QDialog::Accepted)
                addRule(dialog.rule());
        });
    });
    connect(m_record, &QPushButton::clicked, this,
            [this] { guarded(m_prompts, [&] { recordVerdicts(); }); });
    resize(900, 560);
}

SeriesWindow::~SeriesWindow()
{
    // Waits for a judging thread still running, because its lambda writes into this window's
    // m_result.
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
}

std::vector<OutlierRule> SeriesWindow::rules() const
{
    // The program's own rules come first, parsed from fixed texts; kOwnRules must equal their
    // count.
    std::vector<OutlierRule> all{*OutlierRule::parse(QStringLiteral("none")),
                                 *OutlierRule::parse(QStringLiteral("grubbs")),
                                 *OutlierRule::parse(QStringLiteral("grubbs:0.01"))};
    all.insert(all.end(), m_labRules.begin(), m_labRules.end());
    return all;
}

void SeriesWindow::setRules()
{
    // Signals are blocked, so rebuilding the list starts no run.
    const QSignalBlocker quiet(m_rule);
    const QString chosen = m_rule->currentData().toString();
    m_rule->clear();
    const std::vector<OutlierRule> all = rules();
    for (size_t i = 0; i < all.size(); ++i)
        m_rule->addItem(i < kOwnRules ? all[i].words()
                                      : QStringLiteral("%1 (версия %2): %3")
                                            .arg(all[i].name)
                                            .arg(all[i].version)
                                            .arg(all[i].words()),
                        all[i].name);
    // The choice is kept by name, stored as item data. If that name is gone, for example a lab
    // rule no longer among the archive's, the box falls back to index 0, the first own rule.
    m_rule->setCurrentIndex(std::max(0, m_rule->findData(chosen)));
}

void SeriesWindow::follow(const QString& path)
{
    // Exclusions made by hand belong to one path: following another file drops them, following the
    // same path keeps them.
    if (path != m_path)
        m_manual.clear();
    m_path = path;
    setWindowTitle(path.isEmpty() ? QStringLiteral("Серии")
                                  : QStringLiteral("Серии — %1").arg(QFileInfo(path).fileName()));
    start();
}

void SeriesWindow::refresh()
{
    start();
}

void SeriesWindow::start(bool record)
{
    if (m_busy) {
        // One run at a time: the next starts when this one ends, with what is chosen then.
        m_again = true;
        // A record request made during a run is kept even if later plain starts arrive, since the
        // flag is only ever set here.
        m_recordAgain = m_recordAgain || record;
        return;
    }
    Request request;
    request.path = m_path;
    request.column = m_column->currentText();
    // The series are read on the window's thread before the run. With no file or no readFile the
    // request has no series, and the run then brings back only the archive's part. A read error
    // shows in the status, and no run starts because m_busy is not yet set.
    if (!m_path.isEmpty() && readFile) {
        try {
            request.series = readFile(request.column);
        } catch (const Error& e) {
            m_status->setText(e.text());
            return;
        }
    }
    const std::vector<OutlierRule> all = rules();
    // The clamp turns an empty box's index of -1 into 0.
    request.rule = all[size_t(std::clamp(m_rule->currentIndex(), 0, int(all.size()) - 1))];
    // The new rule is taken once, so later runs do not keep it in the archive again.
    request.newRule = std::exchange(m_newRule, std::nullopt);
    if (request.newRule)
        request.rule = *request.newRule; // judged by it at once
    request.manual = m_manual;
    request.curve = m_curve->currentIndex() > 0 ? m_curve->currentText() : QString();
    bool ok = false;
    // The required value is set only when the text parses in the user's locale; an empty or
    // invalid text leaves it unset.
    const double required = QLocale().toDouble(m_required->text(), &ok);
    if (ok)
        request.required = required;
    request.fromMedian = m_median->isChecked();
    request.record = record;
    m_busy = true;
    m_status->setText(record ? QStringLiteral("Запись в архив…") : QStringLiteral("Расчет…"));
    // Without an archive the series are judged with empty material: no curve, no curve list and no
    // lab rules.
    if (archiveLocation)
        askArchive(request);
    else
        judgeAll(request, {});
}

archive::ArchiveReader& SeriesWindow::reader()
{
    // The reader is made on the first question and connected once.
    if (m_reader)
        return *m_reader;
    m_reader = std::make_unique<archive::ArchiveReader>(archiveLocation());
    connect(
        m_reader.get(), &archive::ArchiveReader::answered, this,
        [this](qint64 request, const QVariant& value) {
            guarded(m_prompts, [&] {
                // Answers to earlier questions are dropped; only the one awaited counts.
                if (request != m_asked)
                    return;
                m_asked = 0;
                // While verdicts are being kept, the answer is the count the archive wrote.
                // Otherwise it is the Material asked for in askArchive.
                if (m_keeping) {
                    Result result = *std::exchange(m_keeping, std::nullopt);
                    result.done =
                        QStringLiteral("Заключения записаны в архив: %1").arg(value.toLongLong());
                    finished(result);
                } else {
                    judgeAll(m_running, value.value<Material>());
                }
            });
        });
    connect(m_reader.get(), &archive::ArchiveReader::failed, this,
            [this](qint64 request, const QString& why) {
                guarded(m_prompts, [&] {
                    if (request != m_asked)
                        return;
                    m_asked = 0;
                    Result result;
                    // A failure while keeping verdicts still shows the judged results, with the
                    // failure added. A run that can do without the archive is judged without it.
                    // Any other run ends with only the failure.
                    if (m_keeping) {
                        result = *std::exchange(m_keeping, std::nullopt);
                    } else if (!m_running.needsArchive()) {
                        judgeAll(m_running, {}); // the series show without the archive's part
                        return;
                    }
                    result.failure = why;
                    finished(result);
                });
            });
    return *m_reader;
}

void SeriesWindow::askArchive(const Request& request)
{
    m_running = request;
    m_asked = reader().fetch<Material>(
        [curve = request.curve, newRule = request.newRule](archive::Archive& store) {
            Material material;
            // The new rule is stored before the lab's rules are read, and storeRule's return value
            // becomes its version.
            if (newRule) {
                material.kept = newRule;
                material.kept->version = store.storeRule(*newRule);
            }
            for (const Calibration& kept : store.curves())
                material.curves << kept.name;
            material.rules = store.rules();
            if (!curve.isEmpty())
                material.curve = store.curve(curve);
            return material;
        });
}

void SeriesWindow::judgeAll(const Request& request, const Material& material)
{
    // Set again because the path without an archive comes here straight from start.
    m_running = request;
    // The thread writes m_result; the window reads it only in the finished handler, after wait.
    m_worker = QThread::create([this, request, material] { m_result = judged(request, material); });
    connect(m_worker, &QThread::finished, this, [this] {
        guarded(m_prompts, [&] {
            // QThread emits finished just before it ends, so it is waited for before being
            // deleted.
            m_worker->wait();
            delete m_worker;
            m_worker = nullptr;
            // Verdicts go to the archive only when recording was asked, a reader exists and
            // judging did not fail.
            if (m_running.record && m_reader && m_result.failure.isEmpty())
                keepVerdicts(m_result);
            else
                finished(m_result);
        });
    });
    m_worker->start();
}

// Static, and it runs on the worker thread: it reads only its arguments and touches no widget.
SeriesWindow::Result SeriesWindow::judged(const Request& request, const Material& material)
{
    Result result;
    result.curves = material.curves;
    result.rules = material.rules;
    // A rule just kept is judged by with the version the archive gave it.
    result.rule = material.kept ? *material.kept : request.rule;
    if (material.kept)
        result.done = QStringLiteral("Правило «%1» сохранено как версия %2")
                          .arg(result.rule.name)
                          .arg(result.rule.version);
    if (!request.series)
        return result;
    const std::optional<CalibrationFit> fit =
        material.curve ? std::optional(evaluate(*material.curve)) : std::nullopt;
    const QString path = QFileInfo(request.path).absoluteFilePath();
    // Each series is a copy, and judge marks that copy's exclusions; the request itself stays as
    // read.
    for (Series series : *request.series) {
        judge(series, result.rule, request.manual);
        result.verdicts.push_back(verdictOf(
            path, request.column, series, result.rule, material.curve ? &*material.curve : nullptr,
            fit ? &*fit : nullptr, request.required, request.fromMedian, QDate::currentDate()));
    }
    return result;
}

void SeriesWindow::keepVerdicts(const Result& result)
{
    // The judged results wait in m_keeping until the archive answers with the count written.
    m_keeping = result;
    m_asked = reader().fetch<qint64>([verdicts = result.verdicts](archive::Archive& store) {
        for (const Verdict& verdict : verdicts)
            store.recordVerdict(verdict);
        return qint64(verdicts.size());
    });
}

void SeriesWindow::finished(const Result& result)
{
    m_busy = false;
    // The lab rules are replaced only after a run that did not fail, and only if the archive gave
    // rules or some are already held. A later run without the archive's rules therefore clears lab
    // rules shown before.
    if (result.failure.isEmpty() && (!result.rules.empty() || !m_labRules.empty())) {
        m_labRules = result.rules;
        // The rule the run judged by (one just kept among them) is the one chosen.
        const QString chosen = result.rule.name;
        setRules();
        // Choosing again under a blocker starts no run.
        const QSignalBlocker quiet(m_rule);
        m_rule->setCurrentIndex(std::max(0, m_rule->findData(chosen)));
    }
    const QString curve = m_curve->currentText();
    // The curve box is rebuilt when there are curves to show or to remove, and it keeps the chosen
    // curve by its text.
    if (!result.curves.isEmpty() || m_curve->count() > 1) {
        m_curve->clear();
        m_curve->addItem(QStringLiteral("без зависимости"));
        m_curve->addItems(result.curves);
        m_curve->setCurrentIndex(std::max(0, m_curve->findText(curve)));
    }
    m_verdicts = result.verdicts;
    const QString group = groupWords(m_verdicts);
    // The status shows the first of these that is present: the failure, the message of what was
    // done, the words on the group, then the number of series.
    m_status->setText(!result.failure.isEmpty() ? result.failure
                      : !result.done.isEmpty()  ? result.done
                      : !group.isEmpty()        ? group
                                         : QStringLiteral("Серий: %1").arg(m_verdicts.size()));
    fillSeries();
    std::map<quint32, QString> marks;
    for (const Verdict& verdict : m_verdicts)
        for (const Series::Out& out : verdict.series.leftOut)
            marks[verdict.series.records[out.index] - 1] =
                QStringLiteral("исключено ") + leftOutWords(out, verdict.rule);
    if (markReadings)
        markReadings(marks, m_column->currentText());
    emit shown();
    // A start asked during the run begins now, and both flags are reset.
    if (std::exchange(m_again, false))
        start(std::exchange(m_recordAgain, false));
}

void SeriesWindow::fillSeries()
{
    const int current = m_table->currentRow();
    // Signals are blocked, so refilling does not call choose; the readings are refilled directly
    // at the end.
    const QSignalBlocker quiet(m_table);
    m_table->setRowCount(int(m_verdicts.size()));
    for (size_t i = 0; i < m_verdicts.size(); ++i) {
        const Verdict& verdict = m_verdicts[i];
        const Series& series = verdict.series;
        const stats::Sample& s = series.accepted;
        const bool any = s.n > 0;
        // The verdict's words show only when a note, a curve or a required value gives something
        // to conclude.
        QString conclusion = !series.note.isEmpty() || verdict.curve || verdict.required
                                 ? verdict.words()
                                 : QString();
        if (!verdict.warnings.isEmpty())
            conclusion +=
                QStringLiteral(" (внимание: %1)").arg(verdict.warnings.join(QStringLiteral("; ")));
        // Readings as precise as they were written; what is worked out two digits more.
        const int given = readingDecimals(series.readings);
        // For example, readings given to 1 decimal show the mean to 3, while readings given to 3
        // show it to 4, the cap.
        const int worked = std::min(given + 2, 4);
        setRow(m_table, int(i),
               {QString::number(series.number), QString::number(s.n),
                QString::number(series.leftOut.size()), any ? figure(s.mean, worked) : QString(),
                s.n > 1 ? figure(s.deviation, worked) : QString(),
                s.n > 1 && s.variation ? figure(*s.variation, 2) : QString(),
                any ? figure(s.median, worked) : QString(),
                any ? figure(s.lowest, given) : QString(),
                any ? figure(s.highest, given) : QString(),
                any ? figure(s.range(), given) : QString(), conclusion});
        if (series.rejected || verdict.pass() == false)
            m_table->item(int(i), 10)->setForeground(QColor(0xB0, 0, 0));
    }
    // The figures as wide as they are; the verdict takes the rest.
    for (int column = 0; column + 1 < m_table->columnCount(); ++column)
        m_table->resizeColumnToContents(column);
    if (current >= 0 && current < m_table->rowCount())
        m_table->selectRow(current);
    fillReadings();
}

void SeriesWindow::fillReadings()
{
    const int series = m_table->currentRow();
    const QSignalBlocker quiet(m_readings);
    const int current = m_readings->currentRow();
    // With no series chosen the readings table is emptied.
    if (series < 0 || size_t(series) >= m_verdicts.size()) {
        m_readings->setRowCount(0);
        return;
    }
    const Verdict& verdict = m_verdicts[size_t(series)];
    const Series& s = verdict.series;
    m_readings->setRowCount(int(s.readings.size()));
    for (size_t i = 0; i < s.readings.size(); ++i) {
        // A reading's state is found by matching its index among the series' exclusions.
        const auto out = std::find_if(s.leftOut.begin(), s.leftOut.end(),
                                      [i](const Series::Out& o) { return o.index == i; });
        setRow(m_readings, int(i),
               {QString::number(s.records[i]), QLocale().toString(s.readings[i]),
                out == s.leftOut.end()
                    ? QStringLiteral("в расчете")
                    : QStringLiteral("исключено ") + leftOutWords(*out, verdict.rule)});
    }
    if (current >= 0 && current < m_readings->rowCount())
        m_readings->selectRow(current);
}

void SeriesWindow::choose()
{
    fillReadings();
    const int series = m_table->currentRow();
    if (series < 0 || size_t(series) >= m_verdicts.size() || !selectRecords)
        return;
    std::vector<quint32> records;
    // The series' records count from 1; the grid takes them 0-based.
    for (const quint32 record : m_verdicts[size_t(series)].series.records)
        records.push_back(record - 1);
    selectRecords(records);
}

void SeriesWindow::leaveOutCurrent()
{
    const int series = m_table->currentRow();
    const int row = m_readings->currentRow();
    if (series < 0 || row < 0 || size_t(series) >= m_verdicts.size())
        return;
    const quint32 record = m_verdicts[size_t(series)].series.records[size_t(row)];
    const auto byHand =
        std::find_if(m_manual.begin(), m_manual.end(),
                     [record](const ManualLeftOut& m) { return m.record == record; });
    // A record already left out by hand goes back into the calculation. Otherwise a reason is
    // needed, and a cancelled or blank answer changes nothing.
    if (byHand != m_manual.end()) {
        m_manual.erase(byHand);
    } else {
        const std::optional<QString> reason =
            m_prompts.askText(QStringLiteral("Почему показание строки %1 исключается?").arg(record),
                              QStringLiteral("Исключить показание"));
        if (!reason || reason->trimmed().isEmpty())
            return;
        m_manual.push_back({record, reason->trimmed()});
    }
    start();
}

void SeriesWindow::addRule(const OutlierRule& rule)
{
    // A lab rule is kept in the archive before it is used, so with no archive it is refused.
    if (!archiveLocation) {
        m_status->setText(QStringLiteral("Архив лаборатории отключен в настройках"));
        return;
    }
    // The next start takes the rule; if a run is under way, the rule waits here until that run
    // restarts.
    m_newRule = rule;
    start();
}

void SeriesWindow::recordVerdicts()
{
    // Recording needs both an open file and an archive.
    if (m_path.isEmpty() || !archiveLocation) {
        m_status->setText(QStringLiteral("Нет открытого файла или архива"));
        return;
    }
    start(true);
}

} // namespace t7
