// A test protocol of 50 series of ten readings each (500 rows of a generated instrument
// file), judged by Grubbs' test against a required value: laid out and written as PDF in
// process, and issued by the operator's command (numbered and kept in a SQLite archive).
// Given a folder, leaves the protocol's PDF there to be looked at.

#include "archive/archive.h"
#include "bench/bench_common.h"
#include "output/report/page_painter.h"
#include "output/report/protocol_document.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

using t7::bench::bestMs;
using t7::bench::report;

namespace {

// Builds the lab record the archive keeps: one instrument and two people, the second marked true;
// the fields below name the same instrument number and the same people.
t7::LabDetails lab()
{
    t7::LabDetails lab;
    lab.name = QStringLiteral("Испытательная лаборатория ООО «СтройКонтроль»");
    lab.address = QStringLiteral("г. Самара, ул. Строителей, 7");
    lab.phone = QStringLiteral("+7 846 000-00-00");
    lab.accreditation = QStringLiteral("RA.RU.21АБ01");
    lab.instruments.push_back({QStringLiteral("ТЕСКАР-7"), QStringLiteral("0042"),
                               QStringLiteral("С-ГКШ/01-12-2026/1"), QDate(2030, 1, 1)});
    lab.people.push_back({QStringLiteral("Петров П. П."), QStringLiteral("инженер"), false});
    lab.people.push_back(
        {QStringLiteral("Сидорова А. В."), QStringLiteral("начальник лаборатории"), true});
    return lab;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before the application object exists, so painting the PDF needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    // With a folder given, the command's PDF is left there; otherwise it lands in the temporary
    // folder and goes with it.
    const QString keep = argc > 1 ? QString::fromLocal8Bit(argv[1]) : dir.path();
    const QString data = dir.filePath(QStringLiteral("series.db"));
    t7::bench::fillTable(data, 500);
    // 500 rows numbered ten to a series give the 50 series the protocol judges.
    t7::bench::numberSeries(data, 10);
    const QString store = dir.filePath(QStringLiteral("archive.sqlite"));
    {
        // The scope ends this archive before the one below and the command open the same store.
        t7::archive::Archive archive(t7::archive::parseLocation(store));
        archive.storeLabDetails(lab());
    }
    const QByteArray fields(R"({"customer": "АО «Заказчик»", "object": "Монолитный каркас",
        "place": "г. Самара, ул. Новая, 1", "items": "50 участков колонн",
        "standard": "ГОСТ 22690-2015", "conditions": "t = +18 °C", "tested_from": "2026-12-10",
        "issued_on": "2026-12-14", "required": 100, "performer": "Петров П. П.",
        "authoriser": "Сидорова А. В.", "instrument": "0042", "rule": "grubbs"})");
    const QString fieldsPath = dir.filePath(QStringLiteral("fields.json"));
    QFile file(fieldsPath);
    // The file is only for the command below; the in-process run parses the same bytes directly.
    // Nothing written ends the run with 1.
    if (!file.open(QIODevice::WriteOnly) || file.write(fields) <= 0)
        return 1;
    file.close();

    t7::ProtocolFields given = t7::protocolFieldsFromJson(fields);
    // The fields carry no data file, so it is set here after parsing.
    given.file = data;
    t7::archive::Archive archive(t7::archive::parseLocation(store));
    t7::ProtocolContent content;
    size_t pages = 0, bytes = 0;
    // The best of five runs; each one gathers, lays out and renders the PDF in memory, and pages
    // and bytes keep the last run's figures.
    const double inProcess = bestMs(5, [&] {
        content = t7::archive::gatherProtocol(archive, given, t7::readSeries(data, given.column));
        // The in-process run is given a fixed number rather than one issued from the archive.
        content.number = QStringLiteral("ИЛ-000/2026");
        const t7::report::PreparedReport laid = t7::report::layoutProtocol(content);
        pages = laid.pages.size();
        bytes = size_t(t7::report::pdfOf(laid, t7::report::protocolTitle(content)).size());
    });
    std::printf("%zu series, %zu pages, %zu bytes of PDF; problems: %lld\n",
                content.verdicts.size(), pages, bytes,
                static_cast<long long>(t7::protocolProblems(content).size()));
    // The target is 1000 ms.
    report("protocol of 50 series, 500 readings, in process", inProcess, 1000);
#if defined(Q_OS_UNIX)
    const QString pdf = keep + QStringLiteral("/protocol.pdf");
    // The command runs only on Unix, with the same data, fields file and archive, and writes the
    // PDF into the kept folder.
    const t7::bench::RunFigures command =
        t7::bench::runMeasured(QStringLiteral(TESKAR7_BIN "/tools/cli/teskar7-cli"),
                               {QStringLiteral("protocol"), data, pdf, QStringLiteral("--fields"),
                                fieldsPath, QStringLiteral("--archive"), store});
    std::printf("%-44s %10.1f ms   (processor %.1f ms, peak %.1f MiB; target 1000 ms)\n",
                "teskar7-cli protocol (issued and kept)", command.wallMs, command.cpuMs,
                command.peakMiB);
#endif
    return 0;
}
