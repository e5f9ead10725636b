// protocol: the test protocol a lab issues for the series of a data file, numbered and kept
// in the archive; the protocols issued; the lab's details they are made with.

#include "tools/cli/cli_archive.h"
#include "tools/cli/cli_common.h"

#include "common/error.h"
#include "common/standard_output.h"
#include "output/report/page_painter.h"
#include "output/report/protocol_document.h"

#include <QCommandLineParser>
#include <QFile>
#include <QImage>
#include <QJsonObject>

namespace t7::cli {

namespace {

// Throws an Error naming what, path and the open error when the file cannot be opened; otherwise
// returns all of its bytes.
QByteArray readWhole(const QString& path, const QString& what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("%1 %2 не открыть: %3").arg(what, path, file.errorString()));
    return file.readAll();
}

// Day first, four-digit year, to the second, for the text listing; the JSON listing uses ISO dates
// instead.
QString when(const QDateTime& at)
{
    return at.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// Prints each protocol in the order store.protocols() gives them: one JSON object per line with
// --json, or one text line otherwise. An empty archive prints nothing, and the result is 0 either
// way.
int listProtocols(archive::Archive& store, bool json)
{
    for (const archive::IssuedProtocol& protocol : store.protocols()) {
        if (json) {
            outJson(QJsonObject{{QStringLiteral("number"), protocol.number},
                                {QStringLiteral("at"), protocol.at.toString(Qt::ISODate)},
                                {QStringLiteral("user"), protocol.user},
                                {QStringLiteral("host"), protocol.host},
                                {QStringLiteral("replaces"), protocol.replaces},
                                {QStringLiteral("replaced_by"), protocol.replacedBy}});
            continue;
        }
        // The two replacement notes are appended only when their fields are non-empty, so a
        // protocol that neither replaces nor was replaced stays one short line.
        QString line = QStringLiteral("%1  %2  %3 на %4")
                           .arg(protocol.number, when(protocol.at), protocol.user, protocol.host);
        if (!protocol.replaces.isEmpty())
            line += QStringLiteral("  взамен № ") + protocol.replaces;
        if (!protocol.replacedBy.isEmpty())
            line += QStringLiteral("  заменен протоколом № ") + protocol.replacedBy;
        out(line);
    }
    return 0;
}

// With only the word lab, prints the stored details as JSON. With LAB.json, stores the details
// read from it, plus the image --logo names, and reports the version storeLabDetails returns.
int labDetails(archive::Archive& store, const QStringList& given, const QString& logo)
{
    // given[0] is the word lab itself, so a size of 1 means no LAB.json was given.
    if (given.size() == 1) {
        const std::optional<LabDetails> lab = store.labDetails();
        if (!lab)
            return fail(QStringLiteral("В архиве %1 нет реквизитов лаборатории")
                            .arg(store.location().display));
        // The details go out as raw JSON lines, the same form that `protocol lab LAB.json` reads
        // back.
        write(toJson(*lab).toStdString());
        write("\n");
        return 0;
    }
    std::optional<LabDetails> lab =
        labDetailsFromJson(readWhole(given[1], QStringLiteral("Реквизиты лаборатории")));
    if (!lab)
        return fail(
            QStringLiteral("%1: это не реквизиты лаборатории (нужен объект JSON)").arg(given[1]));
    if (!logo.isEmpty()) {
        // A logo given on the command line takes the place of any logo from the JSON. It is
        // decoded once with QImage so that bytes that are no image are refused before anything is
        // stored.
        lab->logo = readWhole(logo, QStringLiteral("Эмблему"));
        if (QImage::fromData(lab->logo).isNull())
            return fail(QStringLiteral("%1: это не изображение PNG или JPEG").arg(logo));
    }
    const int version = store.storeLabDetails(*lab);
    out(QStringLiteral("Реквизиты лаборатории «%1», версия %2").arg(lab->name).arg(version));
    return 0;
}

// Issues the protocol of the data file's series (or, as a draft, only writes it).
int issue(archive::Archive& store, const QString& path, const QString& target,
          const QString& fieldsPath, bool draft)
{
    if (const int missing = missingDataFile(path))
        return missing;
    // The fields file is read before the data file, and the path from the command line is set on
    // the fields after parsing them.
    ProtocolFields fields = protocolFieldsFromJson(readWhole(fieldsPath, QStringLiteral("Файл")));
    fields.file = path;
    std::vector<Series> series;
    try {
        // Only failures while reading the series are reported as a damaged data file; Errors from
        // later steps reach protocolCommand's catch with their own text.
        series = readSeries(path, fields.column);
    } catch (const Error& e) {
        return fail(QStringLiteral("База данных повреждена ! ") + e.text());
    }
    ProtocolContent content = archive::gatherProtocol(store, fields, std::move(series));
    const QStringList problems = protocolProblems(content);
    // A draft turns problems into warnings on standard error, gets no number and never calls
    // issueProtocol, so the archive keeps nothing of it.
    if (draft) {
        content.draft = true;
        for (const QString& problem : problems)
            say(QStringLiteral("внимание: ") + problem);
        report::writePdfBytes(
            target, report::pdfOf(report::layoutProtocol(content), report::protocolTitle(content)));
        return 0;
    }
    // Without --draft, any problem refuses the protocol before issueProtocol is called, each
    // problem on its own indented line.
    if (!problems.isEmpty())
        return fail(QStringLiteral("Протокол не выпущен:\n  - %1")
                        .arg(problems.join(QStringLiteral("\n  - "))));
    // The archive chooses the number and calls the lambda with it. Only then is the PDF laid out,
    // so the PDF returned in issued carries that number.
    const archive::IssuedProtocol issued = store.issueProtocol(
        content.lab, fields.issuedOn, fields.replaces, archive::protocolInputs(content),
        [&content](const QString& number) {
            // content is captured by reference, so the number set here also holds for content
            // after the call.
            content.number = number;
            return report::pdfOf(report::layoutProtocol(content), report::protocolTitle(content));
        });
    report::writePdfBytes(target, issued.pdf);
    const QString said =
        QStringLiteral("Протокол № %1 выпущен и сохранен в архиве").arg(issued.number);
    // When the PDF itself goes to standard output, the notice goes to standard error so that it
    // does not mix with the PDF bytes.
    if (target == QLatin1String(kStandardOutputName))
        say(said);
    else
        out(said);
    return 0;
}

} // namespace

// The four forms are told apart by the first positional word and the count of positional
// arguments. The list, show and lab forms are checked before the issue form, so a data file named
// list, show or lab, given with a matching count, is taken as that form.
int protocolCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption fields(
        QStringLiteral("fields"),
        QStringLiteral("The protocol's fields as JSON: customer, object, place, items, "
                       "standard, conditions, tested_from, tested_to, issued_on, required, "
                       "performer, authoriser, instrument, column, rule, curve, curve_version, "
                       "median, series, leave_out, replaces."),
        QStringLiteral("FIELDS.json"));
    const QCommandLineOption draft(
        QStringLiteral("draft"),
        QStringLiteral("Writes a draft marked ПРОЕКТ, neither numbered nor kept, whatever is "
                       "missing (and says what)."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("list: JSON, an object a line."));
    const QCommandLineOption inputs(
        QStringLiteral("inputs"),
        QStringLiteral("show: everything the protocol was made from, as JSON, not its PDF."));
    const QCommandLineOption logo(QStringLiteral("logo"),
                                  QStringLiteral("lab: the lab's logo, a PNG or JPEG image."),
                                  QStringLiteral("IMAGE"));
    parser.addOptions({archiveOption(), fields, draft, json, inputs, logo});
    const QString usage = QStringLiteral(
        "protocol FILE.db OUT.pdf|- --fields FIELDS.json [--draft] | list [--json] | show "
        "NUMBER [OUT.pdf|-] [--inputs] | lab [LAB.json [--logo IMAGE]]; each with [--archive URI]");
    // -1 leaves the count of positional arguments to the checks below, since the forms take
    // different counts.
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("The test protocol of a data file's series, numbered and kept in the "
                           "archive with its PDF and everything it was made from; the protocols "
                           "issued; the lab's details (LAB.json as `protocol lab` prints them)."),
            usage, -1))
        return *stop;
    const QStringList given = parser.positionalArguments();
    const QString first = given.first();
    try {
        // Each form opens the archive only after it is recognised, so a wrong use never opens one.
        if (first == QLatin1String("list") && given.size() == 1) {
            archive::Archive store(chosenArchive(parser));
            return listProtocols(store, parser.isSet(json));
        }
        if (first == QLatin1String("show") && (given.size() == 2 || given.size() == 3)) {
            archive::Archive store(chosenArchive(parser));
            const std::optional<archive::IssuedProtocol> protocol = store.protocol(given[1]);
            if (!protocol)
                return fail(QStringLiteral("В архиве нет протокола № %1").arg(given[1]));
            if (parser.isSet(inputs)) {
                write(protocol->inputs.toStdString());
                write("\n");
            } else {
                // Without OUT.pdf, the stored PDF goes to standard output.
                report::writePdfBytes(given.value(2, QString::fromLatin1(kStandardOutputName)),
                                      protocol->pdf);
            }
            return 0;
        }
        if (first == QLatin1String("lab") && given.size() <= 2) {
            archive::Archive store(chosenArchive(parser));
            return labDetails(store, given, parser.value(logo));
        }
        // The issue form needs --fields as well as two names; without it, the call falls through
        // to the usage message.
        if (given.size() == 2 && parser.isSet(fields)) {
            archive::Archive store(chosenArchive(parser));
            return issue(store, given[0], given[1], parser.value(fields), parser.isSet(draft));
        }
    } catch (const Error& e) {
        // Errors from opening the archive, reading the fields, logo or lab files, and issuing all
        // end here with their own text.
        return fail(e.text());
    }
    // Reached by any combination of words and counts that none of the forms above accepts.
    return wrongUse(QStringLiteral("usage: teskar7-cli %1").arg(usage));
}

} // namespace t7::cli
