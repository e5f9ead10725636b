// Calibration curves and the verdicts given on series: kept as they were made, never changed.

#include "archive/store.h"

#include <QSysInfo>
#include <QUuid>

namespace t7::archive {

namespace {

std::optional<Calibration> curveOf(const QSqlQuery& row)
{
    std::optional<Calibration> curve = calibrationFromJson(row.value(2).toString().toUtf8());
    if (!curve)
        return std::nullopt;
    curve->name = row.value(0).toString();
    curve->version = row.value(1).toInt();
    return curve;
}

} // namespace

int Archive::storeCurve(const Calibration& given)
{
    const Connection& db = *m_db;
    if (given.name.trimmed().isEmpty())
        throw Error(QStringLiteral("У градуировочной зависимости должно быть имя"));
    Calibration curve = given;
    if (!curve.madeOn.isValid())
        curve.madeOn = QDate::currentDate();
    return db.transaction([&] {
        QSqlQuery last =
            db.prepare(QStringLiteral("SELECT max(version) FROM curve WHERE name = ?"));
        last.addBindValue(text(curve.name));
        db.run(last);
        const int version = last.next() && !last.isNull(0) ? last.value(0).toInt() + 1 : 1;
        last.finish();
        QSqlQuery insert = db.prepare(
            QStringLiteral("INSERT INTO curve (name, version, at, user_name, host, body) VALUES "
                           "(?, ?, ?, ?, ?, ?)"));
        insert.addBindValue(text(curve.name));
        insert.addBindValue(version);
        insert.addBindValue(stamp(QDateTime::currentDateTime()));
        insert.addBindValue(text(systemUserName()));
        insert.addBindValue(text(QSysInfo::machineHostName()));
        insert.addBindValue(QString::fromUtf8(toJson(curve)));
        db.run(insert);
        return version;
    });
}

std::optional<Calibration> Archive::curve(const QString& name, int version)
{
    const Connection& db = *m_db;
    QSqlQuery select = db.prepare(
        version > 0 ? QStringLiteral("SELECT name, version, body FROM curve WHERE name = ? AND "
                                     "version = ?")
                    : QStringLiteral("SELECT name, version, body FROM curve WHERE name = ? ORDER "
                                     "BY version DESC LIMIT 1"));
    select.addBindValue(text(name));
    if (version > 0)
        select.addBindValue(version);
    db.run(select);
    if (!select.next())
        return std::nullopt;
    std::optional<Calibration> curve = curveOf(select);
    if (!curve)
        throw Error(QStringLiteral("Архив %1: градуировочная зависимость «%2» повреждена")
                        .arg(m_location.display, name));
    return curve;
}

std::vector<Calibration> Archive::curves()
{
    const Connection& db = *m_db;
    QSqlQuery select = db.exec(
        QStringLiteral("SELECT c.name, c.version, c.body FROM curve c WHERE c.version = (SELECT "
                       "max(version) FROM curve d WHERE d.name = c.name) ORDER BY c.name"));
    std::vector<Calibration> all;
    while (select.next())
        if (std::optional<Calibration> curve = curveOf(select))
            all.push_back(std::move(*curve));
    return all;
}

void Archive::recordVerdict(const Verdict& verdict)
{
    const Connection& db = *m_db;
    db.transaction([&] {
        QSqlQuery insert = db.prepare(
            QStringLiteral("INSERT INTO verdict (verdict_key, at, user_name, host, path, series, "
                           "body) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        insert.addBindValue(
            stamp(verdict.at.isValid() ? verdict.at : QDateTime::currentDateTime()));
        insert.addBindValue(text(systemUserName()));
        insert.addBindValue(text(QSysInfo::machineHostName()));
        insert.addBindValue(text(verdict.path));
        insert.addBindValue(verdict.series.number);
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
        KeptVerdict kept{std::move(*verdict), select.value(2).toString(),
                         select.value(4).toString()};
        const QString claimed = select.value(3).toString();
        if (!claimed.isEmpty() && claimed != kept.user)
            kept.user += QStringLiteral(" (") + claimed + QLatin1Char(')');
        all.push_back(std::move(kept));
    }
    return all;
}

} // namespace t7::archive
