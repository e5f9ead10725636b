#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace t7::archive {

// Where the lab archive is: a PostgreSQL database a lab shares, or a SQLite file of this
// user's own.
struct Location
{
    enum class Engine { SQLite, PostgreSQL };
    Engine engine = Engine::SQLite;
    QString file; // SQLite
    // PostgreSQL: from postgresql://[user@]host[:port]/database[?option=value&…]; the
    // password comes from libpq's own ~/.pgpass, PGPASSFILE or service file.
    QString host;
    int port = -1;
    QString database;
    QString user;
    QString options; // "sslmode=require;connect_timeout=5", as the driver takes them
    // How the operator named it, for messages.
    QString display;
};

// Reads "postgresql://…" (or "postgres://…") as a server, anything else as a SQLite file
// path. Throws t7::Error when a URI is malformed.
Location parseLocation(const QString& text);
// The settings value "Archive" when it names one, else archive.sqlite in the user's data
// folder.
Location defaultLocation();

// The fields of the measurement table the archive keeps, in file order, and those that
// make an instrument record's identity (the grid never lets an operator edit them).
const QStringList& archivedFields();
const QStringList& identityFields();

struct ImportResult
{
    qint64 added = 0;   // observations the archive did not have
    qint64 known = 0;   // already there, unchanged
    qint64 changed = 0; // already there, edited since (a comment, a mass)
};

// One transfer from the instrument, as the receive window or the command line got it.
struct Transfer
{
    QDateTime receivedAt;
    QString port;
    QString deviceType;
    QString version;
    int recordCount = 0;
    QByteArray image; // the decoded bytes, L of them
};

struct TransferInfo
{
    qint64 id = 0;
    QDateTime receivedAt;
    QString host;
    QString port;
    QString deviceType;
    int recordCount = 0;
    qint64 bytes = 0;
};

// A condition on a field's value: FIELD>=VALUE, FIELD<VALUE, FIELD=VALUE, …
struct Condition
{
    QString field;
    QString op; // one of = <> < <= > >=
    double value = 0;
};
// Reads "T_1>=300"; throws t7::Error naming what is wrong.
Condition parseCondition(const QString& text);

struct SearchQuery
{
    std::optional<QDateTime> from; // inclusive
    std::optional<QDateTime> to;   // inclusive
    QString comment;               // anywhere in the comment, any case
    std::vector<Condition> where;
    QString file; // the data file's name, or a part of its path
    qint64 limit = -1;
};

struct Observation
{
    qint64 id = 0;
    QDateTime taken;
    QStringList texts; // the archived fields' texts, in archivedFields() order
    QString file;      // the data file it was last seen in
    int record = 0;    // its record number there (1-based)
};

struct Stats
{
    qint64 observations = 0;
    qint64 files = 0;
    qint64 transfers = 0;
    qint64 bytes = -1; // the store's size where the engine tells it
};

// The lab archive: transfers, data files and their observations, on either engine, with the
// schema brought to this program's version on connect. Every failure throws t7::Error in
// the operator's words, naming the archive.
class Archive
{
public:
    static constexpr int kSchemaVersion = 1;

    explicit Archive(const Location& location);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const Location& location() const { return m_location; }

    // Imports every row of a data file in one transaction: all of its new observations, or
    // none. Importing the same file again adds nothing.
    ImportResult importFile(const QString& path);
    qint64 storeTransfer(const Transfer& transfer);
    // Hands over the matching observations, oldest first, one at a time.
    void search(const SearchQuery& query, const std::function<void(const Observation&)>& each);
    std::vector<TransferInfo> transfers();
    Stats stats();

private:
    class Connection;
    Location m_location;
    std::unique_ptr<Connection> m_db;
};

} // namespace t7::archive
