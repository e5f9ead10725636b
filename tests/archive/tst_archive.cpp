#include "archive/archive.h"
#include "archive/archive_link.h"
#include "archive/change_journal.h"
#include "common/disk_file.h"
#include "common/error.h"
#include "common/plural.h"
#include "data/data_file.h"
#include "data/dbf/table.h"
#include "data/measurement.h"
#include "tests/support/archive_image.h"
#include "tests/support/test_env.h"
#include "tests/support/test_main.h"
#include "tools/sim/archive_gen.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#ifdef Q_OS_UNIX
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace t7;
using archive::Archive;
using archive::IssuedProtocol;

namespace {

// The engine under test: PostgreSQL when the run was started inside a throwaway cluster
// (TESKAR7_TEST_ENGINE=postgresql, with PGHOST, PGPORT, PGUSER and PGDATABASE set), else a
// SQLite file of the test's own.
bool onPostgres()
{
    return qEnvironmentVariable("TESKAR7_TEST_ENGINE") == QLatin1String("postgresql");
}

QString postgresUri()
{
    return QStringLiteral("postgresql://%1@%2:%3/%4?sslmode=disable")
        .arg(qEnvironmentVariable("PGUSER"), qEnvironmentVariable("PGHOST"),
             qEnvironmentVariable("PGPORT"), qEnvironmentVariable("PGDATABASE"));
}

QStringList comments(Archive& store, const archive::SearchQuery& query)
{
    const qsizetype at = archive::archivedFields().indexOf(QStringLiteral("COMMENT"));
    QStringList found;
    store.search(query, [&](const archive::Observation& o) { found << o.texts[at]; });
    return found;
}

} // namespace

// The archive's core, the same cases on SQLite and on a real PostgreSQL.
class TestArchive : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString uri;
    int serial = 0;

    QString path(const QString& name) { return dir.filePath(name); }

    // A fresh archive for each test: its own SQLite file, or its own schema-free database
    // emptied on PostgreSQL.
    QString freshArchive()
    {
        ++serial;
        if (!onPostgres())
            return path(QStringLiteral("archive%1.sqlite").arg(serial));
        runSql({QStringLiteral("DROP SCHEMA IF EXISTS teskar7 CASCADE"),
                QStringLiteral("DROP TABLE IF EXISTS public.file_change_row, public.file_change, "
                               "public.sighting, public.observation, public.data_file, "
                               "public.transfer, public.schema_info"),
                QStringLiteral("DROP FUNCTION IF EXISTS public.teskar7_history_is_fixed()")});
        return uri;
    }

    // The stored archive of `version` that the program of that version made, as the engine
    // under test keeps it: a copy of the SQLite file, or its dump loaded into the emptied
    // database. `dataFile` gets a copy of the data file imported into it.
    QString storedArchive(int version, QString* dataFile = nullptr)
    {
        const QString where = freshArchive();
        const QString fixtures = QStringLiteral(TESKAR7_SOURCE_DIR "/tests/archive/fixtures/");
        if (dataFile) {
            *dataFile = path(QStringLiteral("v4-lab%1.db").arg(serial));
            if (!QFile::copy(fixtures + QStringLiteral("v4-lab.db"), *dataFile))
                return {};
            QFile::setPermissions(*dataFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        if (!onPostgres())
            return QFile::copy(fixtures + QStringLiteral("v%1.sqlite").arg(version), where)
                       ? where
                       : QString();
        QProcess psql;
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-q"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                    QStringLiteral("-f"),
                    fixtures + QStringLiteral("v%1.postgresql.sql").arg(version)});
        if (!psql.waitForFinished(60000) || psql.exitCode() != 0) {
            qWarning("%s", psql.readAllStandardError().constData());
            return {};
        }
        return where;
    }

    // A connection of its own to the throwaway cluster's database, as `user`.
    static QSqlDatabase clusterConnection(const QString& name, const QString& user)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(qEnvironmentVariable("PGHOST"));
        db.setPort(qEnvironmentVariable("PGPORT").toInt());
        db.setUserName(user);
        db.setDatabaseName(qEnvironmentVariable("PGDATABASE"));
        // The archive's tables first, those an archive before version 5 kept after them.
        db.setConnectOptions(QStringLiteral("options=-csearch_path=teskar7,public"));
        return db;
    }

    // Statements straight on the store, as another program would run them; the errors of
    // those that failed.
    QStringList rawSql(const QStringList& statements, const QString& file = QString(),
                       QStringList* lastRows = nullptr)
    {
        const QString name = QStringLiteral("raw");
        QStringList errors;
        {
            QSqlDatabase db = onPostgres()
                                  ? clusterConnection(name, qEnvironmentVariable("PGUSER"))
                                  : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            if (!onPostgres())
                db.setDatabaseName(file);
            if (!db.open()) {
                errors << db.lastError().text();
            } else {
                QSqlQuery query(db);
                for (const QString& statement : statements)
                    if (!query.exec(statement))
                        errors << query.lastError().text();
                while (lastRows && query.next())
                    *lastRows << query.value(0).toString();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return errors;
    }
    void runSql(const QStringList& statements, const QString& file = QString())
    {
        const QStringList errors = rawSql(statements, file);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    }

    // The throwaway cluster stopped or started again, as a server that goes away and comes
    // back.
    static void cluster(const char* action)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("pg_ctlcluster"),
                                   {qEnvironmentVariable("PGVERSION"), QStringLiteral("regress"),
                                    QLatin1String(action)}),
                 0);
    }

    // A cell edit of `file` as the window tells it, named `what`.
    static FileChange cellEdit(const QString& file, const QString& what)
    {
        FileChange made;
        made.kind = FileChange::Kind::Edit;
        made.path = file;
        made.what = what;
        return made;
    }

    static archive::ChangeRecord change(FileChange::Kind kind, const QString& file,
                                        std::vector<RowChange> rows, const QString& reason = {})
    {
        FileChange made;
        made.kind = kind;
        made.path = file;
        made.at = QDateTime(QDate(2026, 12, 1), QTime(10, 0));
        made.what = kindName(kind);
        made.reason = reason;
        made.rows = std::move(rows);
        return archive::changeRecord(made);
    }

    // A data file of n instrument rows (a minute apart, from the fixture) or of n generated
    // plausible ones; comments by row where given.
    QString dataFile(const QString& name, int n, const QStringList& notes = {},
                     bool generated = false)
    {
        dbf::Table table;
        DataFile file(table);
        const QString at = path(name);
        QByteArray image =
            generated ? sim::buildArchive(sim::generateObservations(n, 7)) : test::archiveImage(n);
        image.resize(65536, '\0');
        file.create(at, image);
        for (qsizetype i = 0; i < notes.size(); ++i) {
            table.editRecord(quint32(i));
            table.setText(u"COMMENT", notes[i]);
            table.post();
        }
        file.close();
        return at;
    }

    void edit(const QString& file, quint32 record, const char16_t* field, const QString& value)
    {
        dbf::Table table;
        table.open(file, measurementRequirements());
        table.editRecord(record);
        table.setText(field, value);
        table.post();
        table.close();
    }

private slots:
    void initTestCase()
    {
        test::isolateSettings(dir);
        if (onPostgres())
            uri = postgresUri();
    }

    // Importing is idempotent; the same record in a second file is the same observation; an
    // edited comment or mass is that observation changed.
    void importCountsNewKnownAndChanged()
    {
        const QString where = freshArchive();
        Archive store(archive::parseLocation(where));
        const QString first = dataFile(QStringLiteral("first.db"), 5);
        archive::ImportResult result = store.importFile(first);
        QCOMPARE(result.added, 5);
        result = store.importFile(first);
        QCOMPARE(result.added, 0);
        QCOMPARE(result.known, 5);

        const QString copy = dataFile(QStringLiteral("copy.db"), 6);
        result = store.importFile(copy);
        QCOMPARE(result.added, 1);
        QCOMPARE(result.known, 5);

        edit(first, 1, u"COMMENT", QStringLiteral("плита П-1"));
        edit(first, 2, u"P_2", QStringLiteral("48,5"));
        result = store.importFile(first);
        QCOMPARE(result.changed, 2);
        QCOMPARE(result.known, 3);
        QCOMPARE(result.added, 0);
        const archive::Stats stats = store.stats();
        QCOMPARE(stats.observations, 6);
        QCOMPARE(stats.files, 2);
        if (onPostgres()) { // the planner knows the rows of a large import at once
            QStringList analysed;
            QVERIFY(rawSql({QStringLiteral("SELECT attname FROM pg_stats WHERE tablename = "
                                           "'observation' ORDER BY attname")},
                           where, &analysed)
                        .isEmpty());
            QCOMPARE(analysed, QStringList({"comment_key", "taken"}));
        }

        // The comment is found by its new text only; two rows with one comment are both found.
        archive::SearchQuery plate;
        plate.comment = QStringLiteral("плита");
        QCOMPARE(comments(store, plate), QStringList({"плита П-1"}));
        edit(first, 1, u"COMMENT", QStringLiteral("край"));
        edit(first, 3, u"COMMENT", QStringLiteral("край"));
        QCOMPARE(store.importFile(first).changed, 2);
        QCOMPARE(comments(store, plate), QStringList());
        plate.comment = QStringLiteral("КРАЙ");
        QCOMPARE(comments(store, plate), QStringList({"край", "край"}));

        // Typed values: a number where the text reads as one.
        archive::SearchQuery heavy;
        heavy.where.push_back(archive::parseCondition(QStringLiteral("P_2>=48,5")));
        QCOMPARE(comments(store, heavy), QStringList({QString()}));
    }

    void searchFilters()
    {
        Archive store(archive::parseLocation(freshArchive()));
        const QString injected = QStringLiteral("x'); DROP TABLE observation; --");
        store.importFile(
            dataFile(QStringLiteral("notes.db"), 6,
                     {QStringLiteral("Проба П-1"), injected, QStringLiteral("100% _ready_"),
                      QStringLiteral("проба П-2"), QStringLiteral("край \"Б\" \\ 2"),
                      QStringLiteral("{1,2} NULL")}));
        archive::SearchQuery query;
        query.comment = QStringLiteral("ПРОБА");
        QCOMPARE(comments(store, query), QStringList({"Проба П-1", "проба П-2"}));
        query.comment = injected;
        QCOMPARE(comments(store, query), QStringList({injected}));
        query.comment = QStringLiteral("%");
        QCOMPARE(comments(store, query), QStringList({"100% _ready_"}));
        query.comment = QStringLiteral("_r");
        QCOMPARE(comments(store, query), QStringList({"100% _ready_"}));
        query.comment = QStringLiteral("\"б\" \\");
        QCOMPARE(comments(store, query), QStringList({"край \"Б\" \\ 2"}));
        query.comment = QStringLiteral("{1,2} null");
        QCOMPARE(comments(store, query), QStringList({"{1,2} NULL"}));
        query.comment = QStringLiteral("проба п-");
        query.limit = 1; // a page looks at how common the word is first
        QCOMPARE(comments(store, query), QStringList({"Проба П-1"}));
        QCOMPARE(store.count(query), 2);
        query.comment = QStringLiteral("проба п-3");
        QCOMPARE(comments(store, query), QStringList());
        QCOMPARE(store.count(query), 0);

        // T_1 is 100 + row; the rows are a minute apart from 12:00 on 1 Jan 2020.
        query = {};
        query.where.push_back(archive::parseCondition(QStringLiteral("t_1>=103")));
        query.where.push_back(archive::parseCondition(QStringLiteral("T_1<105")));
        QStringList found;
        store.search(query, [&](const archive::Observation& o) {
            found << o.taken.toString(QStringLiteral("HH:mm"));
            QCOMPARE(o.record, int(o.id)); // first seen in file order
            QVERIFY(o.file.endsWith(QStringLiteral("notes.db")));
        });
        QCOMPARE(found, QStringList({"12:03", "12:04"}));

        query = {};
        query.from = QDateTime(QDate(2020, 1, 1), QTime(12, 2));
        query.to = QDateTime(QDate(2020, 1, 1), QTime(12, 3));
        query.limit = 5;
        QCOMPARE(comments(store, query).size(), 2); // both ends inclusive
        query = {};
        query.file = QStringLiteral("other.db");
        QCOMPARE(comments(store, query).size(), 0);

        QVERIFY_THROWS_EXCEPTION(Error, archive::parseCondition(QStringLiteral("X;DROP>=1")));
        QVERIFY_THROWS_EXCEPTION(Error, archive::parseCondition(QStringLiteral("T_1>=abc")));
        QVERIFY_THROWS_EXCEPTION(Error, archive::parseCondition(QStringLiteral("T_1")));
        QCOMPARE(store.stats().observations, 6); // the table is still there
    }

    // Pages of a search in any order, and how many match, as the archive window reads them.
    void pagesAndOrder()
    {
        Archive store(archive::parseLocation(freshArchive()));
        store.importFile(dataFile(QStringLiteral("pages.db"), 6));
        const qsizetype t1 = archive::archivedFields().indexOf(QStringLiteral("T_1"));
        const auto t1s = [&](const archive::SearchQuery& query) {
            QStringList found;
            store.search(query, [&](const archive::Observation& o) { found << o.texts[t1]; });
            return found;
        };
        archive::SearchQuery query;
        QCOMPARE(store.count(query), 6);
        query.limit = 2;
        query.offset = 2;
        QCOMPARE(t1s(query), QStringList({"102", "103"}));
        query.limit = -1;
        QCOMPARE(t1s(query).size(), 4);
        query = {};
        query.orderBy = QStringLiteral("T_1");
        query.descending = true;
        query.limit = 2;
        QCOMPARE(t1s(query), QStringList({"105", "104"}));
        query.where.push_back(archive::parseCondition(QStringLiteral("T_1<104")));
        QCOMPARE(store.count(query), 4);
        QCOMPARE(t1s(query), QStringList({"103", "102"}));
    }

    void transfersKept()
    {
        Archive store(archive::parseLocation(freshArchive()));
        archive::Transfer transfer;
        transfer.receivedAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30));
        transfer.port = QStringLiteral("/dev/ttyUSB0");
        transfer.deviceType = QStringLiteral("КВ-73-ЛР2(Тин)");
        transfer.recordCount = 2;
        transfer.image = test::archiveImage(2, -1);
        transfer.image[5] = '\0';
        store.storeTransfer(transfer);
        const std::vector<archive::TransferInfo> kept = store.transfers();
        QCOMPARE(kept.size(), size_t(1));
        QCOMPARE(kept[0].receivedAt, transfer.receivedAt);
        QCOMPARE(kept[0].bytes, qint64(transfer.image.size()));
        QCOMPARE(kept[0].deviceType, transfer.deviceType);
        QCOMPARE(store.stats().transfers, 1);
    }

    // A store made by a newer program is refused in words and left as it is.
    // The history keeps each change once, in order, with who and where; a row's history has
    // only that row; nobody rewrites it, not even with statements of their own.
    void changeHistory()
    {
        const QString where = freshArchive();
        Archive store(archive::parseLocation(where));
        // Absolute wherever it runs (on Windows a path needs its drive), as the program keeps it.
        const QString file = QDir::rootPath() + QStringLiteral("lab/плита.db");
        const QString injected = QStringLiteral("x'); DROP TABLE file_change; --");
        const archive::ChangeRecord edit =
            change(FileChange::Kind::Edit, file,
                   {{1, "2", {{"COMMENT", "", "скол"}, {"T_3", "9,5", "9,7"}}}});
        store.recordChange(edit);
        store.recordChange(edit); // delivered twice: kept once
        store.recordChange(change(FileChange::Kind::Delete, file,
                                  {{0, "1", {{"N", "1", ""}, {"COMMENT", injected, ""}}},
                                   {3, "4", {{"N", "4", ""}, {"COMMENT", "", ""}}}},
                                  QStringLiteral("брак")));
        store.recordChange(change(FileChange::Kind::Edit, QStringLiteral("/lab/other.db"),
                                  {{1, "2", {{"COMMENT", "", "чужое"}}}}));

        const std::vector<archive::ChangeRecord> all = store.history(file);
        QCOMPARE(all.size(), size_t(2));
        QCOMPARE(all[0].key, edit.key);
        QVERIFY(!all[0].host.isEmpty());
        if (onPostgres()) {
            // The server says who and when; the user the program named stands beside it.
            const QString role = qEnvironmentVariable("PGUSER");
            QCOMPARE(all[0].user, role == edit.user ? role : role + " (" + edit.user + ")");
            QVERIFY(all[0].change.at > QDateTime::currentDateTime().addSecs(-600));
        } else {
            QCOMPARE(all[0].user, edit.user);
            QCOMPARE(all[0].change.at, QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
        }
        QCOMPARE(all[0].change.rows.size(), size_t(1));
        QCOMPARE(all[0].change.rows[0].fields.size(), size_t(2));
        QCOMPARE(all[0].change.rows[0].fields[1].before, QStringLiteral("9,5"));
        QCOMPARE(all[0].change.rows[0].fields[1].after, QStringLiteral("9,7"));
        QCOMPARE(all[1].change.kind, FileChange::Kind::Delete);
        QCOMPARE(all[1].change.reason, QStringLiteral("брак"));
        QCOMPARE(all[1].change.rows.size(), size_t(2));
        QCOMPARE(all[1].change.rows[0].fields[1].before, injected);

        const std::vector<archive::ChangeRecord> row4 = store.history(file, QStringLiteral("4"));
        QCOMPARE(row4.size(), size_t(1));
        QCOMPARE(row4[0].change.rows.size(), size_t(1));
        QCOMPARE(row4[0].change.rows[0].number, QStringLiteral("4"));
        QVERIFY(store.history(QStringLiteral("/lab/none.db")).empty());

        // As the command line prints it.
        QProcess cli;
        cli.start(test::builtProgram(QStringLiteral("teskar7-cli")),
                  {QStringLiteral("archive"), QStringLiteral("history"), file,
                   QStringLiteral("--row"), QStringLiteral("4"), QStringLiteral("--archive"),
                   where});
        QVERIFY(cli.waitForFinished(60000));
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
        const QStringList lines =
            QString::fromUtf8(cli.readAllStandardOutput()).split(QLatin1Char('\n'));
        // The change, its two fields, the end.
        QVERIFY2(lines.size() == 4, qPrintable(lines.join(QLatin1Char('|'))));
        QVERIFY2(lines[0].startsWith(all[1].change.at.toString(u"yyyy-MM-dd HH:mm:ss  ")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[0].endsWith(QStringLiteral("delete; причина: брак")), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("    строка 4  N: \"4\" → \"\""));

        for (const char* statement :
             {"UPDATE file_change SET what = 'x'", "DELETE FROM file_change_row",
              "UPDATE file_change_row SET new_text = 'x'", "DELETE FROM file_change"})
            QCOMPARE(rawSql({QString::fromLatin1(statement)}, where).size(), 1);
        QCOMPARE(store.history(file).size(), size_t(2));
    }

    // A calibration curve is kept a version at a time, never changed; a series' verdict is
    // kept with everything it was made from and comes back as it was given.
    // The lab's details a version at a time; protocols numbered per prefix and year, kept
    // with their bytes, replaced once, never changed; a protocol whose drawing fails takes
    // no number.
    void labDetailsAndProtocols()
    {
        const QString where = freshArchive();
        Archive store(archive::parseLocation(where));
        QVERIFY(!store.labDetails());
        LabDetails lab;
        lab.name = QStringLiteral("ИЛ «Бетон»");
        lab.people.push_back({QStringLiteral("Сидорова А. В."), QStringLiteral("начальник"), true});
        lab.logo = QByteArray("\x89PNG\0\xff", 7);
        QCOMPARE(store.storeLabDetails(lab), 1);
        lab.numberPrefix = QStringLiteral("Б");
        QCOMPARE(store.storeLabDetails(lab), 2);
        const std::optional<LabDetails> kept = store.labDetails();
        QVERIFY(kept);
        QCOMPARE(kept->version, 2);
        QCOMPARE(kept->numberPrefix, QStringLiteral("Б"));
        QCOMPARE(kept->logo, lab.logo);
        QVERIFY(kept->person(QStringLiteral("Сидорова А. В."))->mayAuthorise);

        const auto issue = [&](QDate on, const QString& replaces, const QByteArray& pdf) {
            return store.issueProtocol(
                *kept, on, replaces, "{\"fields\": {}}",
                [&](const QString& number) { return pdf + number.toUtf8(); });
        };
        QCOMPARE(issue(QDate(2026, 12, 1), QString(), "a").number, QStringLiteral("Б-001/2026"));
        QCOMPARE(issue(QDate(2026, 12, 2), QString(), "b").number, QStringLiteral("Б-002/2026"));
        QCOMPARE(issue(QDate(2027, 1, 9), QString(), "c").number, QStringLiteral("Б-001/2027"));
        QVERIFY_THROWS_EXCEPTION(Error, store.issueProtocol(*kept, QDate(2026, 12, 3), QString(),
                                                            "{}", [](const QString&) -> QByteArray {
                                                                throw Error(QStringLiteral("x"));
                                                            }));
        const IssuedProtocol replacing =
            issue(QDate(2026, 12, 4), QStringLiteral("Б-001/2026"), QByteArray("\0\xff", 2));
        QCOMPARE(replacing.number, QStringLiteral("Б-003/2026"));
        QVERIFY_THROWS_EXCEPTION(Error,
                                 issue(QDate(2026, 12, 5), QStringLiteral("Б-001/2026"), "d"));
        QVERIFY_THROWS_EXCEPTION(Error,
                                 issue(QDate(2026, 12, 5), QStringLiteral("Б-099/2026"), "d"));
        const std::vector<IssuedProtocol> all = store.protocols();
        QCOMPARE(all.size(), size_t(4));
        QCOMPARE(all[0].replacedBy, QStringLiteral("Б-003/2026"));
        QCOMPARE(all[3].replaces, QStringLiteral("Б-001/2026"));
        QVERIFY(all[0].pdf.isEmpty());
        const std::optional<IssuedProtocol> shown = store.protocol(QStringLiteral("Б-003/2026"));
        QVERIFY(shown);
        QCOMPARE(shown->pdf, QByteArray("\0\xff", 2) + QByteArray("Б-003/2026"));
        QCOMPARE(shown->inputs, QByteArray("{\"fields\": {}}"));
        QVERIFY(!store.protocol(QStringLiteral("Б-004/2026")));
        QCOMPARE(rawSql({QStringLiteral("UPDATE protocol SET pdf = NULL"),
                         QStringLiteral("DELETE FROM protocol"),
                         QStringLiteral("UPDATE lab_details SET body = '{}'")},
                        where)
                     .size(),
                 3);
    }

    void curvesAndVerdicts()
    {
        const QString where = freshArchive();
        Archive store(archive::parseLocation(where));
        QVERIFY(!store.curve(QStringLiteral("плита")));
        Calibration curve;
        curve.name = QStringLiteral("плита");
        curve.method = QStringLiteral("отрыв со скалыванием");
        curve.validUntil = QDate(2027, 6, 30);
        curve.pairs = {{20.1, 18.5}, {25.2, 24.1}, {31.0, 31.5}, {37.0, 38.1}};
        QCOMPARE(store.storeCurve(curve), 1);
        curve.pairs.push_back({28.0, 27.0});
        curve.minCorrelation = 0.8;
        QCOMPARE(store.storeCurve(curve), 2);
        Calibration other = curve;
        other.name = QStringLiteral("балка");
        QCOMPARE(store.storeCurve(other), 1);

        const std::optional<Calibration> newest = store.curve(QStringLiteral("плита"));
        QVERIFY(newest);
        QCOMPARE(newest->version, 2);
        QCOMPARE(newest->pairs.size(), size_t(5));
        QCOMPARE(newest->minCorrelation, 0.8);
        QCOMPARE(newest->validUntil, QDate(2027, 6, 30));
        QCOMPARE(newest->madeOn, QDate::currentDate());
        const std::optional<Calibration> first = store.curve(QStringLiteral("плита"), 1);
        QVERIFY(first);
        QCOMPARE(first->pairs.size(), size_t(4));
        QCOMPARE(first->method, QStringLiteral("отрыв со скалыванием"));
        QVERIFY(!store.curve(QStringLiteral("плита"), 3));
        const std::vector<Calibration> all = store.curves();
        QCOMPARE(all.size(), size_t(2));
        QCOMPARE(all[1].name, QStringLiteral("плита"));
        QCOMPARE(all[1].version, 2);

        // The lab's rules, kept as the curves are.
        OutlierRule rule = *OutlierRule::parse(QStringLiteral("percent:10:30"));
        rule.name = QStringLiteral("П10");
        QCOMPARE(store.storeRule(rule), 1);
        rule.percent = 12;
        rule.minimum = 5;
        QCOMPARE(store.storeRule(rule), 2);
        QCOMPARE(store.rule(QStringLiteral("П10"))->percent, 12.0);
        QCOMPARE(store.rule(QStringLiteral("П10"))->minimum, size_t(5));
        QCOMPARE(store.rule(QStringLiteral("П10"), 1)->percent, 10.0);
        QCOMPARE(store.rules().size(), size_t(1));
        QCOMPARE(store.rules().front().version, 2);
        QVERIFY(!store.rule(QStringLiteral("нет")));

        Series series;
        series.number = 4;
        series.records = {1, 2, 3, 4};
        series.readings = {30, 31, 29, 45};
        judge(series, *OutlierRule::parse(QStringLiteral("percent:20:50")),
              {{2, QStringLiteral("скол")}});
        const CalibrationFit fit = evaluate(*newest);
        const QString file = QDir::rootPath() + QStringLiteral("lab/плита.db");
        Verdict given = verdictOf(file, QStringLiteral("T_2"), series,
                                  *OutlierRule::parse(QStringLiteral("percent:20:50")), &*newest,
                                  &fit, 30.0, false, QDate(2026, 12, 14));
        store.recordVerdict(given);
        store.recordVerdict(given); // given twice: kept twice, as it was
        const std::vector<Archive::KeptVerdict> kept = store.verdicts(file);
        QCOMPARE(kept.size(), size_t(2));
        const Verdict& back = kept[0].verdict;
        QCOMPARE(back.words(), given.words());
        QCOMPARE(*back.result, *given.result);
        QCOMPARE(back.curve->version, 2);
        QCOMPARE(back.curve->pairs.size(), size_t(5));
        QCOMPARE(back.series.leftOut.size(), size_t(2));
        QCOMPARE(back.series.leftOut[0].reason, QStringLiteral("скол"));
        QCOMPARE(back.series.accepted.n, size_t(2));
        QCOMPARE(back.rule.percent, 20.0);
        QVERIFY(!kept[0].host.isEmpty());
        if (onPostgres())
            QVERIFY(kept[0].user.startsWith(qEnvironmentVariable("PGUSER")));
        QVERIFY(store.verdicts(QStringLiteral("/lab/none.db")).empty());

        for (const char* statement :
             {"UPDATE curve SET body = '{}'", "DELETE FROM curve", "UPDATE verdict SET path = 'x'",
              "DELETE FROM verdict", "UPDATE outlier_rule SET body = '{}'",
              "DELETE FROM outlier_rule"})
            QCOMPARE(rawSql({QString::fromLatin1(statement)}, where).size(), 1);
        QCOMPARE(store.curve(QStringLiteral("плита"), 1)->pairs.size(), size_t(4));
    }

    // Changes wait in the user's own file while the archive does not answer, survive the
    // program, and reach it in order, once, when it answers again.
    void queuedChangesReachTheArchiveOnce()
    {
        const QString queueFile = path(QStringLiteral("own%1.sqlite").arg(++serial));
        Archive own(archive::parseLocation(queueFile));
        // On SQLite the archive that does not answer is a server nobody runs.
        const QString target = freshArchive();
        const QString away = onPostgres() ? target
                                          : QStringLiteral("postgresql://nobody@127.0.0.1:9/none?"
                                                           "sslmode=disable&connect_timeout=2");
        if (onPostgres()) {
            Archive made(archive::parseLocation(target)); // the schema, while it answers
        }
        const QString file = QStringLiteral("/lab/q.db");
        const archive::ChangeRecord first =
            change(FileChange::Kind::Edit, file, {{0, "1", {{"COMMENT", "", "1"}}}});
        const archive::ChangeRecord second =
            change(FileChange::Kind::Undo, file, {{0, "1", {{"COMMENT", "1", ""}}}});
        own.enqueue(away, first);
        own.enqueue(away, second);
        QCOMPARE(own.waiting(away), 2);

        if (onPostgres())
            cluster("stop");
        try {
            Archive server(archive::parseLocation(away));
            own.deliver(away, server);
            QFAIL("delivered to an archive that does not answer");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(away), qPrintable(e.text()));
        }
        if (onPostgres())
            cluster("start");
        QCOMPARE(Archive(archive::parseLocation(queueFile)).waiting(away), 2); // on disk

        Archive server(archive::parseLocation(target));
        QCOMPARE(own.deliver(away, server), 2);
        QCOMPARE(own.waiting(away), 0);
        QCOMPARE(own.deliver(away, server), 0);
        // Sent again after a failure between the archive's answer and the queue's: kept once.
        own.enqueue(away, first);
        QCOMPARE(own.deliver(away, server), 1);
        const std::vector<archive::ChangeRecord> kept = server.history(file);
        QCOMPARE(kept.size(), size_t(2));
        QCOMPARE(kept[0].key, first.key);
        QCOMPARE(kept[1].key, second.key);
        QCOMPARE(kept[1].change.kind, FileChange::Kind::Undo);
    }

    // The window program's link: a change or a transfer is in the own file's queue at once; an
    // archive that does not answer is told once; when it answers again, after the program
    // has ended and started again, everything waiting goes, in order, and the link says how
    // many changes went.
    void linkCatchesUpWhenTheArchiveAnswers()
    {
        const QString ownFile = path(QStringLiteral("link%1.sqlite").arg(++serial));
        QString target;
        const QString blocker = path(QStringLiteral("blocked%1").arg(serial));
        if (onPostgres()) {
            target = freshArchive();
            Archive made(archive::parseLocation(target));
            cluster("stop");
        } else {
            // A folder that cannot be made while a file has its name.
            QFile file(blocker);
            QVERIFY(file.open(QIODevice::WriteOnly));
            target = blocker + QStringLiteral("/archive.sqlite");
        }
        const QString file = QStringLiteral("/lab/link.db");
        {
            archive::ArchiveLink link(archive::parseLocation(target),
                                      archive::parseLocation(ownFile), 50);
            QSignalSpy down(&link, &archive::ArchiveLink::unreachable);
            for (const char* text : {"1", "2", "3"})
                link.record(cellEdit(file, QString::fromLatin1(text)));
            // The worker moves them from the journal into the own file's queue.
            QTRY_COMPARE(Archive(archive::parseLocation(ownFile)).waiting(target), 3);
            // A transfer goes the same way: kept in the own archive, queued there for the
            // other, and reaches it when it answers, even after the program ended.
            archive::Transfer transfer;
            transfer.receivedAt = QDateTime(QDate(2026, 12, 1), QTime(9, 0));
            transfer.port = QStringLiteral("/dev/ttyUSB0");
            transfer.image = test::archiveImage(3);
            transfer.recordCount = 3;
            link.storeTransfer(transfer);
            QTRY_COMPARE(Archive(archive::parseLocation(ownFile)).transfers().size(), size_t(1));
            QTRY_COMPARE(down.size(), 1);
            // The reason, on one line, without the archive's name that the window puts before it.
            const QString why = down.first().first().toString();
            QVERIFY2(!why.isEmpty() && !why.contains(QLatin1Char('\n')) &&
                         !why.startsWith(QStringLiteral("Архив")) &&
                         (onPostgres() || why.contains(blocker)),
                     qPrintable(why));
            QTest::qWait(300); // several tries more: still said once
            QCOMPARE(down.size(), 1);
        }
        // The program ends and starts again: the changes and the transfer waited on disk.
        QCOMPARE(Archive(archive::parseLocation(ownFile)).waiting(target), 4);
        {
            archive::ArchiveLink link(archive::parseLocation(target),
                                      archive::parseLocation(ownFile), 50);
            QSignalSpy down(&link, &archive::ArchiveLink::unreachable);
            QSignalSpy up(&link, &archive::ArchiveLink::caughtUp);
            QTRY_COMPARE(down.size(), 1);
            if (onPostgres())
                cluster("start");
            else
                QVERIFY(QFile::remove(blocker));
            QTRY_COMPARE_WITH_TIMEOUT(up.size(), 1, 30000);
            QCOMPARE(up.first().first().toLongLong(), 3); // the changes sent
        }
        QCOMPARE(Archive(archive::parseLocation(ownFile)).waiting(target), 0);
        const std::vector<archive::ChangeRecord> kept =
            Archive(archive::parseLocation(target)).history(file);
        QCOMPARE(kept.size(), size_t(3));
        QCOMPARE(kept[0].change.what, QStringLiteral("1"));
        QCOMPARE(kept[2].change.what, QStringLiteral("3"));
        const std::vector<archive::TransferInfo> received =
            Archive(archive::parseLocation(target)).transfers();
        QCOMPARE(received.size(), size_t(1));
        QCOMPARE(received[0].port, QStringLiteral("/dev/ttyUSB0"));
    }

    void newerSchemaRefused()
    {
        const QString where = freshArchive();
        {
            Archive store(archive::parseLocation(where));
        }
        // A newer program that says this one may still write its archive: used as it is.
        runSql({QStringLiteral("INSERT INTO schema_info (version, compatible) VALUES (%1, %2)")
                    .arg(Archive::kSchemaVersion + 1)
                    .arg(Archive::kSchemaVersion)},
               where);
        {
            Archive store(archive::parseLocation(where));
            QCOMPARE(store.importFile(dataFile(QStringLiteral("newer.db"), 3)).added, 3);
        }
        // One that needs a newer program than this one to write it: refused, untouched.
        runSql({QStringLiteral("UPDATE schema_info SET version = 99, compatible = 99 WHERE "
                               "version > %1")
                    .arg(Archive::kSchemaVersion)},
               where);
        const QByteArray before = onPostgres() ? QByteArray() : test::fileBytes(where);
        try {
            Archive store(archive::parseLocation(where));
            QFAIL("a newer schema was opened");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(QStringLiteral("более новая версия")), qPrintable(e.text()));
        }
        runSql({QStringLiteral("SELECT version FROM schema_info")}, where);
        if (!onPostgres()) // not even the journal mode in its header
            QVERIFY(test::fileBytes(where) == before);
    }

    // An own archive file that is no SQLite database, or another program's database, is
    // refused at once in words that say so, and left as it was to the byte: no tables added,
    // no journal mode switched, no WAL beside it.
    void ownFileRefusedUntouched_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("not a database") << "garbage"
                                        << "не архив программы";
        QTest::newRow("torn header") << "torn"
                                     << "не архив программы";
        QTest::newRow("another program's tables") << "tables"
                                                  << "другой программы";
        QTest::newRow("another program's id") << "id"
                                              << "другой программы";
    }
    void ownFileRefusedUntouched()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        if (onPostgres())
            QSKIP("the user's own file");
        const QString file = path(QStringLiteral("foreign%1.sqlite").arg(++serial));
        if (kind == QLatin1String("garbage")) {
            QVERIFY(test::writeBytes(file, QByteArray(99, 'x')));
        } else if (kind == QLatin1String("torn")) {
            QVERIFY(
                test::writeBytes(file, QByteArray("SQLite format 3\0", 16) + QByteArray(40, '\1')));
        } else {
            runSql({kind == QLatin1String("id") ? QStringLiteral("PRAGMA application_id = 42")
                                                : QStringLiteral("CREATE TABLE notes (x TEXT)"),
                    QStringLiteral("CREATE TABLE IF NOT EXISTS other (y)")},
                   file);
        }
        const QByteArray before = test::fileBytes(file);
        QElapsedTimer clock;
        clock.start();
        try {
            Archive store(archive::parseLocation(file));
            QFAIL("the file was taken as an archive");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(said) && e.text().contains(file), qPrintable(e.text()));
        }
        // Told at once, not after SQLite was asked again and again for half a minute.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(test::fileBytes(file) == before);
        QVERIFY(!QFileInfo::exists(file + QStringLiteral("-wal")));
    }

    // While the own file cannot be written (here it is damaged), the window's changes are
    // kept in a file beside it, on the disk, and the window is told once, at once. Once the
    // file opens again they reach the history in their order.
    void changesWaitBesideADamagedOwnFile()
    {
        if (onPostgres())
            QSKIP("the user's own file");
        const QString own = path(QStringLiteral("aside%1/archive.sqlite").arg(++serial));
        QVERIFY(QDir().mkpath(QFileInfo(own).absolutePath()));
        QVERIFY(test::writeBytes(own, QByteArray(99, 'x')));
        const QString file = QStringLiteral("/lab/aside.db");
        {
            archive::ArchiveLink link(archive::parseLocation(own), archive::parseLocation(own), 50);
            QSignalSpy down(&link, &archive::ArchiveLink::unreachable);
            QElapsedTimer clock;
            clock.start();
            for (const char* text : {"1", "2", "3"})
                link.record(cellEdit(file, QString::fromLatin1(text)));
            QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
            QTRY_VERIFY(!down.isEmpty());
            const QString why = down.first().first().toString();
            QVERIFY2(why.contains(QStringLiteral("поврежден")) &&
                         why.contains(QStringLiteral("archive.sqlite.waiting")),
                     qPrintable(why));
        }
        QVERIFY(test::fileBytes(own) == QByteArray(99, 'x'));
        QVERIFY(QFileInfo::exists(own + QStringLiteral(".waiting")));
        // The operator moves the damaged file away; the next start takes the changes back.
        QVERIFY(QFile::rename(own, own + QStringLiteral(".damaged")));
        {
            archive::ArchiveLink link(archive::parseLocation(own), archive::parseLocation(own), 50);
            QTRY_COMPARE(Archive(archive::parseLocation(own)).history(file).size(), size_t(3));
        }
        const std::vector<archive::ChangeRecord> kept =
            Archive(archive::parseLocation(own)).history(file);
        QCOMPARE(kept[0].change.what, QStringLiteral("1"));
        QCOMPARE(kept[2].change.what, QStringLiteral("3"));
        QCOMPARE(archive::ChangeJournal(own + QStringLiteral(".waiting")).waiting(), 0);
    }

    // The archive follows the data file as the window changes it: an edit, a deletion (the
    // rows after it move up) and an undo are found by search at once where they are now, and
    // the history of an observation is its own wherever it moved, undo marked as such.
    void archiveFollowsTheFile()
    {
        const QString target = freshArchive();
        if (onPostgres()) {
            Archive made(archive::parseLocation(target));
        }
        const QString own = path(QStringLiteral("follows%1.sqlite").arg(serial));
        const QString file = dataFile(QStringLiteral("follows%1.db").arg(serial), 5);
        dbf::Table table;
        DataFile data(table);
        data.open(file);
        archive::ArchiveLink link(archive::parseLocation(target), archive::parseLocation(own), 50);
        connect(&data, &DataFile::changed, &link,
                [&link](const FileChange& change) { link.record(change); });
        link.importFile(file);
        const auto found = [&](const QString& comment) {
            archive::SearchQuery query;
            query.file = QFileInfo(file).fileName();
            query.comment = comment;
            std::vector<archive::Observation> all;
            Archive(archive::parseLocation(target))
                .search(query, [&all](const archive::Observation& o) { all.push_back(o); });
            return all;
        };
        const auto recordOf = [&](const QString& comment) {
            const std::vector<archive::Observation> all = found(comment);
            return all.size() == 1 ? all[0].record : -int(all.size());
        };
        QTRY_COMPARE(found({}).size(), size_t(5));

        data.editRecord(1, {{QStringLiteral("COMMENT"), QStringLiteral("скол")}});
        QTRY_COMPARE(recordOf(QStringLiteral("скол")), 2);
        const QString chipped = found(QStringLiteral("скол")).at(0).identity;
        data.deleteRecords({0});
        QTRY_COMPARE(recordOf(QStringLiteral("скол")), 1);
        QTRY_COMPARE(found({}).size(), size_t(4));
        QVERIFY(!data.undo().isEmpty()); // the deletion
        QTRY_COMPARE(recordOf(QStringLiteral("скол")), 2);
        QTRY_COMPARE(found({}).size(), size_t(5));
        QVERIFY(!data.undo().isEmpty()); // the edit
        QTRY_COMPARE(recordOf(QStringLiteral("скол")), 0);

        // Its history: the edit and its undo, not the deleted row's changes.
        std::vector<archive::ChangeRecord> kept;
        QTRY_COMPARE((kept = Archive(archive::parseLocation(target)).historyOf(chipped)).size(),
                     size_t(2));
        QCOMPARE(kept[0].change.kind, FileChange::Kind::Edit);
        QCOMPARE(kept[1].change.kind, FileChange::Kind::Undo);
        QCOMPARE(kept[1].change.rows.at(0).fields.at(0).before, QStringLiteral("скол"));
    }

    // A change made while another program holds the own file's write lock (a long import)
    // is on the disk when the call returns, with no wait, and reaches the history once the
    // lock is let go.
    void changeRecordedWhileTheOwnFileIsLocked()
    {
        if (onPostgres())
            QSKIP("the user's own file");
        const QString own = path(QStringLiteral("busy%1.sqlite").arg(++serial));
        {
            Archive made(archive::parseLocation(own));
        }
        const QString file = QStringLiteral("/lab/busy.db");
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("busy"));
        db.setDatabaseName(own);
        QVERIFY(db.open());
        QSqlQuery hold(db);
        QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
        {
            archive::ArchiveLink link(archive::parseLocation(own), archive::parseLocation(own), 50);
            QElapsedTimer clock;
            for (int i = 0; i < 20; ++i) {
                clock.start();
                link.record(cellEdit(file, QString::number(i)));
                // Not the half minute SQLite would wait for the lock.
                QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
            }
            QCOMPARE(archive::ChangeJournal(own + QStringLiteral(".waiting")).waiting(), 20);
            QVERIFY(hold.exec(QStringLiteral("COMMIT")));
            QTRY_COMPARE_WITH_TIMEOUT(Archive(archive::parseLocation(own)).history(file).size(),
                                      size_t(20), 60000);
        }
        hold.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("busy"));
        const std::vector<archive::ChangeRecord> kept =
            Archive(archive::parseLocation(own)).history(file);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(kept[size_t(i)].change.what, QString::number(i));
    }

    // The journal keeps lines through a take that was not finished and a line a kill tore,
    // in their order, and forgets only what was taken.
    void journalKeepsOrderThroughFailures()
    {
        const QString at = path(QStringLiteral("journal%1").arg(++serial));
        archive::ChangeJournal journal(at);
        const auto edit = [](const char* what) {
            FileChange made;
            made.kind = FileChange::Kind::Edit;
            made.what = QString::fromLatin1(what);
            return archive::changeRecord(made);
        };
        journal.append(QStringLiteral("a"), edit("1"));
        journal.append(QStringLiteral("b"), edit("2"));
        QCOMPARE(journal.take().size(), size_t(2)); // a failure follows: nothing is forgotten
        {
            QFile file(at);
            QVERIFY(file.open(QIODevice::Append));
            file.write("{\"target\":\"a\",\"chan"); // torn by a kill
        }
        archive::Transfer transfer;
        transfer.key = QStringLiteral("k");
        transfer.image = QByteArray("\0\1\2", 3);
        journal.append(QStringLiteral("a"), transfer);
        const std::vector<archive::ChangeJournal::Entry> all = journal.take();
        QCOMPARE(all.size(), size_t(3));
        QCOMPARE(all[0].change->change.what, QStringLiteral("1"));
        QCOMPARE(all[1].target, QStringLiteral("b"));
        QCOMPARE(all[2].transfer->image, QByteArray("\0\1\2", 3));
        journal.append(QStringLiteral("a"), edit("4")); // after the take: kept
        journal.taken();
        QCOMPARE(journal.waiting(), 1);
        QCOMPARE(journal.take().at(0).change->change.what, QStringLiteral("4"));
    }

    // An archive of version 2, whose sightings the engine checked against their observation
    // and data file, is brought up to date on connect with every row kept.
    void olderSchemaMigrates()
    {
        QString file;
        const QString where = storedArchive(4, &file);
        QVERIFY(!where.isEmpty());
        const QString references = QStringLiteral(
            "observation_id BIGINT NOT NULL REFERENCES observation (id), data_file_id BIGINT NOT "
            "NULL REFERENCES data_file (id), record INTEGER NOT NULL, row_number TEXT NOT NULL, "
            "seen_at %1 NOT NULL, PRIMARY KEY (observation_id, data_file_id, record)");
        const QString foreignKeys =
            onPostgres()
                ? QStringLiteral("SELECT conname FROM pg_constraint WHERE conrelid = "
                                 "'sighting'::regclass AND contype = 'f'")
                : QStringLiteral("SELECT \"table\" FROM pragma_foreign_key_list('sighting')");
        QStringList older{QStringLiteral("CREATE TABLE sighting_v2 (%1)")
                              .arg(references.arg(onPostgres() ? QStringLiteral("TIMESTAMP")
                                                               : QStringLiteral("TEXT"))),
                          QStringLiteral("INSERT INTO sighting_v2 SELECT * FROM sighting"),
                          QStringLiteral("DROP TABLE sighting"),
                          QStringLiteral("ALTER TABLE sighting_v2 RENAME TO sighting"),
                          QStringLiteral("CREATE INDEX sighting_file ON sighting (data_file_id)"),
                          QStringLiteral("UPDATE schema_info SET version = 2")};
        if (onPostgres())
            older << QStringLiteral("ALTER TABLE observation ALTER COLUMN identity TYPE TEXT "
                                    "COLLATE \"default\"")
                  << QStringLiteral("DROP INDEX observation_comment");
        else
            older << QStringLiteral("DROP TRIGGER observation_comment_added")
                  << QStringLiteral("DROP TRIGGER observation_comment_changed")
                  << QStringLiteral("DROP INDEX observation_comment")
                  << QStringLiteral("DROP TABLE comment_word")
                  << QStringLiteral("DROP TABLE comment_text");
        runSql(older, where);
        QStringList found;
        QVERIFY(rawSql({foreignKeys}, where, &found).isEmpty());
        QCOMPARE(found.size(), 2);

        Archive store(archive::parseLocation(where));
        found.clear();
        QVERIFY(rawSql({QStringLiteral("SELECT max(version) FROM schema_info")}, where, &found)
                    .isEmpty());
        QCOMPARE(found, QStringList({QString::number(Archive::kSchemaVersion)}));
        found.clear();
        QVERIFY(rawSql({foreignKeys}, where, &found).isEmpty());
        QCOMPARE(found, QStringList());
        found.clear();
        QVERIFY(rawSql({QStringLiteral("SELECT count(*) FROM sighting")}, where, &found).isEmpty());
        QCOMPARE(found, QStringList({QStringLiteral("40")}));
        if (onPostgres()) { // the identity compares by its bytes
            found.clear();
            QVERIFY(rawSql({QStringLiteral("SELECT collation_name FROM information_schema.columns "
                                           "WHERE table_name = 'observation' AND column_name = "
                                           "'identity'")},
                           where, &found)
                        .isEmpty());
            QCOMPARE(found, QStringList({QStringLiteral("C")}));
        }
        // The comments made before the index are in it.
        found.clear();
        QVERIFY(rawSql({onPostgres() ? QStringLiteral("SELECT indexdef LIKE '%gin_trgm_ops%' FROM "
                                                      "pg_indexes WHERE indexname = "
                                                      "'observation_comment'")
                                     : QStringLiteral("SELECT count(*) FROM comment_word WHERE "
                                                      "comment_word MATCH 'щин'")},
                       where, &found)
                    .isEmpty());
        QCOMPARE(found, QStringList({onPostgres() ? QStringLiteral("true") : QStringLiteral("1")}));
        QVERIFY(store.stats().commentIndex);
        archive::SearchQuery cracked;
        cracked.comment = QStringLiteral("Трещина");
        QCOMPARE(comments(store, cracked), QStringList({"трещина у края"}));
        const archive::ImportResult again = store.importFile(file);
        QCOMPARE(again.known, 40);
        QCOMPARE(again.added, 0);
    }

    // The archive a lab has from the program of every earlier version opens in this one with
    // everything in it: observations, files, the transfer, the history, the comments' index,
    // and a record known as the same observation; on PostgreSQL the tables move into the
    // archive's own schema and nothing of ours stays in "public".
    void storedArchivesMigrate_data()
    {
        QTest::addColumn<int>("version");
        for (int version = 1; version < Archive::kSchemaVersion; ++version)
            QTest::addRow("version %d", version) << version;
    }
    void storedArchivesMigrate()
    {
        QFETCH(int, version);
        QString file;
        const QString where = storedArchive(version, &file);
        QVERIFY(!where.isEmpty());
        Archive store(archive::parseLocation(where));
        const archive::Stats stats = store.stats();
        QCOMPARE(stats.observations, 40);
        QCOMPARE(stats.files, 1);
        QCOMPARE(stats.transfers, 1);
        QVERIFY(stats.commentIndex);
        archive::SearchQuery chipped;
        chipped.comment = QStringLiteral("СКОЛ");
        QCOMPARE(comments(store, chipped), QStringList({"скол, П-1"}));
        const std::vector<archive::ChangeRecord> kept =
            store.history(onPostgres() && version >= 4 ? QStringLiteral("/tmp/fx/pg/lab.db")
                                                       : QStringLiteral("/tmp/fx/lab.db"));
        QCOMPARE(kept.size(), size_t(version >= 2 ? 1 : 0)); // a history from version 2 on
        if (!kept.empty()) {
            QCOMPARE(kept[0].user, QStringLiteral("operator1"));
            QCOMPARE(kept[0].change.rows.at(0).fields.at(0).after,
                     QStringLiteral("трещина у края"));
        }
        if (version >= 6) { // the curves, rules and verdicts came with version 6
            const std::optional<Calibration> curve = store.curve(QStringLiteral("Бетон В25"));
            QVERIFY(curve);
            QCOMPARE(curve->pairs.size(), size_t(11));
            QVERIFY(store.rule(QStringLiteral("lab-grubbs")));
            QCOMPARE(store
                         .verdicts(onPostgres() ? QStringLiteral("/tmp/fx/pg/lab.db")
                                                : QStringLiteral("/tmp/fx/lab.db"))
                         .size(),
                     size_t(40));
        }
        const archive::ImportResult again = store.importFile(file);
        QCOMPARE(again.added, 0);
        QCOMPARE(again.known, 40);
        QStringList found;
        QVERIFY(rawSql({onPostgres() ? QStringLiteral("SELECT count(*) FROM pg_class c JOIN "
                                                      "pg_namespace n ON n.oid = c.relnamespace "
                                                      "WHERE n.nspname = 'public' AND c.relkind = "
                                                      "'r'")
                                     : QStringLiteral("PRAGMA application_id")},
                       where, &found)
                    .isEmpty());
        QCOMPARE(found,
                 QStringList({onPostgres() ? QStringLiteral("0") : QString::number(0x54374152)}));
    }

    // Two records whose texts hold the bar that joins an identity's parts stay two
    // observations.
    void identitiesDoNotCollide()
    {
        const QString where = freshArchive();
        const QString file = dataFile(QStringLiteral("bars.db"), 2);
        for (quint32 record : {0u, 1u}) {
            edit(file, record, u"T_1", QStringLiteral("5"));
            edit(file, record, u"T_2", QStringLiteral("5"));
        }
        edit(file, 0, u"DATE", QStringLiteral("1|2"));
        edit(file, 0, u"TIME", QStringLiteral("3"));
        edit(file, 1, u"DATE", QStringLiteral("1"));
        edit(file, 1, u"TIME", QStringLiteral("2|3"));
        Archive store(archive::parseLocation(where));
        QCOMPARE(store.importFile(file).added, 2);
        QCOMPARE(store.importFile(file).known, 2);
    }

    // The history names the user the system runs the program as, whatever $USER says.
    void changeNamesTheSystemUser()
    {
#ifdef Q_OS_UNIX
        const QByteArray saved = qgetenv("USER");
        qputenv("USER", "operator1");
        const QString user = archive::changeRecord(FileChange()).user;
        qputenv("USER", saved);
        const passwd* entry = ::getpwuid(::geteuid());
        QVERIFY(entry);
        QCOMPARE(user, QString::fromLocal8Bit(entry->pw_name));
#else
        QSKIP("the system's user on Unix");
#endif
    }

    // Two imports of the same file at once, by two processes: no duplicate, no error.
    void concurrentImports()
    {
        const QString where = freshArchive();
        const QString file = dataFile(QStringLiteral("shared.db"), 2000, {}, true);
        const QString cli = test::builtProgram(QStringLiteral("teskar7-cli"));
        QProcess one;
        QProcess two;
        for (QProcess* process : {&one, &two})
            process->start(cli, {QStringLiteral("archive"), QStringLiteral("import"),
                                 QStringLiteral("--archive"), where, file});
        for (QProcess* process : {&one, &two}) {
            QVERIFY(process->waitForFinished(60000));
            QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
        }
        Archive store(archive::parseLocation(where));
        QCOMPARE(store.stats().observations, 2000);
    }

    // An import killed at any moment leaves none or all of the file's observations, and the
    // next import completes it.
    void killedImportLeavesNoneOrAll()
    {
        const QString where = freshArchive();
        const QString file = dataFile(QStringLiteral("killed.db"), 2978, {}, true);
        {
            Archive store(archive::parseLocation(where));
        }
        const QString cli = test::builtProgram(QStringLiteral("teskar7-cli"));
        const QStringList arguments{QStringLiteral("archive"), QStringLiteral("import"),
                                    QStringLiteral("--archive"), where, file};
        const auto emptied = [&] {
            runSql(
                {QStringLiteral("DELETE FROM sighting"), QStringLiteral("DELETE FROM observation")},
                where);
        };
        // How long a whole import takes, start-up included; the kills land inside it.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(QProcess::execute(cli, arguments), 0);
        const qint64 whole = clock.elapsed();
        emptied();
        for (double part : {0.3, 0.5, 0.7, 0.9}) {
            QProcess import;
            import.start(cli, arguments);
            QVERIFY(import.waitForStarted());
            QThread::msleep(ulong(double(whole) * part));
            import.kill();
            import.waitForFinished();
            Archive store(archive::parseLocation(where));
            const qint64 kept = store.stats().observations;
            QVERIFY2(kept == 0 || kept == 2978, qPrintable(QString::number(kept)));
            if (kept == 2978) // it finished before the kill
                emptied();
        }
        Archive store(archive::parseLocation(where));
        QCOMPARE(store.importFile(file).added, 2978);
    }

    // A server that goes away while a file is imported: the command says so, naming the
    // archive, and none of the file's rows are there when the server is back; the next import
    // completes it.
    void serverGoneMidImport()
    {
        if (!onPostgres())
            QSKIP("a server of its own: PostgreSQL only");
        const QString where = freshArchive();
        {
            Archive store(archive::parseLocation(where));
        }
        const QString file = path(QStringLiteral("gone.db"));
        createMeasurementFile(file, QDate(2020, 1, 1));
        {
            dbf::Table table;
            table.open(file, measurementRequirements());
            table.beginBatch();
            for (int i = 0; i < 40000; ++i) {
                table.append();
                table.setInteger(u"N", i % 9999 + 1);
                table.setText(
                    u"DATE",
                    QDate(2020, 1, 1).addDays(i / 3000).toString(QStringLiteral("dd.MM.yyyy")));
                table.setText(
                    u"TIME",
                    QTime(0, 0).addSecs(i % 3000 * 20).toString(QStringLiteral("HH:mm:ss")));
                table.setText(u"T_1", QString::number(100 + i % 300));
                table.post();
            }
            table.endBatch();
        }
        QProcess import;
        import.start(test::builtProgram(QStringLiteral("teskar7-cli")),
                     {QStringLiteral("archive"), QStringLiteral("import"),
                      QStringLiteral("--archive"), where, file});
        QVERIFY(import.waitForStarted());
        // Once the import has written inside its transaction, the server stops.
        bool writing = false;
        {
            QSqlDatabase db =
                clusterConnection(QStringLiteral("watch"), qEnvironmentVariable("PGUSER"));
            QVERIFY(db.open());
            QSqlQuery watch(db);
            for (int i = 0; i < 3000 && !writing && import.state() == QProcess::Running; ++i) {
                QVERIFY(watch.exec(QStringLiteral(
                    "SELECT count(*) FROM pg_stat_activity WHERE backend_xid IS NOT NULL AND "
                    "pid <> pg_backend_pid()")));
                writing = watch.next() && watch.value(0).toInt() > 0;
                if (!writing)
                    QThread::msleep(5);
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("watch"));
        QVERIFY2(writing, "the import was never seen writing");
        cluster("stop");
        QVERIFY(import.waitForFinished(60000));
        cluster("start");
        const QString said = QString::fromUtf8(import.readAllStandardError());
        QVERIFY2(import.exitCode() != 0, qPrintable(said));
        QVERIFY2(said.contains(where), qPrintable(said));
        Archive store(archive::parseLocation(where));
        QCOMPARE(store.stats().observations, 0);
        QCOMPARE(store.importFile(file).added, 40000);
    }

    // A disk that fills up during an import leaves the archive without any of the file's rows;
    // the next import completes it.
    void importAllOrNothing()
    {
        if (onPostgres())
            QSKIP("the server's disk is not this process's");
#ifdef Q_OS_UNIX
        const QString where = freshArchive();
        const QString file = dataFile(QStringLiteral("big.db"), 2000, {}, true);
        {
            Archive store(archive::parseLocation(where));
        }
        ignoreFileSizeSignal();
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 200 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        bool failed = false;
        try {
            Archive store(archive::parseLocation(where));
            store.importFile(file);
        } catch (const Error& e) {
            failed = true;
            // Names the archive and the cause.
            QVERIFY2(e.text().contains(where) &&
                         e.text().contains(QStringLiteral("превысил допустимый размер")),
                     qPrintable(e.text()));
        }
        setrlimit(RLIMIT_FSIZE, &saved);
        QVERIFY(failed);
        Archive store(archive::parseLocation(where));
        QCOMPARE(store.stats().observations, 0);
        QCOMPARE(store.importFile(file).added, 2000);
#else
        QSKIP("needs a file size limit");
#endif
    }

    // Every batch of an import stores its values alike, the last and shorter one too: the
    // time where the date is one, a number where the text reads as one (a decimal comma
    // among them), the texts as they are, and each row's sighting by its record and number.
    void importStoresEveryBatchAlike()
    {
        if (onPostgres())
            QSKIP("SQLite keeps the kind of each value as it was bound");
        const QString where = freshArchive();
        const QString file = dataFile(QStringLiteral("batches.db"), 250, {}, true);
        edit(file, 3, u"DATE", QStringLiteral("31.02.2001"));
        edit(file, 7, u"T_1", QStringLiteral("12,5"));
        edit(file, 230, u"T_1", QStringLiteral("нет"));
        {
            Archive store(archive::parseLocation(where));
            QCOMPARE(store.importFile(file).added, 250);
        }
        QStringList expected;
        dbf::Table table;
        table.open(file, measurementRequirements(), true);
        for (qint64 position = 0; position < table.recordCount(); ++position) {
            table.goToPosition(position);
            const QDateTime taken =
                QDateTime::fromString(table.text(u"DATE") + QLatin1Char(' ') + table.text(u"TIME"),
                                      QStringLiteral("dd.MM.yyyy HH:mm:ss"));
            bool number = false;
            const double t1 = table.text(u"T_1").trimmed().replace(u',', u'.').toDouble(&number);
            expected << QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(position + 1)
                            .arg(taken.isValid()
                                     ? taken.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                     : QStringLiteral("-"),
                                 number
                                     ? QString::number(qRound64(t1 * 1000)) + QStringLiteral("real")
                                     : QStringLiteral("-null"),
                                 table.text(u"COMMENT"), table.text(u"N").trimmed());
        }
        table.close();
        QStringList stored;
        QVERIFY(rawSql({QStringLiteral(
                           "SELECT s.record || '|' || coalesce(o.taken, '-') || '|' || CASE WHEN "
                           "o.v_t_1 IS NULL THEN '-' ELSE CAST(round(o.v_t_1 * 1000) AS INTEGER) "
                           "END || typeof(o.v_t_1) || '|' || o.f_comment || '|' || "
                           "trim(s.row_number) FROM observation o JOIN sighting s ON "
                           "s.observation_id = o.id ORDER BY s.record")},
                       where, &stored)
                    .isEmpty());
        QCOMPARE(stored.size(), 250);
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(stored.at(i), expected.at(i));
    }

    // A text holding a zero byte (a damaged row) goes in the same way on both engines:
    // without the zero byte, said in the result, and known as it is on the next import.
    void zeroBytesStoredAlike()
    {
        const QString where = freshArchive();
        const QString file = dataFile(QStringLiteral("zeros.db"), 3,
                                      {QStringLiteral("до") + QChar(0) + QStringLiteral("после")});
        edit(file, 1, u"T_3", QStringLiteral("1") + QChar(0) + QStringLiteral("5"));
        Archive store(archive::parseLocation(where));
        archive::ImportResult result = store.importFile(file);
        QCOMPARE(result.added, 3);
        QCOMPARE(result.cleaned, 2);
        archive::SearchQuery query;
        query.comment = QStringLiteral("допосле");
        QCOMPARE(comments(store, query), QStringList{QStringLiteral("допосле")});
        query.comment.clear();
        query.where.push_back(archive::parseCondition(QStringLiteral("T_3=15")));
        QCOMPARE(store.count(query), 1);
        result = store.importFile(file);
        QCOMPARE(result.known, 3);
        QCOMPARE(result.changed, 0);
        store.recordChange(change(FileChange::Kind::Edit, file,
                                  {{0, "1", {{"COMMENT", QStringLiteral("a") + QChar(0), "b"}}}}));
        QCOMPARE(store.history(file).at(0).change.rows.at(0).fields.at(0).before,
                 QStringLiteral("a"));
    }

    // The operator's words: "ё" and "е" find each other in comments on both engines, Russian
    // plural forms, and a server that does not answer said as such.
    void operatorWords()
    {
        const QString where = freshArchive();
        const QString file = dataFile(QStringLiteral("yo.db"), 3,
                                      {QStringLiteral("Ёлка у края"), QStringLiteral("елка")});
        Archive store(archive::parseLocation(where));
        store.importFile(file);
        for (const char* word : {"елка", "ёлка", "ЁЛКА", "Елк"}) {
            archive::SearchQuery query;
            query.comment = QString::fromUtf8(word);
            QCOMPARE(comments(store, query).size(), 2);
            QCOMPARE(store.count(query), 2);
        }
        const struct
        {
            qint64 n;
            const char* form;
        } forms[] = {{0, "many"},  {1, "one"},   {2, "few"},    {4, "few"},   {5, "many"},
                     {11, "many"}, {12, "many"}, {14, "many"},  {21, "one"},  {22, "few"},
                     {25, "many"}, {101, "one"}, {111, "many"}, {1002, "few"}};
        for (const auto& [n, form] : forms)
            QCOMPARE(
                pluralRu(n, QStringLiteral("one"), QStringLiteral("few"), QStringLiteral("many")),
                QLatin1String(form));
        try {
            Archive away(archive::parseLocation(QStringLiteral(
                "postgresql://nobody@127.0.0.1:9/none?sslmode=disable&connect_timeout=2")));
            QFAIL("a server nobody runs answered");
        } catch (const Error& e) {
#ifdef Q_OS_WIN
            // No server archive in the Windows program, and it says where there is one.
            const QString said = QStringLiteral("в программе для Linux");
#else
            const QString said = QStringLiteral("нет связи с сервером архива");
#endif
            QVERIFY2(e.text().contains(said), qPrintable(e.text()));
        }
    }

    // A file that is no data file (read on the import's own thread) is refused in the
    // program's words, and the archive is as it was.
    void damagedFileStoresNothing()
    {
        const QString where = freshArchive();
        const QString file = path(QStringLiteral("garbage.db"));
        QFile garbage(file);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, '\x7f'));
        garbage.close();
        Archive store(archive::parseLocation(where));
        try {
            store.importFile(file);
            QFAIL("a file of garbage was imported");
        } catch (const Error& e) {
            QVERIFY2(e.text().contains(QStringLiteral("garbage.db")), qPrintable(e.text()));
        }
        QCOMPARE(store.stats().observations, 0);
        QCOMPARE(store.stats().files, 0);
        QCOMPARE(store.importFile(dataFile(QStringLiteral("good.db"), 3)).added, 3);
    }

    // The lab's role of the shipped SQL file imports and searches, and may not delete.
    void labRole()
    {
        if (!onPostgres())
            QSKIP("a server's roles");
        const QString where = freshArchive();
        {
            Archive owner(archive::parseLocation(where));
        }
        QFile script(QStringLiteral(TESKAR7_SOURCE_DIR "/packaging/archive/lab-server.sql"));
        QVERIFY(script.open(QIODevice::ReadOnly));
        QString sql = QString::fromUtf8(script.readAll());
        sql.remove(QRegularExpression(QStringLiteral("--[^\n]*")));
        // The DO block holds semicolons of its own: it is one statement. The role is the
        // administrator's to make, before the file runs.
        QStringList statements{QStringLiteral("CREATE ROLE teskar7_lab LOGIN")};
        const qsizetype blockEnd =
            sql.indexOf(QStringLiteral("$$;"), sql.indexOf(QStringLiteral("$$")) + 2);
        statements << sql.left(blockEnd + 2);
        for (const QString& statement : sql.mid(blockEnd + 3).split(QLatin1Char(';')))
            if (!statement.trimmed().isEmpty())
                statements << statement;
        statements << QStringLiteral("ALTER ROLE teskar7_lab PASSWORD 'lab-test'");
        // As on servers before 15: anybody may create in "public".
        statements << QStringLiteral("GRANT CREATE ON SCHEMA public TO PUBLIC");
        runSql(statements);

        const QString lab = QStringLiteral("postgresql://teskar7_lab@%1:%2/%3?sslmode=disable")
                                .arg(qEnvironmentVariable("PGHOST"), qEnvironmentVariable("PGPORT"),
                                     qEnvironmentVariable("PGDATABASE"));
        // The password cannot ride in on an option's value: the address is refused before
        // any connection is tried.
        QVERIFY_THROWS_EXCEPTION(
            Error, Archive(archive::parseLocation(lab + QStringLiteral("%20password%3Dlab-test"))));
        const QByteArray saved = qgetenv("PGPASSWORD");
        qputenv("PGPASSWORD", "lab-test");
        {
            Archive store(archive::parseLocation(lab));
            QCOMPARE(store.importFile(dataFile(QStringLiteral("lab.db"), 3)).added, 3);
            const QString changed = path(QStringLiteral("lab.db"));
            edit(changed, 0, u"COMMENT", QStringLiteral("исправлено"));
            QCOMPARE(store.importFile(changed).changed, 1);
            archive::SearchQuery all;
            QCOMPARE(comments(store, all).size(), 3);
            store.recordChange(change(FileChange::Kind::Edit, changed,
                                      {{0, "1", {{"COMMENT", "", "исправлено"}}}}));
            QCOMPARE(store.history(changed).size(), size_t(1));
            // Curves and verdicts: the role adds them.
            Calibration curve;
            curve.name = QStringLiteral("стена");
            curve.pairs = {{20, 18}, {25, 24}, {31, 31}};
            QCOMPARE(store.storeCurve(curve), 1);
            Series series;
            series.records = {1, 2, 3};
            series.readings = {30, 31, 29};
            judge(series, OutlierRule());
            store.recordVerdict(verdictOf(changed, QStringLiteral("T_2"), series, OutlierRule(),
                                          nullptr, nullptr, 25.0, false, QDate::currentDate()));
            QCOMPARE(store.verdicts(changed).size(), size_t(1));
            // The lab's details and its protocols, numbered by the role.
            LabDetails lab;
            lab.name = QStringLiteral("ИЛ");
            QCOMPARE(store.storeLabDetails(lab), 1);
            QCOMPARE(store
                         .issueProtocol(lab, QDate(2026, 12, 14), QString(), "{}",
                                        [](const QString&) { return QByteArray("%PDF"); })
                         .number,
                     QStringLiteral("ИЛ-001/2026"));
        }
        {
            QSqlDatabase db =
                clusterConnection(QStringLiteral("lab"), QStringLiteral("teskar7_lab"));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QSqlQuery query(db);
            QVERIFY(!query.exec(QStringLiteral("DELETE FROM observation")));
            QVERIFY(!query.exec(QStringLiteral("DROP TABLE sighting")));
            QVERIFY(!query.exec(QStringLiteral("DELETE FROM file_change_row")));
            QVERIFY(!query.exec(QStringLiteral("UPDATE file_change SET what = 'x'")));
            QVERIFY(!query.exec(QStringLiteral("UPDATE curve SET body = '{}'")));
            QVERIFY(!query.exec(QStringLiteral("DELETE FROM verdict")));
            QVERIFY(!query.exec(QStringLiteral("UPDATE protocol SET pdf = ''")));
            QVERIFY(!query.exec(QStringLiteral("DELETE FROM lab_details")));
            // A curve claiming another user is kept as the server saw it.
            QVERIFY2(query.exec(QStringLiteral("INSERT INTO curve (name, version, at, user_name, "
                                               "host, body) VALUES ('стена', 2, '2000-01-01', "
                                               "'operator1', 'otherpc', '{}')")),
                     qPrintable(query.lastError().text()));
            QVERIFY(query.exec(QStringLiteral("SELECT user_name FROM curve WHERE version = 2")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("teskar7_lab"));
            // A change claiming another user, host and an earlier time is kept as the
            // server saw it: made by the role, now.
            QVERIFY2(query.exec(QStringLiteral(
                         "INSERT INTO file_change (change_key, at, user_name, host, path, kind, "
                         "what, reason) VALUES ('forged', '2000-01-01 00:00:00', 'operator1', "
                         "'otherpc', '/lab/x.db', 'edit', 'x', '')")),
                     qPrintable(query.lastError().text()));
            QVERIFY(query.exec(QStringLiteral("SELECT user_name, at > '2020-01-01', claimed_user "
                                              "FROM file_change WHERE change_key = 'forged'")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("teskar7_lab"));
            QVERIFY(query.value(1).toBool());
            QCOMPARE(query.value(2).toString(), QStringLiteral("operator1"));
            // Rows go only with a change made in the same transaction.
            QVERIFY(!query.exec(QStringLiteral(
                "INSERT INTO file_change_row SELECT id, 99, 0, '1', 'COMMENT', '', 'x' FROM "
                "file_change WHERE change_key <> 'forged'")));
            QVERIFY(!query.exec(QStringLiteral(
                "INSERT INTO file_change_row SELECT id, 99, 0, '1', 'COMMENT', '', 'x' FROM "
                "file_change WHERE change_key = 'forged'")));
            // An observation's values changed by hand leave a record nobody may change; its
            // identity does not change at all.
            QVERIFY2(query.exec(QStringLiteral("UPDATE observation SET f_comment = 'подделка' "
                                               "WHERE id = (SELECT min(id) FROM observation)")),
                     qPrintable(query.lastError().text()));
            QVERIFY(query.exec(QStringLiteral("SELECT user_name, after->>'f_comment' FROM "
                                              "observation_change ORDER BY id DESC LIMIT 1")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("teskar7_lab"));
            QCOMPARE(query.value(1).toString(), QStringLiteral("подделка"));
            QVERIFY(!query.exec(QStringLiteral("DELETE FROM observation_change")));
            QVERIFY(!query.exec(QStringLiteral("UPDATE observation_change SET user_name = 'x'")));
            QVERIFY(!query.exec(QStringLiteral("INSERT INTO observation_change (observation_id, "
                                               "at, user_name, before, after) VALUES (1, now(), "
                                               "'x', '{}', '{}')")));
            QVERIFY(!query.exec(QStringLiteral("UPDATE observation SET identity = 'x' WHERE id = "
                                               "(SELECT min(id) FROM observation)")));
            // Nothing made in the archive's schema; what is made in "public" is never looked
            // up by the program.
            QVERIFY(!query.exec(QStringLiteral("CREATE TABLE teskar7.planted (x int)")));
            QVERIFY2(query.exec(QStringLiteral("CREATE TABLE public.observation (id int)")),
                     qPrintable(query.lastError().text()));
        }
        {
            Archive store(archive::parseLocation(lab));
            archive::SearchQuery all;
            QCOMPARE(comments(store, all).size(), 3);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("lab"));
        qputenv("PGPASSWORD", saved);
        runSql({QStringLiteral("DROP OWNED BY teskar7_lab"),
                QStringLiteral("DROP ROLE teskar7_lab"),
                QStringLiteral("REVOKE CREATE ON SCHEMA public FROM PUBLIC")});
    }

    void locations()
    {
        const archive::Location server = archive::parseLocation(
            QStringLiteral("postgresql://lab@db.example:6543/teskar?sslmode=require"));
        QCOMPARE(server.engine, archive::Location::Engine::PostgreSQL);
        QCOMPARE(server.host, QStringLiteral("db.example"));
        QCOMPARE(server.port, 6543);
        QCOMPARE(server.database, QStringLiteral("teskar"));
        QCOMPARE(server.user, QStringLiteral("lab"));
        QCOMPARE(server.options, QStringLiteral("sslmode=require"));
        QCOMPARE(
            archive::parseLocation(
                QStringLiteral("postgresql://lab@db/t?sslmode=verify-full&connect_timeout=5&"
                               "sslrootcert=/etc/ssl/lab.crt"))
                .options,
            QStringLiteral("sslmode=verify-full;connect_timeout=5;sslrootcert=/etc/ssl/lab.crt"));
        // A password, another host or anything else smuggled into the connection through the
        // address is refused, and no message shows what was smuggled.
        for (const char* bad : {
                 "postgresql://lab:secret@db/teskar",
                 "postgresql://lab:secret@/teskar",
                 "postgresql://lab:secret@db",
                 "postgresql://db",
                 "postgresql://db/x?password=secret",
                 "postgresql://db/x?PASSWORD=secret",
                 "postgresql://lab@db/x?sslmode=disable%20password%3Dsecret",
                 "postgresql://lab@db/x?sslmode=disable%20host%3Dsecret.example",
                 "postgresql://lab@db/x?connect_timeout=5%20password=secret",
                 "postgresql://lab@db/x?application_name=a%27%20password%3D%27secret",
                 "postgresql://lab@db/x?sslcert=a%20password=secret",
                 "postgresql://lab@db/x?x%20password%3Dsecret=1",
                 "postgresql://lab@db/x#password=secret",
                 "postgresql://lab@db/x%20password%3Dsecret",
                 "postgresql://lab%20password%3Dsecret@db/x",
             }) {
            try {
                archive::parseLocation(QLatin1String(bad));
                QFAIL(bad);
            } catch (const Error& e) {
                QVERIFY2(!e.text().contains(QStringLiteral("secret")), qPrintable(e.text()));
            }
        }
        QCOMPARE(archive::parseLocation(path(QStringLiteral("a.sqlite"))).engine,
                 archive::Location::Engine::SQLite);
#ifdef Q_OS_UNIX
        // The user's own file and the folders made for it are the user's alone, whatever the
        // umask; a file another hand left open to all is made private.
        const mode_t saved = ::umask(0);
        const QString own = path(QStringLiteral("own/deeper/archive.sqlite"));
        {
            Archive store(archive::parseLocation(own));
        }
        const QString open = path(QStringLiteral("open.sqlite"));
        QVERIFY(test::writeBytes(open, {}));
        QVERIFY(QFile::setPermissions(open, QFileDevice::Permissions(0x6666)));
        const auto store = std::make_unique<Archive>(archive::parseLocation(open));
        ::umask(saved);
        const auto mode = [](const QString& at) {
            struct stat info
            {};
            return ::stat(QFile::encodeName(at).constData(), &info) == 0 ? info.st_mode & 07777
                                                                         : 01;
        };
        QCOMPARE(mode(path(QStringLiteral("own"))), mode_t(0700));
        QCOMPARE(mode(path(QStringLiteral("own/deeper"))), mode_t(0700));
        QCOMPARE(mode(own), mode_t(0600));
        QCOMPARE(mode(open), mode_t(0600));
        QCOMPARE(mode(open + QStringLiteral("-wal")), mode_t(0600));
#endif
    }
};

T7_TEST_GUILESS_MAIN(TestArchive)
#include "tst_archive.moc"
