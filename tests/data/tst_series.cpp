#include "common/error.h"
#include "data/calibration.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "data/series.h"
#include "data/statistics.h"
#include "tests/support/test_main.h"

#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace t7;

namespace {

// The vectors a lab checks a program against, with the figures worked out by hand.
const std::vector<double> kTen = {312, 305, 298, 320, 301, 295, 310, 388, 303, 307};
const std::vector<double> kH = {20.1, 22.5, 24.0, 25.2, 26.8, 28.0,
                                29.5, 31.0, 32.4, 34.0, 35.5, 37.0};
const std::vector<double> kR = {18.5, 21.0, 23.8, 24.1, 27.5, 27.0,
                                30.2, 31.5, 36.9, 34.0, 36.2, 38.1};

// Equal to the digits shown: `digits` after the point.
bool near(double value, double expected, int digits)
{
    return std::fabs(value - expected) <= 0.5 * std::pow(10.0, -digits) + 1e-12;
}

#define T7_NEAR(value, expected, digits)                                                           \
    QVERIFY2(near(value, expected, digits),                                                        \
             qPrintable(QStringLiteral("%1 is not %2").arg(value, 0, 'g', 12).arg(expected)))

} // namespace

// Series of readings, outlier rules and the calibration line.
class TestSeries : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // A data file whose rows carry these N and T_2 texts.
    QString fileOf(const std::vector<std::pair<int, QString>>& rows)
    {
        const QString path = dir.filePath(QStringLiteral("series.db"));
        createMeasurementFile(path, QDate(2026, 12, 14));
        dbf::Table table;
        table.open(path, measurementRequirements());
        for (const auto& [number, text] : rows) {
            table.append();
            table.setInteger(u"N", number);
            table.setText(u"T_2", text);
            table.post();
        }
        table.close();
        return path;
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void sampleFigures()
    {
        const stats::Sample ten = stats::sampleOf(kTen);
        QCOMPARE(ten.n, size_t(10));
        T7_NEAR(ten.mean, 313.9, 1);
        T7_NEAR(ten.deviation, 27.016, 3);
        T7_NEAR(*ten.variation, 8.61, 2);
        QCOMPARE(ten.median, 306.0);
        QCOMPARE(ten.range(), 93.0);
        // The median of an odd count is the middle one; of nothing, nothing breaks.
        QCOMPARE(stats::sampleOf({3, 1, 2}).median, 2.0);
        QCOMPARE(stats::sampleOf({}).n, size_t(0));
        // A mean of 0 has no coefficient of variation.
        QVERIFY(!stats::sampleOf({-1, 1}).variation);
    }

    void grubbsLimits_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<double>("limit");
        QTest::newRow("3") << 3 << 1.154;
        QTest::newRow("5") << 5 << 1.715;
        QTest::newRow("8") << 8 << 2.127;
        QTest::newRow("9") << 9 << 2.215;
        QTest::newRow("10") << 10 << 2.290;
        QTest::newRow("25") << 25 << 2.822;
    }
    void grubbsLimits()
    {
        QFETCH(int, n);
        QFETCH(double, limit);
        T7_NEAR(stats::grubbsCritical(size_t(n), 0.05), limit, 3);
    }

    void studentQuantiles()
    {
        // Table values: t(0.975; 1) = 12.706, t(0.975; 10) = 2.228, t(0.995; 30) = 2.750.
        T7_NEAR(stats::studentQuantile(0.975, 1), 12.706, 3);
        T7_NEAR(stats::studentQuantile(0.975, 10), 2.228, 3);
        T7_NEAR(stats::studentQuantile(0.995, 30), 2.750, 3);
        T7_NEAR(stats::studentQuantile(0.025, 10), -2.228, 3);
        QCOMPARE(stats::studentQuantile(0.5, 7), 0.0);
    }

    void grubbsLeavesOutOneAtATime()
    {
        const stats::GrubbsRun run = stats::grubbs(kTen, 0.05);
        QCOMPARE(run.leftOut.size(), size_t(1));
        QCOMPARE(run.leftOut[0].index, size_t(7)); // 388
        T7_NEAR(run.leftOut[0].statistic, 2.743, 3);
        T7_NEAR(run.leftOut[0].limit, 2.290, 3);
        QVERIFY(run.largestKept);
        T7_NEAR(run.largestKept->statistic, 1.874, 3);
        T7_NEAR(run.largestKept->limit, 2.215, 3);

        std::vector<double> nine = kTen;
        nine.erase(nine.begin() + 7);
        const stats::Sample rest = stats::sampleOf(nine);
        T7_NEAR(rest.mean, 305.667, 3);
        T7_NEAR(rest.deviation, 7.649, 3);
        T7_NEAR(*rest.variation, 2.50, 2);
    }

    void grubbsWhereItCannotJudge()
    {
        QVERIFY(!stats::grubbs({1, 2}, 0.05).applicable);
        // All alike: no spread, nothing stands out, nothing divided by zero.
        const stats::GrubbsRun alike = stats::grubbs({5, 5, 5, 5}, 0.05);
        QVERIFY(alike.applicable && alike.leftOut.empty() && !alike.largestKept);
        QCOMPARE(stats::sampleOf({5, 5, 5, 5}).deviation, 0.0);
    }

    void percentRule()
    {
        // Median 306: 388 is 26.8 % from it, 295 is 3.6 %.
        const stats::PercentRun ten = stats::percentRule(kTen, 5, 20, true);
        QCOMPARE(ten.centre, 306.0);
        QCOMPARE(ten.leftOut.size(), size_t(1));
        QCOMPARE(ten.leftOut[0].index, size_t(7));
        T7_NEAR(ten.leftOut[0].statistic, 26.797, 3);
        QVERIFY(!ten.rejected);
        // Every reading out: the series goes as a whole.
        const stats::PercentRun spread = stats::percentRule({10, 30}, 5, 20, false);
        QCOMPARE(spread.leftOut.size(), size_t(2));
        QVERIFY(spread.rejected);
        // Exactly at the share is not more than it.
        QVERIFY(!stats::percentRule({100, 100, 100, 200}, 10, 25, true).rejected);
    }

    void calibrationLine()
    {
        const std::optional<stats::LineFit> first = stats::fitLine(kH, kR);
        QVERIFY(first);
        T7_NEAR(first->a1, 1.1885, 4);
        T7_NEAR(first->a0, -5.203, 3);
        T7_NEAR(first->residualDeviation, 1.358, 3);
        T7_NEAR(first->correlation, 0.9798, 4);

        const stats::CurveFit curve = stats::fitCurve(kH, kR);
        QCOMPARE(curve.leftOut.size(), size_t(1));
        QCOMPARE(curve.leftOut[0].index, size_t(8)); // (32.4, 36.9)
        T7_NEAR(curve.leftOut[0].statistic, 2.65, 2);
        QVERIFY(curve.line);
        QCOMPARE(curve.line->n, size_t(11));
        T7_NEAR(curve.line->a1, 1.1418, 4);
        T7_NEAR(curve.line->a0, -4.198, 3);
        T7_NEAR(curve.line->residualDeviation, 0.641, 3);
        T7_NEAR(curve.line->correlation, 0.9953, 4);
        T7_NEAR(curve.line->residualDeviation / curve.line->meanR, 0.0226, 4);
    }

    void calibrationLineNeedsPairs()
    {
        QVERIFY(!stats::fitLine({1, 2}, {1, 2}));
        QVERIFY(!stats::fitLine({3, 3, 3}, {1, 2, 3})); // no spread of H
        // A perfect line: no spread, nothing left out.
        const stats::CurveFit exact = stats::fitCurve({1, 2, 3, 4}, {3, 5, 7, 9});
        QVERIFY(exact.line && exact.leftOut.empty());
        T7_NEAR(exact.line->a1, 2, 9);
        T7_NEAR(exact.line->correlation, 1, 9);
    }

    // Whether the lab may use a curve: its pairs in the fit, r and S_T / R̄ against its limits;
    // and what a reading through it is warned about.
    void curveUsability()
    {
        Calibration curve;
        curve.name = QStringLiteral("плита");
        for (size_t i = 0; i < kH.size(); ++i)
            curve.pairs.push_back({kH[i], kR[i]});
        QVERIFY(evaluate(curve).usable);
        curve.minimumPairs = 12; // one of the twelve is left out
        CalibrationFit fit = evaluate(curve);
        QVERIFY(!fit.usable);
        QCOMPARE(fit.why, QStringList{QStringLiteral("пар в расчете 11, нужно не менее 12")});
        curve.minimumPairs = 11;
        curve.minCorrelation = 0.999;
        curve.maxRelativeDeviation = 0.01;
        fit = evaluate(curve);
        QCOMPARE(fit.why.size(), 2);
        QVERIFY(fit.why[0].startsWith(QStringLiteral("r = 0,9953 меньше 0,999")));
        QVERIFY(fit.why[1].startsWith(QStringLiteral("S_T / R̄ = 0,0226 больше 0,01")));
        QVERIFY(!evaluate(Calibration{}).usable); // no pairs, no line

        curve.minCorrelation = 0.7;
        curve.maxRelativeDeviation = 0.15;
        curve.validUntil = QDate(2026, 6, 30);
        fit = evaluate(curve);
        QVERIFY(warningsFor(curve, fit, 30, QDate(2026, 6, 30)).isEmpty());
        const QStringList late = warningsFor(curve, fit, 40, QDate(2026, 7, 1));
        QCOMPARE(late.size(), 2);
        QVERIFY(late[0].contains(QStringLiteral("вне диапазона")));
        QVERIFY(late[1].contains(QStringLiteral("истек 30.06.2026")));
    }

    // A verdict says why it has no result: no readings left, or a curve with no line.
    void verdictWithoutAResult()
    {
        Series series;
        series.number = 1;
        series.records = {1, 2, 3};
        series.readings = {30, 31, 29};
        judge(series, OutlierRule());
        Calibration flat;
        flat.name = QStringLiteral("ровная");
        flat.pairs = {{20, 18}, {20, 19}, {20, 20}}; // one H: no line
        const CalibrationFit fit = evaluate(flat);
        const Verdict none = verdictOf(QStringLiteral("/lab/x.db"), QStringLiteral("T_2"), series,
                                       OutlierRule(), &flat, &fit, 25.0, false, QDate(2026, 1, 1));
        QVERIFY(!none.result && !none.pass());
        QVERIFY(none.words().contains(QStringLiteral("прямую не построить")));
        const Verdict plain = verdictOf(QStringLiteral("/lab/x.db"), QStringLiteral("T_2"), series,
                                        OutlierRule(), nullptr, nullptr, 31.0, true, QDate());
        QCOMPARE(*plain.result, 30.0); // the median
        QCOMPARE(plain.words(), QStringLiteral("R = 30,000 < Rтреб = 31: не соответствует"));
        // Kept and read back, it says the same.
        const std::optional<Verdict> back = verdictFromJson(toJson(plain));
        QVERIFY(back);
        QCOMPARE(back->words(), plain.words());
        QCOMPARE(back->series.accepted.median, 30.0);
        QVERIFY(!verdictFromJson("[]"));
    }

    void pairsFromCsv()
    {
        const std::vector<Calibration::Pair> pairs =
            readPairs("\xEF\xBB\xBFH;R\r\n20,1;18,5\r\n\r\n22.5\t21\n30,35\n");
        QCOMPARE(pairs.size(), size_t(3));
        QCOMPARE(pairs[1].h, 22.5);
        QCOMPARE(pairs[2].r, 35.0);
        QVERIFY_THROWS_EXCEPTION(Error, readPairs("20;18\nH;R\n"));
        QVERIFY_THROWS_EXCEPTION(Error, readPairs("20,1,18,5\n"));
    }

    void rules()
    {
        QCOMPARE(OutlierRule::parse(QStringLiteral("none"))->kind, OutlierRule::Kind::None);
        QCOMPARE(OutlierRule::parse(QStringLiteral("grubbs"))->alpha, 0.05);
        QCOMPARE(OutlierRule::parse(QStringLiteral("grubbs:0.01"))->alpha, 0.01);
        const std::optional<OutlierRule> mean =
            OutlierRule::parse(QStringLiteral("percent-mean:10:30"));
        QVERIFY(mean && !mean->fromMedian && mean->percent == 10 && mean->rejectShare == 30);
        for (const char* wrong : {"", "grubbs:0", "grubbs:1.5", "percent", "percent:10",
                                  "percent:10:120", "percent:x:10", "median", "grubbs:0.05:1"})
            QVERIFY2(!OutlierRule::parse(QString::fromLatin1(wrong)), wrong);
    }

    // A data file's series: rows by N, a text that is no number skipped and counted, readings
    // with a comma or a point, and the rule's verdict per series.
    void seriesOfAFile()
    {
        std::vector<std::pair<int, QString>> rows;
        for (const double v : kTen)
            rows.emplace_back(2, QString::number(v));
        rows.emplace_back(1, QStringLiteral("1,5"));
        rows.emplace_back(1, QStringLiteral("1.7"));
        rows.emplace_back(1, QStringLiteral("0,0"));
        rows.emplace_back(1, QStringLiteral("нет"));
        rows.emplace_back(3, QStringLiteral("5"));
        const QString path = fileOf(rows);

        std::vector<Series> all = readSeries(path, QStringLiteral("T_2"));
        QCOMPARE(all.size(), size_t(3));
        QCOMPARE(all[0].number, 1);
        QCOMPARE(all[0].readings, (std::vector<double>{1.5, 1.7, 0.0}));
        QCOMPARE(all[0].nonNumbers, size_t(1));
        QCOMPARE(all[1].records.front(), quint32(1));

        const OutlierRule grubbs = *OutlierRule::parse(QStringLiteral("grubbs"));
        judge(all[1], grubbs);
        QVERIFY(all[1].judged);
        QCOMPARE(all[1].leftOut.size(), size_t(1));
        QCOMPARE(all[1].records[all[1].leftOut[0].index], quint32(8));
        T7_NEAR(all[1].accepted.mean, 305.667, 3);
        judge(all[2], grubbs);
        QVERIFY(!all[2].judged);
        QVERIFY(all[2].note.contains(QStringLiteral("меньше 3")));

        // The operator leaves a reading out by hand; the rule judges the others.
        judge(all[1], grubbs, {{1, QStringLiteral("скол")}});
        QCOMPARE(all[1].leftOut.size(), size_t(2));
        QCOMPARE(all[1].leftOut[0].reason, QStringLiteral("скол"));
        QCOMPARE(all[1].accepted.n, size_t(8));

        const OutlierRule percent = *OutlierRule::parse(QStringLiteral("percent:5:10"));
        judge(all[1], percent);
        QVERIFY(!all[1].rejected);
        judge(all[0], percent);
        QVERIFY(all[0].rejected); // 0,0 and 1,7 are both more than 5 % from 1,5
        QVERIFY(all[0].note.contains(QStringLiteral("отклонена")));

        QVERIFY_THROWS_EXCEPTION(Error, readSeries(path, QStringLiteral("NOSUCH")));
    }
};

T7_TEST_GUILESS_MAIN(TestSeries)
#include "tst_series.moc"
