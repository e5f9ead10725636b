/*
 * Helpers the archive's engines share: column names from a field's name, texts and times in the
 * form the store keeps, record identities, placeholder names, a server's failure in the operator's
 * words, and the user the program runs as. None of them keeps state.
 */
#include "archive/store.h"

#include "data/number_text.h"

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <unistd.h>
#endif

namespace t7::archive {

QString column(const QString& field)
{
    // "T_1" gives "f_t_1", and valueColumn gives "v_t_1".
    return QStringLiteral("f_") + field.toLower();
}

QString valueColumn(const QString& field)
{
    return QStringLiteral("v_") + field.toLower();
}

std::optional<double> numberOf(const QString& text)
{
    // Tried with a comma first, and only when that gives nothing, with a point.
    if (const std::optional<double> value = parseDecimal(text, QLatin1Char(',')))
        return value;
    return parseDecimal(text, QLatin1Char('.'));
}

QString commentKeyOf(const QString& comment)
{
    // Lowered first, so only the small "ё" needs replacing: "Ёж" becomes "еж".
    return comment.toLower().replace(u'ё', u'е');
}

QString text(const QString& value)
{
    // A null text becomes an empty one that is not null, so it is stored as '' rather than NULL.
    if (value.isNull())
        return QStringLiteral("");
    // `value` is const, so the zero characters are removed from a copy.
    if (value.contains(QChar(0)))
        return QString(value).remove(QChar(0));
    return value;
}

QString stamp(const QDateTime& when)
{
    return when.toString(QLatin1String(kTimestamp));
}

QDateTime fromStamp(const QVariant& value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::QDateTime)
        return value.toDateTime();
    // A text not in kTimestamp's form gives an invalid QDateTime.
    return QDateTime::fromString(value.toString(), QLatin1String(kTimestamp));
}

QString identityOf(const QStringList& parts)
{
    QStringList escaped;
    // Each part is a copy, and backslashes are doubled before bars are escaped, so an escape's own
    // backslash is not doubled again: {"a|b", "c"} gives a\|b|c, and {"a", "b|c"} gives a|b\|c.
    for (QString part : parts)
        escaped << part.replace(QLatin1String("\\"), QLatin1String("\\\\"))
                       .replace(QLatin1String("|"), QLatin1String("\\|"));
    return escaped.join(QLatin1Char('|'));
}

QStringList placeholderNames(qsizetype count)
{
    QStringList names;
    for (qsizetype i = 0; i < count; ++i)
        names << QStringLiteral(":v%1").arg(i);
    return names;
}

QString serverFailure(const QSqlError& error, bool connecting)
{
    const QString state = error.nativeErrorCode();
    QString words;
    // Tested in this order; a missing SQLSTATE means no connection only while connecting, and
    // otherwise falls to the general words.
    if (state.startsWith(QLatin1String("28")))
        words = QStringLiteral("сервер архива не принял пользователя или пароль");
    else if (state == QLatin1String("3D000"))
        words = QStringLiteral("такой базы данных на сервере нет");
    else if (state == QLatin1String("42501"))
        words = QStringLiteral("у пользователя нет на это прав в архиве");
    else if (state.startsWith(QLatin1String("57P")))
        words = QStringLiteral("сервер архива остановлен или перезапускается");
    else if (state.startsWith(QLatin1String("08")) || (connecting && state.isEmpty()))
        words = QStringLiteral("нет связи с сервером архива");
    else if (state.startsWith(QLatin1String("53")))
        words = QStringLiteral("на сервере архива не хватает места или памяти");
    else
        words = QStringLiteral("сервер архива сообщил об ошибке");
    // simplified() puts a server's text of several lines on one.
    const QString detail = error.text().simplified();
    return detail.isEmpty() ? words : words + QStringLiteral(" (") + detail + QLatin1Char(')');
}

QString systemUserName()
{
#ifdef Q_OS_UNIX
    // The effective user's entry; without one, the user's number stands in its place.
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return QString::number(::geteuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

QString stampedUser(const QVariant& user, const QVariant& claimed)
{
    const QString role = user.toString();
    const QString named = claimed.toString();
    // Role "lab" and claimed "tech" give "lab (tech)"; an empty claim or "lab" gives just "lab".
    return named.isEmpty() || named == role
               ? role
               : role + QStringLiteral(" (") + named + QLatin1Char(')');
}

} // namespace t7::archive
