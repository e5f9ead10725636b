// archive: the lab archive from the command line: import data files, search observations,
// list transfers, tell its size, print a data file's change history.

#include "tools/cli/cli_common.h"
#include "tools/cli/cli_exchange.h"

#include "archive/archive.h"
#include "common/error.h"
#include "data/series.h"
#include "data/table_print.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace t7::cli {

namespace {

// An observation for a script: its fields by name, a number as a number (the file's decimal
// comma read), an empty value as null, the day as an ISO date.
QJsonObject observationJson(const archive::Observation& o)
{
    // Names from archivedFields() are paired with the texts by position, and the loop stops at the
    // shorter list, so an extra text or an extra name is dropped instead of being read past its
    // end.
    QJsonObject fields;
    const QStringList names = archive::archivedFields();
    for (qsizetype i = 0; i < names.size() && i < o.texts.size(); ++i) {
        const QString text = o.texts[i].trimmed();
        const QString& name = names[i];
        // A blank text becomes JSON null. Any other text starts as its trimmed string and keeps
        // that form unless a rule below turns it into a date or a number.
        QJsonValue value = text.isEmpty() ? QJsonValue() : QJsonValue(text);
        if (name == QLatin1String("DATE")) {
            // A DATE text in dd.MM.yyyy form is rewritten as yyyy-MM-dd. A DATE text that does not
            // parse that way stays as the trimmed string.
            const QDate day = QDate::fromString(text, QStringLiteral("dd.MM.yyyy"));
            if (day.isValid())
                value = day.toString(Qt::ISODate);
        } else if (!text.isEmpty() && name != QLatin1String("TIME") &&
                   name != QLatin1String("COMMENT")) {
            // TIME and COMMENT are never converted. Any other text that parses as a double once
            // its commas become points is stored as a number: "12,5" gives 12.5, while "abc" stays
            // a string.
            bool number = false;
            // The copy is needed because replace changes its string in place, and text is const.
            const double read =
                QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&number);
            if (number)
                value = read;
        }
        fields.insert(name, value);
    }
    // Besides the fields, each object carries the observation's id, its taken time as ISO text,
    // and the file and record it came from.
    return {{QStringLiteral("id"), o.id},
            {QStringLiteral("taken"), o.taken.toString(Qt::ISODate)},
            {QStringLiteral("fields"), fields},
            {QStringLiteral("file"), o.file},
            {QStringLiteral("record"), o.record}};
}

// Position 0 of the positional arguments is the action word "import", so the file names start at
// position 1.
int importFiles(const QCommandLineParser& parser)
{
    const QStringList files = parser.positionalArguments().mid(1);
    if (files.isEmpty())
        return wrongUse(QStringLiteral("usage: teskar7-cli archive import FILE.db..."));
    // One archive connection serves every file given.
    archive::Archive store(chosenArchive(parser));
    int failed = 0;
    for (const QString& file : files) {
        // Each file has its own try block, so a file that throws is reported and counted and the
        // rest are still imported.
        try {
            const archive::ImportResult result = store.importFile(file);
            // The line reports the added, known and changed counts from the import result, in that
            // order.
            QString said = QStringLiteral("%1: новых %2, известных %3, измененных %4")
                               .arg(file)
                               .arg(result.added)
                               .arg(result.known)
                               .arg(result.changed);
            // The count of lines with skipped zero bytes is added only when it is nonzero.
            if (result.cleaned > 0)
                said +=
                    QStringLiteral("; нулевые байты пропущены в строках: %1").arg(result.cleaned);
            out(said);
        } catch (const Error& e) {
            fail(QStringLiteral("%1: %2").arg(file, e.text()));
            ++failed;
        }
    }
    // Exit code 1 means that at least one file failed, even if the others were imported.
    return failed == 0 ? 0 : 1;
}

// How search prints what it finds.
enum class Form { Table, Csv, RawCsv, Json };

// The form decides the output. Table prints one safe line of cells per observation plus a final
// count. CSV prints a header and then one line each. JSON prints one compact object per line.
int searchArchive(const QCommandLineParser& parser, const QCommandLineOption& from,
                  const QCommandLineOption& to, const QCommandLineOption& comment,
                  const QCommandLineOption& where, const QCommandLineOption& file,
                  const QCommandLineOption& limit, Form form)
{
    archive::SearchQuery query;
    // What the options say is checked before the archive is opened: a mistake there is
    // the command line's.
    try {
        // The second argument to dayBound is false for --from and true for --to, so the two ends
        // of the range are built differently from the same kind of day text.
        if (parser.isSet(from))
            query.from = archive::dayBound(parser.value(from), false);
        if (parser.isSet(to))
            query.to = archive::dayBound(parser.value(to), true);
        for (const QString& condition : parser.values(where))
            query.where.push_back(archive::parseCondition(condition));
    } catch (const Error& e) {
        // A bad day or condition exits with code 2 as misuse, and the archive is never opened.
        return wrongUse(e.text());
    }
    query.comment = parser.value(comment);
    query.file = parser.value(file);
    // The limit must parse fully as a whole number that is not negative: "10x" and "-1" are
    // rejected and 0 is accepted. What 0 means is left to search.
    if (parser.isSet(limit)) {
        bool ok = false;
        query.limit = parser.value(limit).toLongLong(&ok);
        if (!ok || query.limit < 0)
            return wrongUse(
                QStringLiteral("--limit takes a whole number, not '%1'").arg(parser.value(limit)));
    }
    // The archive is opened only after every option has passed its checks.
    archive::Archive store(chosenArchive(parser));
    const bool csv = form == Form::Csv || form == Form::RawCsv;
    // The CSV header is written even when the search finds nothing.
    if (csv)
        out(archive::csvHeader());
    qint64 found = 0;
    // The callback runs once for each observation that matches. found is counted in every form,
    // but only the table form prints it.
    store.search(query, [&](const archive::Observation& o) {
        ++found;
        if (form == Form::Json)
            outJson(observationJson(o));
        else if (csv)
            out(archive::csvLine(o, form == Form::RawCsv));
        else
            out(terminalSafe(archive::cells(o).join(QStringLiteral("  "))));
    });
    // The count line is left out of CSV and JSON, so their output holds only data lines.
    if (form == Form::Table)
        out(QStringLiteral("Найдено: %1").arg(found));
    return 0;
}

// The changes of a data file the window program made, oldest first, one line a change and
// one a field under it.
int printHistory(const QCommandLineParser& parser, const QCommandLineOption& row, bool json)
{
    // value(1) gives an empty string when no file is named. A third positional argument is
    // rejected too.
    const QString file = parser.positionalArguments().value(1);
    if (file.isEmpty() || parser.positionalArguments().size() > 2)
        return wrongUse(QStringLiteral("usage: teskar7-cli archive history FILE.db [--row N]"));
    archive::Archive store(chosenArchive(parser));
    const std::vector<archive::ChangeRecord> changes =
        store.history(QFileInfo(file).absoluteFilePath(), parser.value(row).trimmed());
    // In JSON form each record is one line from archive::toJson, and the empty-history message
    // below is never reached.
    if (json) {
        for (const archive::ChangeRecord& record : changes)
            out(QString::fromUtf8(archive::toJson(record)));
        return 0;
    }
    for (const archive::ChangeRecord& record : changes) {
        const FileChange& change = record.change;
        QString line = QStringLiteral("%1  %2@%3  ")
                           .arg(change.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                record.user, record.host);
        // Only Undo and Redo get a prefix. Other kinds print their description as it is.
        if (change.kind == FileChange::Kind::Undo)
            line += QStringLiteral("Отменено: ");
        else if (change.kind == FileChange::Kind::Redo)
            line += QStringLiteral("Возвращено: ");
        line += change.what;
        // The reason is added only when one was recorded.
        if (!change.reason.isEmpty())
            line += QStringLiteral("; причина: ") + change.reason;
        out(terminalSafe(line));
        // Each changed field gets its own indented line under its change, with the row number and
        // the before and after texts.
        for (const RowChange& rowChange : change.rows)
            for (const FieldChange& field : rowChange.fields)
                out(terminalSafe(
                    QStringLiteral("    строка %1  %2: \"%3\" → \"%4\"")
                        .arg(rowChange.number, field.field, field.before, field.after)));
    }
    // In text form an empty history prints a message naming the file as it was given, not its
    // absolute path.
    if (changes.empty())
        out(QStringLiteral("Изменений файла %1 в архиве нет").arg(file));
    return 0;
}

// The verdicts kept for a data file, each as it was given: who gave it and when, the rule and
// the curve it used, and the readings left out with why.
int printVerdicts(const QCommandLineParser& parser, bool json)
{
    const QStringList given = parser.positionalArguments();
    // Exactly two positional arguments are required: the action word and the file.
    if (given.size() != 2)
        return wrongUse(QStringLiteral("usage: teskar7-cli archive verdicts FILE.db"));
    archive::Archive store(chosenArchive(parser));
    const QString path = QFileInfo(given[1]).absoluteFilePath();
    const std::vector<archive::Archive::KeptVerdict> kept = store.verdicts(path);
    for (const archive::Archive::KeptVerdict& one : kept) {
        const Verdict& verdict = one.verdict;
        if (json) {
            // The verdict's own JSON is parsed back into an object so that at, user and host can
            // be added. insert replaces any key of the same name that is already there.
            QJsonObject object = QJsonDocument::fromJson(toJson(verdict)).object();
            object.insert(QStringLiteral("at"), verdict.at.toString(Qt::ISODate));
            object.insert(QStringLiteral("user"), one.user);
            object.insert(QStringLiteral("host"), one.host);
            outJson(object);
            continue;
        }
        // The first arg call fills %1 to %3. The next two calls fill the series number and then
        // the column and the verdict's words.
        QString line =
            QStringLiteral("%1  %2@%3  серия %4 по %5: %6")
                .arg(verdict.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), one.user, one.host)
                .arg(verdict.series.number)
                .arg(verdict.column, verdict.words());
        out(terminalSafe(line));
        QString basis = QStringLiteral("    правило «%1», версия %2: %3")
                            .arg(verdict.rule.name)
                            .arg(verdict.rule.version)
                            .arg(verdict.rule.words());
        // The curve is optional, and its name and version are printed only when the verdict has
        // one.
        if (verdict.curve)
            basis += QStringLiteral("; зависимость «%1», версия %2")
                         .arg(verdict.curve->name)
                         .arg(verdict.curve->version);
        out(terminalSafe(basis));
        // Each left-out entry holds an index into the series' parallel records and readings. That
        // index picks the record number and the reading, and the reading is formatted with the
        // default QLocale.
        for (const Series::Out& o : verdict.series.leftOut)
            out(terminalSafe(QStringLiteral("    строка %1: %2 — %3")
                                 .arg(verdict.series.records[o.index])
                                 .arg(QLocale().toString(verdict.series.readings[o.index]),
                                      leftOutWords(o, verdict.rule))));
        for (const QString& warning : verdict.warnings)
            out(terminalSafe(QStringLiteral("    внимание: %1").arg(warning)));
    }
    // When nothing is kept, a line naming the file as it was given is printed.
    if (kept.empty())
        out(QStringLiteral("Заключений по файлу %1 в архиве нет").arg(given[1]));
    return 0;
}

// The transfers kept from the instrument, a line each.
int printTransfers(const QCommandLineParser& parser, bool json)
{
    archive::Archive store(chosenArchive(parser));
    // The transfers are printed in the order transfers() returns them, one line each.
    for (const archive::TransferInfo& transfer : store.transfers()) {
        if (json) {
            outJson({{QStringLiteral("id"), transfer.id},
                     {QStringLiteral("received"), transfer.receivedAt.toString(Qt::ISODate)},
                     {QStringLiteral("host"), transfer.host},
                     {QStringLiteral("port"), transfer.port},
                     {QStringLiteral("device"), transfer.deviceType},
                     {QStringLiteral("records"), transfer.recordCount},
                     {QStringLiteral("bytes"), transfer.bytes}});
            continue;
        }
        // The id fills %1. One four-string arg call fills %2 to %5, and the record count and byte
        // count fill %6 and %7.
        out(QStringLiteral("%1  %2  %3  %4  %5  записей %6, байт %7")
                .arg(transfer.id)
                .arg(transfer.receivedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     transfer.host, transfer.port, transfer.deviceType)
                .arg(transfer.recordCount)
                .arg(transfer.bytes));
    }
    return 0;
}

// The archive's counts and size.
int printStats(const QCommandLineParser& parser, bool json)
{
    archive::Archive store(chosenArchive(parser));
    const archive::Stats stats = store.stats();
    if (json) {
        outJson(
            {{QStringLiteral("archive"), store.location().display},
             {QStringLiteral("observations"), stats.observations},
             {QStringLiteral("files"), stats.files},
             {QStringLiteral("transfers"), stats.transfers},
             {QStringLiteral("bytes"), stats.bytes >= 0 ? QJsonValue(stats.bytes) : QJsonValue()},
             {QStringLiteral("comment_index"), stats.commentIndex}});
        return 0;
    }
    out(QStringLiteral("Архив: %1").arg(store.location().display));
    out(QStringLiteral("Наблюдений: %1").arg(stats.observations));
    out(QStringLiteral("Файлов данных: %1").arg(stats.files));
    out(QStringLiteral("Передач: %1").arg(stats.transfers));
    if (stats.bytes >= 0)
        out(QStringLiteral("Размер, байт: %1").arg(stats.bytes));
    // The last line reports whether comment search uses an index or reads every comment.
    out(stats.commentIndex ? QStringLiteral("Комментарии: по индексу")
                           : QStringLiteral("Комментарии: без индекса, поиск читает каждый"));
    return 0;
}

} // namespace

// The subcommand is chosen by the first positional argument. Form and exit code come from the
// options, and the help and usage come from parseCommand.
int archiveCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Taken on or after this day."),
                                  QStringLiteral("DATE"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Taken on or before this day."),
                                QStringLiteral("DATE"));
    const QCommandLineOption comment(QStringLiteral("comment"),
                                     QStringLiteral("The comment holds this text."),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption where(QStringLiteral("where"),
                                   QStringLiteral("A field's value, e.g. 'T_1>=300'."),
                                   QStringLiteral("CONDITION"));
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("Seen in a data file of this name."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("Comma-separated values."));
    const QCommandLineOption raw(
        QStringLiteral("raw"),
        QStringLiteral("With --csv: texts exactly as stored, without the apostrophe that keeps "
                       "a spreadsheet from taking one for a formula."));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("One JSON object a line: numbers as numbers, dates in ISO 8601."));
    const QCommandLineOption limit(QStringLiteral("limit"),
                                   QStringLiteral("At most this many observations."),
                                   QStringLiteral("COUNT"));
    const QCommandLineOption row(QStringLiteral("row"),
                                 QStringLiteral("Only the changes of the row of this number."),
                                 QStringLiteral("N"));
    // Every option is registered for every action, so an option that does not fit an action is
    // parsed and then ignored. For example, --row is ignored on search.
    parser.addOptions(
        {archiveOption(), from, to, comment, where, file, csv, raw, json, limit, row});
    const QString usage = QStringLiteral(
        "archive import FILE.db... | archive search [--from DATE] [--to DATE] [--comment TEXT] "
        "[--where 'FIELD>=VALUE']... [--file NAME] [--csv [--raw] | --json] [--limit COUNT] | "
        "archive transfers [--json] | archive stats [--json] | "
        "archive history FILE.db [--row N] [--json] | archive verdicts FILE.db [--json]; each "
        "with [--archive URI]");
    // Passing -1 requires at least one positional argument. A returned code means help was printed
    // or parsing failed, and that code is returned at once.
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("The lab archive: every observation of the data files imported, and "
                           "every transfer from the instrument."),
            usage, -1))
        return *stop;
    const QString action = parser.positionalArguments().value(0);
    const bool asJson = parser.isSet(json);
    // --json and --csv together are refused before any action runs.
    if (asJson && parser.isSet(csv))
        return wrongUse(QStringLiteral("--json and --csv are two ways to print: one of them"));
    try {
        if (action == QLatin1String("import"))
            return importFiles(parser);
        // JSON wins, then plain table output when --csv is absent. --raw counts only together with
        // --csv and is ignored otherwise.
        if (action == QLatin1String("search"))
            return searchArchive(parser, from, to, comment, where, file, limit,
                                 asJson               ? Form::Json
                                 : !parser.isSet(csv) ? Form::Table
                                 : parser.isSet(raw)  ? Form::RawCsv
                                                      : Form::Csv);
        if (action == QLatin1String("history"))
            return printHistory(parser, row, asJson);
        if (action == QLatin1String("verdicts"))
            return printVerdicts(parser, asJson);
        if (action == QLatin1String("transfers"))
            return printTransfers(parser, asJson);
        if (action == QLatin1String("stats"))
            return printStats(parser, asJson);
    } catch (const Error& e) {
        // An Error thrown while an action runs, for example while opening the archive, is printed
        // and gives exit code 1.
        return fail(e.text());
    }
    // An unknown or missing action word exits with code 2 and prints the full usage.
    return wrongUse(QStringLiteral("usage: teskar7-cli %1").arg(usage));
}

} // namespace t7::cli
