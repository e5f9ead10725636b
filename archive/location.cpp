// Where the lab archive is: a server's address read into its parts, or a SQLite file.

#include "archive/archive.h"

#include "common/error.h"
#include "common/settings.h"

#include <QDir>
#include <QHash>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace t7::archive {

namespace {

// The address as a message may show it: no password after the user, no options (where one
// could hide), no fragment.
QString redacted(const QString& text)
{
    QString shown = text;
    for (const QChar cut : {QLatin1Char('?'), QLatin1Char('#')})
        if (const qsizetype at = shown.indexOf(cut); at >= 0)
            shown = shown.left(at) + QStringLiteral("?…");
    const qsizetype start = shown.indexOf(QLatin1String("://")) + 3;
    const qsizetype at = shown.lastIndexOf(QLatin1Char('@'));
    const qsizetype colon = shown.indexOf(QLatin1Char(':'), start);
    if (start >= 3 && at > start && colon >= 0 && colon < at)
        shown.remove(colon, at - colon);
    return shown;
}

// Whether every character of `text` is a letter, a digit or one of `also`, and it is not
// empty: what is handed to the driver can then hold no quote, space or separator that
// would start another connection parameter.
bool plain(const QString& text, QLatin1StringView also)
{
    return !text.isEmpty() && text.size() <= 255 &&
           std::all_of(text.begin(), text.end(),
                       [also](QChar c) { return c.isLetterOrNumber() || also.contains(c); });
}

// The connection options an address may carry, each with the values it takes.
bool allowedOption(const QString& key, const QString& value)
{
    static const QHash<QString, QStringList> choices{
        {QStringLiteral("sslmode"),
         {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
          QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")}},
        {QStringLiteral("target_session_attrs"),
         {QStringLiteral("any"), QStringLiteral("read-write"), QStringLiteral("read-only"),
          QStringLiteral("primary"), QStringLiteral("standby"), QStringLiteral("prefer-standby")}},
    };
    if (const auto choice = choices.find(key); choice != choices.end())
        return choice->contains(value);
    if (key == QLatin1String("connect_timeout"))
        return value.size() <= 4 && plain(value, {}) &&
               std::all_of(value.begin(), value.end(), [](QChar c) { return c.isDigit(); });
    if (key == QLatin1String("application_name"))
        return value.size() <= 63 && plain(value, QLatin1StringView("_.-"));
    // Files of the client's certificates: a path without spaces, quotes or backslashes.
    if (key == QLatin1String("sslrootcert") || key == QLatin1String("sslcert") ||
        key == QLatin1String("sslkey") || key == QLatin1String("sslcrl"))
        return plain(value, QLatin1StringView("_.-/:~+"));
    return false;
}

} // namespace

Location parseLocation(const QString& text)
{
    Location location;
    location.display = text;
    if (!text.startsWith(QLatin1String("postgresql://")) &&
        !text.startsWith(QLatin1String("postgres://"))) {
        location.engine = Location::Engine::SQLite;
        location.file = text;
        return location;
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString database = url.path().mid(1);
    if (!url.isValid() || url.hasFragment() || url.host().isEmpty() || database.isEmpty())
        throw Error(QStringLiteral("Адрес архива \"%1\" не понят: нужен "
                                   "postgresql://пользователь@сервер[:порт]/база")
                        .arg(redacted(text)));
    if (!url.password().isEmpty())
        throw Error(QStringLiteral("Адрес архива не должен содержать пароль: его берут из "
                                   "~/.pgpass"));
    // Each part is checked here and handed to the driver on its own, so that no text of the
    // address can add a parameter of its own to the connection (a password, another host).
    if (!plain(url.host(), QLatin1StringView(".-_:%")) ||
        !plain(database, QLatin1StringView("_.-")) ||
        (!url.userName().isEmpty() && !plain(url.userName(), QLatin1StringView("_.-"))))
        throw Error(QStringLiteral("В адресе архива в имени сервера, базы или пользователя "
                                   "допустимы только буквы, цифры и знаки _ . -"));
    location.engine = Location::Engine::PostgreSQL;
    location.host = url.host();
    location.port = url.port(-1);
    location.database = database;
    location.user = url.userName();
    QStringList options;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (!allowedOption(key, value))
            throw Error(
                plain(key, QLatin1StringView("_"))
                    ? QStringLiteral("Параметр \"%1\" в адресе архива не допускается или его "
                                     "значение не годится; допустимы sslmode, connect_timeout, "
                                     "application_name, target_session_attrs, sslrootcert, "
                                     "sslcert, sslkey, sslcrl")
                          .arg(key)
                    : QStringLiteral("Параметр в адресе архива не допускается"));
        options << key + QLatin1Char('=') + value;
    }
    location.options = options.join(QLatin1Char(';'));
    return location;
}

Location defaultLocation()
{
    const std::unique_ptr<QSettings> settings = openSettings();
    const QString named = settings->value(QStringLiteral("Archive")).toString().trimmed();
    return named.isEmpty() ? ownLocation() : parseLocation(named);
}

Location ownLocation()
{
    // The window program's data folder, whichever of our programs asks: the command line
    // and the window program keep one archive.
#ifdef Q_OS_WIN
    // On Windows, the user's roaming application data (%APPDATA%), which follows the user.
    QString folder = qEnvironmentVariable("APPDATA");
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#else
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    return parseLocation(QDir(folder).filePath(QStringLiteral("Kelmet/VARDO/archive.sqlite")));
}
} // namespace t7::archive
