// Calibration curves, the lab's outlier rules and the verdicts given on series: kept as they
// were made, never changed.

#include "archive/store.h"

#include <QSysInfo>
#include <QUuid>

namespace t7::archive {

namespace {

// A named document kept a version at a time (a curve, a rule): its name, version and body.
struct Versioned
{
    QString name;
    int version = 0;
    QByteArray body;
};

} // namespace

// Keeps `body` as the next version of `name` in `table` and says which.
int Archive::storeVersioned(const char* table, const QString& name, const QByteArray& body)
{
    const Connection& db = *m_db;
    return db.transaction([&] {
        QSqlQuery last = db.prepare(
            QStringLiteral("SELECT max(version) FROM %1 WHERE name = ?").arg(QLatin1String(table)));
        last.addBindValue(text(name));
        db.run(last);
        // A name with no rows still gives one row whose max is NULL, so it gets version 1; a name
        // whose newest version is 3 gets 4.
        const int version = last.next() && !last.isNull(0) ? last.value(0).toInt() + 1 : 1;
        // Releases the finished SELECT before the INSERT runs on the same connection. The SELECT
        // and the INSERT share one transaction, and the version the lambda returns is what this
        // method returns.
        last.finish();
        QSqlQuery insert = db.prepare(QStringLiteral("INSERT INTO %1 (name, version, at, "
                                                     "user_name, host, body) VALUES (?, ?, ?, ?, "
                                                     "?, ?)")
                                          .arg(QLatin1String(table)));
        insert.addBindValue(text(name));
        insert.addBindValue(version);
        // Each version carries the time it was kept, the system user and the host that kept it.
        // None of these is part of the body.
        insert.addBindValue(stamp(QDateTime::currentDateTime()));
        insert.addBindValue(text(systemUserName()));
        insert.addBindValue(text(QSysInfo::machineHostName()));
        insert.addBindValue(QString::fromUtf8(body));
        db.run(insert);
        return version;
    });
}

// The documents of `table`: of `name` that version, or the newest with 0; with no name the
// newest of every name, by name.
template <typename Document>
std::vector<Document>
Archive::versioned(const char* table, const QString& name, int version,
                   const std::function<std::optional<Document>(const QByteArray&)>& read)
{
    const Connection& db = *m_db;
    const QString from = QLatin1String(table);
    // Three queries, chosen by the arguments. A null name gives the newest row of every name,
    // through a correlated max(version). A name with a positive version gives that exact version.
    // A name with 0 or less gives the highest version. For example, with versions 1, 2 and 3 of
    // "A", asking for 0 returns 3.
    QSqlQuery select = db.prepare(
        name.isNull() ? QStringLiteral("SELECT c.name, c.version, c.body FROM %1 c WHERE "
                                       "c.version = (SELECT max(version) FROM %1 d WHERE d.name = "
                                       "c.name) ORDER BY c.name")
                            .arg(from)
        : version > 0 ? QStringLiteral("SELECT name, version, body FROM %1 WHERE name = ? AND "
                                       "version = ?")
                            .arg(from)
                      : QStringLiteral("SELECT name, version, body FROM %1 WHERE name = ? ORDER "
                                       "BY version DESC LIMIT 1")
                            .arg(from));
    // Bindings follow the placeholders: the name first, then the version. The every-name query has
    // no placeholders and binds nothing.
    if (!name.isNull())
        select.addBindValue(text(name));
    if (!name.isNull() && version > 0)
        select.addBindValue(version);
    db.run(select);
    std::vector<Document> all;
    while (select.next()) {
        // `read` returning nothing means the body could not be parsed. The error names the
        // archive, the document's name and its version, instead of skipping the row.
        std::optional<Document> document = read(select.value(2).toString().toUtf8());
        if (!document)
            throw Error(QStringLiteral("Архив %1: «%2» версии %3 повреждена")
                            .arg(m_location.display, select.value(0).toString())
                            .arg(select.value(1).toInt()));
        // The name and version columns of the row replace whatever the parsed body held.
        document->name = select.value(0).toString();
        document->version = select.value(1).toInt();
        all.push_back(std::move(*document));
    }
    return all;
}

int Archive::storeCurve(const Calibration& given)
{
    if (given.name.trimmed().isEmpty())
        throw Error(QStringLiteral("У градуировочной зависимости должно быть имя"));
    // Works on a copy, so the caller's curve keeps an invalid date. Only the stored body gets
    // today's date.
    Calibration curve = given;
    if (!curve.madeOn.isValid())
        curve.madeOn = QDate::currentDate();
    // The trimmed name is the key, so " K1 " and "K1" are versions of one curve.
    return storeVersioned("curve", curve.name.trimmed(), toJson(curve));
}

std::optional<Calibration> Archive::curve(const QString& name, int version)
{
    // A null name is passed as an empty but non-null string. That makes `versioned` take a
    // single-name query instead of listing every name.
    std::vector<Calibration> found = versioned<Calibration>(
        "curve", name.isNull() ? QStringLiteral("") : name, version, calibrationFromJson);
    if (found.empty())
        return std::nullopt;
    // Returns the first row found. For the newest-version query that is the single row LIMIT 1
    // allows.
    return std::move(found.front());
}

std::vector<Calibration> Archive::curves()
{
    // A null QString with version 0 selects the newest version of each curve name, sorted by name.
    return versioned<Calibration>("curve", QString(), 0, calibrationFromJson);
}

int Archive::storeRule(const OutlierRule& rule)
{
    if (rule.name.trimmed().isEmpty())
        throw Error(QStringLiteral("У правила отбраковки должно быть имя"));
    // Stored as given apart from the trimmed name. Unlike a curve, a rule gets no date filled in.
    return storeVersioned("outlier_rule", rule.name.trimmed(), toJson(rule));
}

std::optional<OutlierRule> Archive::rule(const QString& name, int version)
{
    std::vector<OutlierRule> found = versioned<OutlierRule>(
        "outlier_rule", name.isNull() ? QStringLiteral("") : name, version, outlierRuleFromJson);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<OutlierRule> Archive::rules()
{
    return versioned<OutlierRule>("outlier_rule", QString(), 0, outlierRuleFromJson);
}

void Archive::recordVerdict(const Verdict& verdict)
{
    const Connection& db = *m_db;
    db.transaction([&] {
        QSqlQuery insert = db.prepare(
            QStringLiteral("INSERT INTO verdict (verdict_key, at, user_name, host, path, series, "
                           "body) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        // Each call inserts a new row under a fresh UUID key, so recording the same verdict twice
        // keeps two rows.
        insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // The verdict's own time is kept when it is valid; otherwise the time of recording is
        // used.
        insert.addBindValue(
            stamp(verdict.at.isValid() ? verdict.at : QDateTime::currentDateTime()));
        insert.addBindValue(text(systemUserName()));
        insert.addBindValue(text(QSysInfo::machineHostName()));
        insert.addBindValue(text(verdict.path));
        insert.addBindValue(verdict.series.number);
        // The whole verdict goes in as JSON. Path and series number are also written to columns of
        // their own.
        insert.addBindValue(QString::fromUtf8(toJson(verdict)));
        db.run(insert);
    });
}

std::vector<Archive::KeptVerdict> Archive::verdicts(const QString& path)
{
    const Connection& db = *m_db;
    QSqlQuery select = db.prepare(
        QStringLiteral("SELECT body, at, user_name, claimed_user, host FROM verdict WHERE path = "
                       "? ORDER BY id"));
    select.addBindValue(text(path));
    db.run(select);
    std::vector<KeptVerdict> all;
    while (select.next()) {
        std::optional<Verdict> verdict = verdictFromJson(select.value(0).toString().toUtf8());
        if (!verdict)
            throw Error(
                QStringLiteral("Архив %1: заключение по серии повреждено").arg(m_location.display));
        // The time the store kept (on a server, the server's own).
        verdict->at = fromStamp(select.value(1));
        // Each verdict is paired with a user made from the user_name and claimed_user columns, and
        // with the stored host.
        all.push_back({std::move(*verdict), stampedUser(select.value(2), select.value(3)),
                       select.value(4).toString()});
    }
    return all;
}

} // namespace t7::archive
