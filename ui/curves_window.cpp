/*
 * Edits the lab's calibration curves, each a line R = a0 + a1·H fitted to pairs of a reading H and
 * a strength R: a list of the stored curves, a form of one curve's fields, a table of its pairs
 * with each pair's deviation, and a chart. Archive reads and writes go through the ArchiveAsker,
 * and its answer callbacks fill the window: choosing a name asks for that curve, and storing asks
 * for a new version and then reloads the list. Each edit of a limit or a pair runs evaluateForm,
 * which rebuilds the curve from the fields with edited(), fits it, writes the figures and the
 * ratio column, and redraws. m_filling is raised while the code itself writes table cells, so that
 * itemChanged does not start an evaluation halfway through a fill.
 */
#include "ui/curves_window.h"

#include "common/error.h"
#include "common/guard.h"
#include "common/prompts.h"
#include "data/series.h"
#include "ui/archive_asker.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <set>

namespace t7 {

namespace {

// The operator's locale is tried first, then the text with commas turned to dots, so "1,5" and
// "1.5" both read as 1.5 whatever the locale. Empty, unreadable or non-finite text gives nullopt.
std::optional<double> numberIn(const QString& text)
{
    bool ok = false;
    double value = QLocale().toDouble(text, &ok);
    if (!ok)
        value = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

QString text(double value)
{
    // Eight significant digits in the locale's form, so 0.123456789 shows as 0,12345679 where the
    // comma is the decimal sign.
    return QLocale().toString(value, 'g', 8);
}

// A series of points without a line between them: round marks of `size` pixels. (The
// scatter series is not in every build of Qt Charts; a line series with light markers is.)
QLineSeries* pointsOnly(const QString& name, const QColor& colour, int size)
{
    auto* series = new QLineSeries;
    series->setName(name);
    // With no pen, no line is drawn between the points, and only the marker image marks each one.
    series->setPen(Qt::NoPen);
    QImage mark(size, size, QImage::Format_ARGB32_Premultiplied);
    mark.fill(Qt::transparent);
    QPainter painter(&mark);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(colour.darker(130));
    painter.setBrush(colour);
    // The circle is inset by half a pixel so its outline stays inside the image. The painter is
    // ended before the image is handed to the series.
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    painter.end();
    series->setLightMarker(mark);
    series->setMarkerSize(size);
    return series;
}

} // namespace

CurvesWindow::CurvesWindow(Prompts& prompts, QWidget* parent) : QDialog(parent), m_prompts(prompts)
{
    setObjectName(QStringLiteral("CurvesWindow"));
    setWindowTitle(QStringLiteral("Градуировочные зависимости"));
    auto* layout = new QHBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setMaximumWidth(220);
    layout->addWidget(m_list);

    auto* right = new QVBoxLayout;
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_unit = new QLineEdit(QStringLiteral("МПа"), this);
    m_method = new QLineEdit(this);
    m_serial = new QLineEdit(this);
    m_column = new QComboBox(this);
    m_column->addItems(readingFields());
    // readingFields gives the choices for H, and T_2 is chosen when it is one of them.
    m_column->setCurrentText(QStringLiteral("T_2"));
    auto* expiry = new QHBoxLayout;
    m_expires = new QCheckBox(QStringLiteral("действует до"), this);
    m_validUntil = new QDateEdit(QDate::currentDate().addYears(1), this);
    m_validUntil->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // The date stays disabled until "действует до" is checked, through the toggled connection
    // further down.
    m_validUntil->setEnabled(false);
    expiry->addWidget(m_expires);
    expiry->addWidget(m_validUntil);
    expiry->addStretch();
    // Usual practice pre-filled; the lab's to change.
    m_minR = new QLineEdit(QLocale().toString(0.7), this);
    m_maxRelative = new QLineEdit(QLocale().toString(0.15), this);
    m_minimum = new QLineEdit(QStringLiteral("3"), this);
    form->addRow(QStringLiteral("Имя:"), m_name);
    form->addRow(QStringLiteral("Единица R:"), m_unit);
    form->addRow(QStringLiteral("Метод определения R:"), m_method);
    form->addRow(QStringLiteral("Прибор (номер):"), m_serial);
    form->addRow(QStringLiteral("Показание H:"), m_column);
    form->addRow(QString(), expiry);
    form->addRow(QStringLiteral("Не менее r:"), m_minR);
    form->addRow(QStringLiteral("Не более S_T / R̄:"), m_maxRelative);
    form->addRow(QStringLiteral("Не менее пар:"), m_minimum);
    right->addLayout(form);

    auto* middle = new QHBoxLayout;
    m_pairs = new QTableWidget(0, 3, this);
    m_pairs->setHorizontalHeaderLabels(
        {QStringLiteral("H"), QStringLiteral("R"), QStringLiteral("|R − R(H)| / S_T")});
    m_pairs->verticalHeader()->setDefaultSectionSize(m_pairs->fontMetrics().height() + 6);
    m_pairs->horizontalHeader()->setStretchLastSection(true);
    m_pairs->setColumnWidth(0, 70);
    m_pairs->setColumnWidth(1, 70);
    m_pairs->setMinimumWidth(330);
    middle->addWidget(m_pairs, 2);
    auto* chart = new QChart;
    chart->setLocalizeNumbers(true); // the axes in the operator's numbers
    m_chart = new QChartView(chart, this);
    m_chart->setRenderHint(QPainter::Antialiasing);
    m_chart->setMinimumSize(320, 240);
    middle->addWidget(m_chart, 3);
    right->addLayout(middle, 1);

    m_figures = new QLabel(this);
    m_figures->setWordWrap(true);
    m_figures->setTextInteractionFlags(Qt::TextSelectableByMouse);
    right->addWidget(m_figures);
    auto* buttons = new QHBoxLayout;
    auto* import = new QPushButton(QStringLiteral("Пары из CSV…"), this);
    auto* add = new QPushButton(QStringLiteral("Добавить пару"), this);
    auto* remove = new QPushButton(QStringLiteral("Удалить пару"), this);
    m_store = new QPushButton(QStringLiteral("Сохранить новую версию"), this);
    for (QPushButton* button : {import, add, remove, m_store})
        buttons->addWidget(button);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_asker = new ArchiveAsker(m_prompts, m_status, this);
    connect(m_asker, &ArchiveAsker::answered, this, &CurvesWindow::answered);
    buttons->addWidget(m_status, 1);
    right->addLayout(buttons);
    layout->addLayout(right, 1);

    // Wraps a callable so that it runs through guarded with the prompts, and whatever it throws is
    // handled there rather than leaving the slot.
    const auto guard = [this](auto work) { return [this, work] { guarded(m_prompts, work); }; };
    connect(m_list, &QListWidget::currentTextChanged, this, [this](const QString& name) {
        guarded(m_prompts, [&] {
            // The list reports an empty name when it is cleared, and nothing is asked then. A
            // curve the archive does not have comes back empty and leaves the form as it was.
            if (name.isEmpty())
                return;
            m_asker->ask<std::optional<Calibration>>(
                [name](archive::Archive& store) { return store.curve(name); },
                [this](std::optional<Calibration> curve) {
                    if (curve)
                        showCurve(*curve);
                });
        });
    });
    connect(m_expires, &QCheckBox::toggled, m_validUntil, &QWidget::setEnabled);
    // textEdited fires only for the operator's typing, not for setText. This is why showCurve can
    // fill these fields without starting an evaluation for each one.
    for (QLineEdit* edit : {m_minR, m_maxRelative, m_minimum})
        connect(edit, &QLineEdit::textEdited, this, guard([this] { evaluateForm(); }));
    // itemChanged also fires for cells the code itself sets. m_filling stops this during fills,
    // including evaluateForm's own writes to the ratio column, which would otherwise call it
    // again.
    connect(m_pairs, &QTableWidget::itemChanged, this, guard([this] {
                if (!m_filling)
                    evaluateForm();
            }));
    connect(import, &QPushButton::clicked, this, guard([this] {
                FileDialogSpec spec;
                spec.filter = QStringLiteral("Пары H и R (CSV)|*.csv;*.txt");
                spec.folder = dialogFolder();
                const QString path = m_prompts.openFileName(spec);
                if (!path.isEmpty())
                    importPairs(path);
            }));
    connect(add, &QPushButton::clicked, this, guard([this] {
                // An empty row adds no pair, so no evaluation is needed yet. The first cell typed
                // into it starts one through itemChanged.
                m_pairs->insertRow(m_pairs->rowCount());
                m_pairs->setCurrentCell(m_pairs->rowCount() - 1, 0);
            }));
    connect(remove, &QPushButton::clicked, this, guard([this] {
                // With no current row nothing is removed, but the form is evaluated all the same.
                if (m_pairs->currentRow() >= 0)
                    m_pairs->removeRow(m_pairs->currentRow());
                evaluateForm();
            }));
    connect(m_store, &QPushButton::clicked, this, guard([this] { storeVersion(); }));
    resize(1000, 620);
    // Evaluating the empty form at once gives the figures and the chart a first state.
    evaluateForm();
}

CurvesWindow::~CurvesWindow() = default;

void CurvesWindow::reload()
{
    m_asker->ask<std::vector<Calibration>>(
        [](archive::Archive& store) { return store.curves(); },
        [this](std::vector<Calibration> curves) {
            // The name chosen before the reload is remembered, so the same curve can be chosen
            // again among the fresh names.
            const QString current =
                m_list->currentItem() ? m_list->currentItem()->text() : QString();
            // While signals are blocked, clearing, refilling and choosing again send no
            // currentTextChanged. The form therefore keeps what it shows, even after storeVersion
            // reloads the list.
            const QSignalBlocker quiet(m_list);
            m_list->clear();
            for (const Calibration& curve : curves)
                m_list->addItem(curve.name);
            const auto found = m_list->findItems(current, Qt::MatchExactly);
            if (!found.isEmpty())
                m_list->setCurrentItem(found.front());
        });
}

void CurvesWindow::showCurve(const Calibration& curve)
{
    // Blocks itemChanged while the pairs are written. setRowCount first drops any rows left over
    // from a longer curve. The ratio column is left to evaluateForm.
    m_filling = true;
    m_name->setText(curve.name);
    m_unit->setText(curve.unit);
    m_method->setText(curve.method);
    m_serial->setText(curve.serial);
    m_column->setCurrentText(curve.column);
    // Checking the box enables the date through toggled. When there is no expiry date, the date
    // edit keeps its earlier date but is disabled.
    m_expires->setChecked(curve.validUntil.isValid());
    if (curve.validUntil.isValid())
        m_validUntil->setDate(curve.validUntil);
    m_minR->setText(QLocale().toString(curve.minCorrelation));
    m_maxRelative->setText(QLocale().toString(curve.maxRelativeDeviation));
    m_minimum->setText(QString::number(curve.minimumPairs));
    m_pairs->setRowCount(int(curve.pairs.size()));
    for (size_t i = 0; i < curve.pairs.size(); ++i) {
        m_pairs->setItem(int(i), 0, new QTableWidgetItem(text(curve.pairs[i].h)));
        m_pairs->setItem(int(i), 1, new QTableWidgetItem(text(curve.pairs[i].r)));
    }
    m_filling = false;
    m_status->setText(QStringLiteral("Версия %1 от %2")
                          .arg(curve.version)
                          .arg(curve.madeOn.toString(QStringLiteral("dd.MM.yyyy"))));
    evaluateForm();
}

Calibration CurvesWindow::edited() const
{
    Calibration curve;
    curve.name = m_name->text().trimmed();
    curve.unit = m_unit->text().trimmed();
    curve.method = m_method->text().trimmed();
    curve.serial = m_serial->text().trimmed();
    curve.column = m_column->currentText();
    // An unchecked box leaves validUntil invalid, which is how a curve with no expiry is stored.
    if (m_expires->isChecked())
        curve.validUntil = m_validUntil->date();
    curve.minCorrelation = numberIn(m_minR->text()).value_or(0.7);
    curve.maxRelativeDeviation = numberIn(m_maxRelative->text()).value_or(0.15);
    // A fractional count is cut toward zero, so "4,7" gives 4.
    curve.minimumPairs = int(numberIn(m_minimum->text()).value_or(3));
    for (int row = 0; row < m_pairs->rowCount(); ++row) {
        const QTableWidgetItem* h = m_pairs->item(row, 0);
        const QTableWidgetItem* r = m_pairs->item(row, 1);
        const std::optional<double> hValue = h ? numberIn(h->text()) : std::nullopt;
        const std::optional<double> rValue = r ? numberIn(r->text()) : std::nullopt;
        // A row with H or R missing or unreadable is skipped, so pair numbers count only the rows
        // kept. For example, if rows 0 and 2 are readable and row 1 has no H, pairs 0 and 1 come
        // from rows 0 and 2.
        if (hValue && rValue)
            curve.pairs.push_back({*hValue, *rValue});
    }
    return curve;
}

void CurvesWindow::evaluateForm()
{
    const Calibration curve = edited();
    m_fit = evaluate(curve);
    const QLocale locale;
    QString words = lineWords(curve, m_fit);
    // When lineWords has nothing to say, only the verdict is shown.
    if (!words.isEmpty())
        words += QStringLiteral(". ");
    words += m_fit.usable
                 ? QStringLiteral("Пригодна.")
                 : QStringLiteral("Непригодна: %1.").arg(m_fit.why.join(QStringLiteral("; ")));
    m_figures->setText(words);
    // Each pair's distance from the line; a pair left out shows the ratio that left it out.
    m_filling = true;
    // pair moves forward only on the rows edited() kept, by the same test, so curve.pairs[pair]
    // belongs to this row and its number can be matched against the left-out indices.
    size_t pair = 0;
    for (int row = 0; row < m_pairs->rowCount(); ++row) {
        const QTableWidgetItem* h = m_pairs->item(row, 0);
        const QTableWidgetItem* r = m_pairs->item(row, 1);
        if (!h || !r || !numberIn(h->text()) || !numberIn(r->text())) {
            m_pairs->setItem(row, 2, new QTableWidgetItem);
            continue;
        }
        QString ratio;
        const Calibration::Pair& p = curve.pairs[pair];
        const auto gone = std::find_if(m_fit.fit.leftOut.begin(), m_fit.fit.leftOut.end(),
                                       [pair](const stats::LeftOut& o) { return o.index == pair; });
        if (gone != m_fit.fit.leftOut.end())
            ratio =
                QStringLiteral("%1 > %2, исключена")
                    .arg(locale.toString(gone->statistic, 'f', 2), locale.toString(gone->limit));
        else if (m_fit.fit.line && m_fit.fit.line->residualDeviation > 0)
            ratio = locale.toString(std::fabs(p.r - m_fit.fit.line->at(p.h)) /
                                        m_fit.fit.line->residualDeviation,
                                    'f', 2);
        auto* item = new QTableWidgetItem(ratio);
        // The ratio column is read-only, and a pair that was left out shows in red.
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        if (gone != m_fit.fit.leftOut.end())
            item->setForeground(QColor(0xB0, 0, 0));
        m_pairs->setItem(row, 2, item);
        ++pair;
    }
    m_filling = false;
    draw();
}

void CurvesWindow::draw()
{
    // The chart is rebuilt from nothing on each call. removeAllSeries deletes the series, while
    // removeAxis only hands an axis back, so each axis is deleted here.
    const Calibration curve = edited();
    QChart* chart = m_chart->chart();
    chart->removeAllSeries(); // deletes them
    for (QAbstractAxis* axis : chart->axes()) {
        chart->removeAxis(axis); // hands it back
        delete axis;
    }
    const QColor usedColour(0x30, 0x80, 0x30), outColour(0xC0, 0, 0);
    QLineSeries* used = pointsOnly(QStringLiteral("пары в расчете"), usedColour, 8);
    QLineSeries* out = pointsOnly(QStringLiteral("исключенные"), outColour, 10);
    std::set<size_t> left;
    for (const stats::LeftOut& o : m_fit.fit.leftOut)
        left.insert(o.index);
    // Each pair goes to the left-out series when its number is among the fit's left-out indices,
    // and to the used series otherwise.
    for (size_t i = 0; i < curve.pairs.size(); ++i)
        (left.count(i) ? out : used)->append(curve.pairs[i].h, curve.pairs[i].r);
    auto* line = new QLineSeries;
    line->setName(QStringLiteral("R = a0 + a1·H"));
    // The fitted line is drawn only when there is a fit, and only across the H range it was fitted
    // on.
    if (const std::optional<stats::LineFit>& fit = m_fit.fit.line) {
        line->append(fit->lowestH, fit->at(fit->lowestH));
        line->append(fit->highestH, fit->at(fit->highestH));
    }
    auto* x = new QValueAxis;
    x->setTitleText(QStringLiteral("H (%1)").arg(curve.column));
    auto* y = new QValueAxis;
    y->setTitleText(QStringLiteral("R, %1").arg(curve.unit));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // With no pairs, the axes keep these 0 to 1 ranges before padding.
    double lowH = 0, highH = 1, lowR = 0, highR = 1;
    for (size_t i = 0; i < curve.pairs.size(); ++i) {
        const Calibration::Pair& p = curve.pairs[i];
        lowH = i == 0 ? p.h : std::min(lowH, p.h);
        highH = i == 0 ? p.h : std::max(highH, p.h);
        lowR = i == 0 ? p.r : std::min(lowR, p.r);
        highR = i == 0 ? p.r : std::max(highR, p.r);
    }
    // The padding is 5% of the span but never less than 0.5, so equal values still get a range.
    // For example, H from 20 to 40 pads by 1, giving 19 to 41, and R all at 30 pads by 0.5, giving
    // 29.5 to 30.5.
    const double padH = std::max((highH - lowH) * 0.05, 0.5);
    const double padR = std::max((highR - lowR) * 0.05, 0.5);
    x->setRange(lowH - padH, highH + padH);
    y->setRange(lowR - padR, highR + padR);
    // The axes are added to the chart first, so each series can be attached to both of them.
    for (QAbstractSeries* series : std::initializer_list<QAbstractSeries*>{line, used, out}) {
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }
    // The points' legend shows their colour, not the line they do not draw.
    for (const auto& [points, colour] : {std::pair{used, usedColour}, std::pair{out, outColour}})
        for (QLegendMarker* marker : chart->legend()->markers(points))
            marker->setBrush(colour);
}

void CurvesWindow::importPairs(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_prompts.message(QStringLiteral("Файл %1 не открыть: %2").arg(path, file.errorString()),
                          windowTitle(), Icon::Warning);
        return;
    }
    std::vector<Calibration::Pair> pairs;
    try {
        // readPairs reports bad content by throwing Error. The message names the file, and the
        // table stays as it was.
        pairs = readPairs(file.readAll());
    } catch (const Error& e) {
        m_prompts.message(QStringLiteral("%1: %2").arg(path, e.text()), windowTitle(),
                          Icon::Warning);
        return;
    }
    m_filling = true;
    // The read pairs replace every row of the table. The other fields of the form are left as they
    // are.
    m_pairs->setRowCount(int(pairs.size()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        m_pairs->setItem(int(i), 0, new QTableWidgetItem(text(pairs[i].h)));
        m_pairs->setItem(int(i), 1, new QTableWidgetItem(text(pairs[i].r)));
    }
    m_filling = false;
    m_status->setText(QStringLiteral("Пар прочитано: %1").arg(pairs.size()));
    evaluateForm();
}

void CurvesWindow::storeVersion()
{
    const Calibration curve = edited();
    // A name and at least one readable pair are required before anything is sent. A curve the fit
    // calls unusable can still be stored.
    if (curve.name.isEmpty()) {
        m_prompts.message(QStringLiteral("Дайте зависимости имя"), windowTitle(), Icon::Warning);
        return;
    }
    if (curve.pairs.empty()) {
        m_prompts.message(QStringLiteral("В зависимости нет ни одной пары"), windowTitle(),
                          Icon::Warning);
        return;
    }
    m_asker->ask<int>(
        [curve](archive::Archive& store) { return store.storeCurve(curve); },
        [this, name = curve.name](int version) {
            // Reloading the list adds a new name and keeps the form, because reload blocks the
            // list's signals.
            reload();
            m_status->setText(
                QStringLiteral("«%1» сохранена как версия %2").arg(name).arg(version));
        });
}

} // namespace t7
