#pragma once

// A statement run on a SQLite archive straight through SQLite's own functions, on the
// connection Qt's driver holds: binding a batch's values by name through Qt SQL costs more
// than SQLite's storing them. Only where Qt's driver and this program use one SQLite library
// (a build that links the system's, as Qt's driver on Linux does); elsewhere `available()` is
// false and the import binds through Qt. Not for use outside archive/.

#include <QSqlError>
#include <QString>

#include <memory>

class QSqlDatabase;

namespace t7::archive {

class SqliteStatement
{
public:
    // Whether statements of this kind can be made on `db`.
    static bool available(const QSqlDatabase& db);

    // Prepares `sql`; `failed()` then says whether that went wrong, and `error()` why.
    SqliteStatement(const QSqlDatabase& db, const QString& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // The values of parameters 1, 2, … in the order they are given, as Qt's driver binds
    // them (texts as UTF-16).
    void text(const QString& value);
    void number(double value);
    void integer(qint64 value);
    void null();

    // Runs the statement as bound: true when it did; its rows are then read with `next()`,
    // after which it is ready to be bound again.
    bool run();
    bool next();
    qint64 integerAt(int column) const;
    QString textAt(int column) const;

    bool failed() const { return m_failed; }
    // Why the last step failed, as Qt's driver would say it (the native code SQLite's
    // extended result code).
    QSqlError error() const { return m_error; }

private:
    struct Handle;
    bool check(int code);
    void rebind();
    bool step();
    std::unique_ptr<Handle> m_handle;
    int m_next = 1;         // the parameter the next value goes to
    bool m_stepped = false; // run since it was last made ready
    bool m_row = false;     // a row is there to be read
    bool m_pending = false; // the row the run stepped to, not yet taken by next()
    bool m_failed = false;
    QSqlError m_error;
};

} // namespace t7::archive
