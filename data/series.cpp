#include "data/series.h"

#include "common/error.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "data/number_text.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <set>

namespace t7 {

namespace {

std::optional<double> positiveNumber(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// A reading as the files hold it: a decimal comma (the operator's) or point (a script's).
std::optional<double> readingOf(QByteArrayView bytes)
{
    if (const std::optional<double> value = parseDecimal(bytes, ','))
        return value;
    return parseDecimal(bytes, '.');
}

} // namespace

std::optional<OutlierRule> OutlierRule::parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    OutlierRule rule;
    rule.name = text;
    const QString kind = parts.front();
    if (kind == QLatin1String("none") && parts.size() == 1)
        return rule;
    if (kind == QLatin1String("grubbs") && parts.size() <= 2) {
        rule.kind = Kind::Grubbs;
        if (parts.size() == 2) {
            const std::optional<double> alpha = positiveNumber(parts[1]);
            if (!alpha || *alpha <= 0 || *alpha >= 1)
                return std::nullopt;
            rule.alpha = *alpha;
        }
        return rule;
    }
    if ((kind == QLatin1String("percent") || kind == QLatin1String("percent-mean")) &&
        parts.size() == 3) {
        rule.kind = Kind::Percent;
        rule.fromMedian = kind == QLatin1String("percent");
        const std::optional<double> percent = positiveNumber(parts[1]);
        const std::optional<double> share = positiveNumber(parts[2]);
        if (!percent || !share || *share > 100)
            return std::nullopt;
        rule.percent = *percent;
        rule.rejectShare = *share;
        rule.minimum = 1;
        return rule;
    }
    return std::nullopt;
}

QString OutlierRule::words() const
{
    const QLocale locale;
    switch (kind) {
    case Kind::None:
        return QStringLiteral("без отбраковки");
    case Kind::Grubbs:
        return QStringLiteral("критерий Граббса, α = %1").arg(locale.toString(alpha, 'g', 6));
    case Kind::Percent:
        return QStringLiteral("отклонение от %1 более %2 %, серия отклоняется при доле более %3 %")
            .arg(fromMedian ? QStringLiteral("медианы") : QStringLiteral("среднего"),
                 locale.toString(percent, 'g', 6), locale.toString(rejectShare, 'g', 6));
    }
    return {};
}

std::vector<Series> readSeries(const QString& path, const QString& column)
{
    dbf::Table table;
    table.open(path, measurementRequirements(), true);
    const int field = table.fieldIndex(column);
    if (field < 0)
        throw Error(QStringLiteral("В файле нет поля «%1»").arg(column));
    const int numberField = table.fieldIndex(u"N");
    std::map<int, Series> byNumber;
    const auto count = quint32(table.recordCount());
    for (quint32 record = 0; record < count; ++record) {
        if (table.deletedAt(record))
            continue;
        const std::optional<int> number = table.integerOf(record, numberField);
        if (!number)
            continue; // a row of no series
        Series& series = byNumber[*number];
        series.number = *number;
        if (const std::optional<double> value = readingOf(table.rawOf(record, field))) {
            series.records.push_back(record + 1);
            series.readings.push_back(*value);
        } else {
            ++series.nonNumbers;
        }
    }
    std::vector<Series> all;
    all.reserve(byNumber.size());
    for (auto& [number, series] : byNumber)
        all.push_back(std::move(series));
    return all;
}

void judge(Series& series, const OutlierRule& rule, const std::vector<ManualLeftOut>& manual)
{
    series.leftOut.clear();
    series.largestKept.reset();
    series.rejected = false;
    series.note.clear();
    // What the operator left out goes first; the rule judges what stayed.
    std::vector<size_t> kept;
    for (size_t i = 0; i < series.records.size(); ++i) {
        const auto byHand = std::find_if(manual.begin(), manual.end(), [&](const ManualLeftOut& m) {
            return m.record == series.records[i];
        });
        if (byHand != manual.end())
            series.leftOut.push_back({i, 0, 0, byHand->reason});
        else
            kept.push_back(i);
    }
    std::vector<double> values;
    for (const size_t i : kept)
        values.push_back(series.readings[i]);

    series.judged = rule.kind == OutlierRule::Kind::None || values.size() >= rule.minimum;
    if (!series.judged) {
        series.note = QStringLiteral("показаний меньше %1: серия не оценивается").arg(rule.minimum);
    } else if (rule.kind == OutlierRule::Kind::Grubbs) {
        const stats::GrubbsRun run = stats::grubbs(values, rule.alpha);
        if (!run.applicable) {
            series.judged = false;
            series.note = QStringLiteral("критерий Граббса неприменим при n < 3");
        }
        for (const stats::LeftOut& out : run.leftOut)
            series.leftOut.push_back({kept[out.index], out.statistic, out.limit, {}});
        series.largestKept = run.largestKept;
    } else if (rule.kind == OutlierRule::Kind::Percent) {
        const stats::PercentRun run =
            stats::percentRule(values, rule.percent, rule.rejectShare, rule.fromMedian);
        for (const stats::LeftOut& out : run.leftOut)
            series.leftOut.push_back({kept[out.index], out.statistic, out.limit, {}});
        if (run.rejected) {
            series.rejected = true;
            series.note =
                QStringLiteral("отбраковано %1 из %2 показаний (более %3 %): серия отклонена")
                    .arg(run.leftOut.size())
                    .arg(values.size())
                    .arg(QLocale().toString(rule.rejectShare, 'g', 6));
        }
    }
    std::set<size_t> out;
    for (const Series::Out& o : series.leftOut)
        out.insert(o.index);
    std::vector<double> accepted;
    for (size_t i = 0; i < series.readings.size(); ++i)
        if (!out.count(i))
            accepted.push_back(series.readings[i]);
    series.accepted = stats::sampleOf(std::move(accepted));
}

} // namespace t7
