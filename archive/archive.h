#pragma once

#include "data/calibration.h"
#include "data/protocol.h"
#include "data/row_change.h"
#include "data/series.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QSqlRecord;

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
// The settings value "Archive" when it names one, else the user's own archive.
Location defaultLocation();
// The user's own archive: archive.sqlite in the window program's data folder
// (~/.local/share/Kelmet/VARDO), for the command line too. It also keeps the changes that
// wait for a lab's server.
Location ownLocation();

// The fields of the measurement table the archive keeps, in file order, and those that
// make an instrument record's identity (the grid never lets an operator edit them).
const QStringList& archivedFields();
const QStringList& identityFields();

struct ImportResult
{
    qint64 added = 0;   // observations the archive did not have
    qint64 known = 0;   // already there, unchanged
    qint64 changed = 0; // already there, edited since (a comment, a mass)
    // Rows whose texts held zero bytes, which no engine keeps alike (PostgreSQL refuses
    // them): they are stored without them.
    qint64 cleaned = 0;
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
    // Its own key, so that a transfer sent twice is kept once; made when it is first stored.
    QString key;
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
    qint64 offset = 0;
    // The order: by a field of archivedFields() (numbers first, by value, then texts), else
    // by date and time; always then by the observation's number.
    QString orderBy;
    bool descending = false;
};

struct Observation
{
    qint64 id = 0;
    QString identity; // which instrument record it is
    QDateTime taken;
    QStringList texts; // the archived fields' texts, in archivedFields() order
    QString file;      // the data file it was last seen in
    int record = 0;    // its record number there (1-based)
};

// The day a search starts (its first second) or ends (its last) from DD.MM.YYYY, as the data
// file writes dates, or YYYY-MM-DD; throws t7::Error for anything else.
QDateTime dayBound(const QString& text, bool endOfDay);
// An observation as the command line and the archive window write it: its cells (number,
// timestamp, the archived fields' texts, file, record), and as a line of comma-separated
// values under csvHeader(): a cell with a comma, a quote or a line break quoted, one a
// spreadsheet would take for a formula with an apostrophe in front unless `raw`.
QStringList cells(const Observation& observation);
QString csvHeader();
QString csvLine(const Observation& observation, bool raw = false);

struct Stats
{
    qint64 observations = 0;
    qint64 files = 0;
    qint64 transfers = 0;
    qint64 bytes = -1;         // the store's size where the engine tells it
    bool commentIndex = false; // a word in few comments is found without reading them all
};

// How an archive finds the comments that hold a text: by reading each, through SQLite's
// full-text table, or through PostgreSQL's trigram index.
enum class CommentIndex { None, FullText, Trigram };

// A change of a data file's rows as the history keeps it: who made it, on which host, and a
// key of its own that makes delivering it twice harmless.
struct ChangeRecord
{
    QString key;
    QString user;
    QString host;
    FileChange change;
};
// The change made now by this program's user (as the system knows the user, not as the
// environment says) on this host, with a new key.
ChangeRecord changeRecord(const FileChange& change);
// As the queue keeps it, and back; nothing from a text that is no change record.
QByteArray toJson(const ChangeRecord& record);
std::optional<ChangeRecord> changeRecordFromJson(const QByteArray& json);

// A test protocol as the archive keeps it: its number, who issued it and when, the
// protocol it replaces and the one that replaced it, everything it was made from (JSON) and
// its PDF.
struct IssuedProtocol
{
    QString number;
    QDateTime at;
    QString user;
    QString host;
    QString replaces;
    QString replacedBy;
    QByteArray inputs;
    QByteArray pdf; // left empty by a listing
};

// The lab archive: transfers, data files and their observations, on either engine, with the
// schema brought to this program's version on connect. Every failure throws t7::Error in
// the operator's words, naming the archive.
class Archive
{
public:
    // The schema version this program makes, and the oldest version whose program may still
    // write an archive of it: an archive a newer program made is used as it is when that
    // program's kCompatibleFrom is no newer than this kSchemaVersion, and refused otherwise.
    static constexpr int kSchemaVersion = 7;
    static constexpr int kCompatibleFrom = 5;

    explicit Archive(const Location& location);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    const Location& location() const { return m_location; }

    // The open connection and the statements of one engine, for the archive's own parts.
    class Connection;

    // Imports every row of a data file in one transaction: all of its new observations, or
    // none. Importing the same file again adds nothing.
    ImportResult importFile(const QString& path);
    // Keeps a transfer (once by its key); on a user's own file also queued for the archive
    // named `queueFor`, in the same transaction.
    qint64 storeTransfer(const Transfer& transfer, const QString& queueFor = QString());
    // Hands over the matching observations, oldest first, one at a time.
    void search(const SearchQuery& query, const std::function<void(const Observation&)>& each);
    // How many observations match (the query's limit, offset and order aside).
    qint64 count(const SearchQuery& query);
    std::vector<TransferInfo> transfers();
    Stats stats();

    // Adds a change to the history; one the history already has (by its key) adds nothing.
    void recordChange(const ChangeRecord& record);
    // The changes of a data file (its absolute path), oldest first; with a row number only
    // the changes that touched a row of that number, and of them only those rows.
    std::vector<ChangeRecord> history(const QString& path, const QString& rowNumber = QString());
    // The changes of an observation (by its identity) in any data file, oldest first, and of
    // them only its rows: wherever deleting rows moved it.
    std::vector<ChangeRecord> historyOf(const QString& identity);

    // Keeps a calibration curve as the next version of its name (the first is 1) and says
    // which; a curve is never changed afterwards. Its day is today when it has none.
    int storeCurve(const Calibration& curve);
    // A curve by its name: that version, or the newest with 0; nothing when there is none.
    std::optional<Calibration> curve(const QString& name, int version = 0);
    // The newest version of every curve, by name.
    std::vector<Calibration> curves();
    // The lab's outlier rules, kept as curves are: a version at a time, never changed.
    int storeRule(const OutlierRule& rule);
    std::optional<OutlierRule> rule(const QString& name, int version = 0);
    std::vector<OutlierRule> rules();
    // Keeps a series' verdict with everything it was made from; it is never changed.
    void recordVerdict(const Verdict& verdict);
    // The verdicts kept for a data file (its absolute path), oldest first, each with who
    // gave it ("role (user)" on a server, as the history says it).
    struct KeptVerdict
    {
        Verdict verdict;
        QString user;
        QString host;
    };
    std::vector<KeptVerdict> verdicts(const QString& path);

    // The lab's details, kept as curves are: a version at a time, never changed; the newest,
    // or nothing before the first.
    int storeLabDetails(const LabDetails& lab);
    std::optional<LabDetails> labDetails();
    // Issues a protocol: takes the next number of the issue date's year in the lab's form
    // (a counter per prefix and year, which every PC of a shared archive moves on alike) and
    // keeps the protocol `make` draws under it, with `inputs`, in the same transaction, so
    // that a number is given once and only to a protocol that is kept. A protocol it replaces
    // must be there and not replaced already. Throws t7::Error when it cannot.
    IssuedProtocol issueProtocol(const LabDetails& lab, QDate issuedOn, const QString& replaces,
                                 const QByteArray& inputs,
                                 const std::function<QByteArray(const QString& number)>& make);
    // The protocols issued, oldest first, without their PDFs.
    std::vector<IssuedProtocol> protocols();
    // One protocol with its PDF; nothing when there is none of that number.
    std::optional<IssuedProtocol> protocol(const QString& number);

    // The queue of changes and transfers waiting for an archive (named by its location's
    // display text), kept in a user's own SQLite archive.
    void enqueue(const QString& target, const ChangeRecord& record);
    qint64 waiting(const QString& target);
    // Sends what waits for `target` to `to`, changes then transfers, oldest first, each
    // leaving the queue once `to` has it; says how many changes went. When `to` fails,
    // throws and the rest waits.
    qint64 deliver(const QString& target, Archive& to);

private:
    std::vector<IssuedProtocol> protocolsWhere(const QString& where, const QString& number,
                                               bool withPdf);
    // A word in this many comments or more is common: a page of it is found without the index.
    static constexpr int kCommonComment = 10000;
    CommentIndex commentLookup(const SearchQuery& query) const;
    // Sends the entries of a queue table for `target` one at a time, oldest first: `select`
    // reads the next (its sequence number first), `send` hands it over. Says how many went.
    qint64 drain(const QString& queue, const QString& select, const QString& target,
                 const std::function<void(const QSqlRecord&)>& send);
    std::vector<ChangeRecord> changes(const QString& where, const QVariantList& values);
    int storeVersioned(const char* table, const QString& name, const QByteArray& body);
    template <typename Document>
    std::vector<Document>
    versioned(const char* table, const QString& name, int version,
              const std::function<std::optional<Document>(const QByteArray&)>& read);

    Location m_location;
    std::unique_ptr<Connection> m_db;
    CommentIndex m_commentIndex = CommentIndex::None;
};

// Everything a protocol of these fields says: the lab's details, the rule (the program's own
// or the lab's), the curve and the verdicts on the chosen ones of the series read from the
// data file. Throws t7::Error when the rule, the curve or a chosen series is not there.
ProtocolContent gatherProtocol(Archive& archive, const ProtocolFields& fields,
                               std::vector<Series> series);
// What a protocol is kept with: its fields, the lab's details, the rule, the curve and the
// verdicts, as JSON.
QByteArray protocolInputs(const ProtocolContent& content);

} // namespace t7::archive
