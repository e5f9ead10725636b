// rule: the lab's own outlier rules in the archive, a version at a time, for series to be
// judged by name on every PC of the lab.

#include "tools/cli/cli_common.h"
#include "tools/cli/cli_exchange.h"

#include "common/error.h"
#include "data/series.h"

#include <QCommandLineParser>
#include <QJsonDocument>
#include <QJsonObject>

namespace t7::cli {

// The first positional word picks the subcommand. "add NAME RULE" stores a new version of a named
// rule, and "list" prints each stored rule. Any other word, or a wrong count of words, ends at the
// usage message.
int ruleCommand(const QStringList& arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption minimum(
        QStringLiteral("minimum"),
        QStringLiteral("add: a series with fewer readings is marked, not judged."),
        QStringLiteral("COUNT"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("list: JSON, an object a line."));
    parser.addOptions({archiveOption(), minimum, json});
    const QString usage = QStringLiteral("rule add NAME RULE [--minimum COUNT] | list [--json]; "
                                         "each with [--archive URI]");
    // The number of positional words is checked per subcommand below rather than here.
    if (const auto stop = parseCommand(
            parser, arguments,
            QStringLiteral("The lab's outlier rules in the archive: RULE as series --rule takes "
                           "it (grubbs[:ALPHA], percent:P:Q, percent-mean:P:Q, none); adding a "
                           "name again makes its next version."),
            usage, -1))
        return *stop;
    const QStringList given = parser.positionalArguments();
    try {
        if (given.first() == QLatin1String("add") && given.size() == 3) {
            std::optional<OutlierRule> rule = OutlierRule::parse(given[2]);
            if (!rule)
                return wrongUse(QStringLiteral("Нет такого правила отбраковки: %1").arg(given[2]));
            // Names that look like the program's own rules are refused. series --rule tries the
            // built-in rules first, so a lab rule under such a name could never be reached.
            if (OutlierRule::looksBuiltIn(given[1]))
                return wrongUse(QStringLiteral("Имя %1 занято правилом программы").arg(given[1]));
            if (parser.isSet(minimum)) {
                bool ok = false;
                // toUInt fails on negatives and non-numbers, and zero is refused too, so a stored
                // minimum is at least 1. Without --minimum the rule keeps the minimum that parse
                // gave it.
                rule->minimum = parser.value(minimum).toUInt(&ok);
                if (!ok || rule->minimum == 0)
                    return wrongUse(QStringLiteral("--minimum: нужно целое число больше нуля"));
            }
            // The name is stored trimmed, so surrounding spaces on the command line do not make a
            // separate rule.
            rule->name = given[1].trimmed();
            archive::Archive store(chosenArchive(parser));
            // storeRule returns the version it assigned: a new name gets its first version, and a
            // name already stored gets its next one.
            const int version = store.storeRule(*rule);
            out(QStringLiteral("«%1», версия %2: %3")
                    .arg(rule->name)
                    .arg(version)
                    .arg(rule->words()));
            return 0;
        }
        if (given.first() == QLatin1String("list") && given.size() == 1) {
            archive::Archive store(chosenArchive(parser));
            for (const OutlierRule& rule : store.rules()) {
                // toJson gives text, which is parsed back into an object so that outJson prints
                // exactly one object per line.
                if (parser.isSet(json))
                    outJson(QJsonDocument::fromJson(toJson(rule)).object());
                else
                    out(QStringLiteral("%1  версия %2  %3 (не менее %4 показаний)")
                            .arg(rule.name)
                            .arg(rule.version)
                            .arg(rule.words())
                            .arg(rule.minimum));
            }
            return 0;
        }
    } catch (const Error& e) {
        return fail(e.text());
    }
    // Reached for an unknown subcommand or a wrong count of words, for example "add NAME" without
    // a rule or "list extra".
    return wrongUse(QStringLiteral("usage: teskar7-cli %1").arg(usage));
}

} // namespace t7::cli
