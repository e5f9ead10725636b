/*
 * Runs one prepared statement straight through SQLite's C functions on the sqlite3 handle Qt's
 * driver holds, when built with T7_SQLITE_DIRECT; otherwise every method is a stub, and the
 * statement is failed from the start. Values go to parameters 1, 2, … in call order, counted by
 * m_next. run() sets that count back to 1 and steps once, and next() hands back that first row
 * before stepping further. The first value bound after a run resets the statement, so one prepared
 * statement serves batch after batch. Every SQLite result passes through check(), which keeps
 * failed() set and the latest error.
 */
#include "archive/sqlite_statement.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

#ifdef T7_SQLITE_DIRECT
#include <sqlite3.h>
#endif

namespace t7::archive {

#ifdef T7_SQLITE_DIRECT

struct SqliteStatement::Handle
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
};

namespace {

sqlite3* connectionOf(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver's handle is a QVariant; only one whose type reads "sqlite3*" is used, and any
    // other driver, or none, gives null.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    // constData points at the stored pointer, hence the one dereference.
    return *static_cast<sqlite3* const*>(handle.constData());
}

} // namespace

bool SqliteStatement::available(const QSqlDatabase& db)
{
    return connectionOf(db) != nullptr;
}

SqliteStatement::SqliteStatement(const QSqlDatabase& db, const QString& sql)
    : m_handle(std::make_unique<Handle>())
{
    m_handle->db = connectionOf(db);
    if (m_handle->db == nullptr) {
        m_failed = true;
        m_error = QSqlError(QStringLiteral("SQLite недоступен напрямую"), QString(),
                            QSqlError::ConnectionError);
        return;
    }
    // The length is in bytes of UTF-16: a 40-character statement is 80 bytes.
    check(sqlite3_prepare16_v2(m_handle->db, sql.utf16(), int(sql.size() * sizeof(QChar)),
                               &m_handle->statement, nullptr));
}

SqliteStatement::~SqliteStatement()
{
    // A statement that was never prepared is null here, which sqlite3_finalize accepts.
    sqlite3_finalize(m_handle->statement);
}

bool SqliteStatement::check(int code)
{
    // SQLITE_ROW and SQLITE_DONE are what a step gives when it succeeds.
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return true;
    m_failed = true;
    m_error = QSqlError(QStringLiteral("Unable to execute statement"),
                        QString::fromUtf8(sqlite3_errmsg(m_handle->db)), QSqlError::StatementError,
                        QString::number(sqlite3_extended_errcode(m_handle->db)));
    return false;
}

void SqliteStatement::rebind()
{
    // A statement run before is made ready again when its first value comes.
    if (m_next == 1 && m_stepped) {
        sqlite3_reset(m_handle->statement);
        m_stepped = false;
        m_row = false;
    }
}

void SqliteStatement::text(const QString& value)
{
    rebind();
    // SQLITE_TRANSIENT makes SQLite copy the text, since `value` need not outlive the call.
    check(sqlite3_bind_text16(m_handle->statement, m_next++, value.utf16(),
                              int(value.size() * sizeof(QChar)), SQLITE_TRANSIENT));
}

void SqliteStatement::number(double value)
{
    rebind();
    check(sqlite3_bind_double(m_handle->statement, m_next++, value));
}

void SqliteStatement::integer(qint64 value)
{
    rebind();
    check(sqlite3_bind_int64(m_handle->statement, m_next++, value));
}

void SqliteStatement::null()
{
    rebind();
    check(sqlite3_bind_null(m_handle->statement, m_next++));
}

bool SqliteStatement::step()
{
    m_stepped = true;
    const int code = sqlite3_step(m_handle->statement);
    m_row = code == SQLITE_ROW;
    // A row counts as success without check(); SQLITE_DONE clears m_row and passes check().
    return m_row || check(code);
}

bool SqliteStatement::run()
{
    // With no values bound since the last run, m_next is still 1, so rebind() resets the statement
    // here.
    rebind();
    m_next = 1;
    if (m_failed)
        return false;
    // The first next() takes this row without stepping past it.
    m_pending = true;
    return step();
}

bool SqliteStatement::next()
{
    if (!m_row)
        return false;
    if (m_pending) {
        m_pending = false;
        return true;
    }
    // A failed step ends the rows as well.
    return step() && m_row;
}

qint64 SqliteStatement::integerAt(int column) const
{
    return sqlite3_column_int64(m_handle->statement, column);
}

QString SqliteStatement::textAt(int column) const
{
    const void* text = sqlite3_column_text16(m_handle->statement, column);
    // The byte count, taken after the UTF-16 text, is halved into characters.
    return QString(static_cast<const QChar*>(text),
                   sqlite3_column_bytes16(m_handle->statement, column) / int(sizeof(QChar)));
}

#else

struct SqliteStatement::Handle
{};

bool SqliteStatement::available(const QSqlDatabase&)
{
    return false;
}

SqliteStatement::SqliteStatement(const QSqlDatabase&, const QString&)
    : m_failed(true),
      m_error(QStringLiteral("SQLite недоступен напрямую"), QString(), QSqlError::ConnectionError)
{}

SqliteStatement::~SqliteStatement() = default;
bool SqliteStatement::check(int)
{
    return false;
}
void SqliteStatement::rebind() {}
void SqliteStatement::text(const QString&) {}
void SqliteStatement::number(double) {}
void SqliteStatement::integer(qint64) {}
void SqliteStatement::null() {}
bool SqliteStatement::step()
{
    return false;
}
bool SqliteStatement::run()
{
    return false;
}
bool SqliteStatement::next()
{
    return false;
}
qint64 SqliteStatement::integerAt(int) const
{
    return 0;
}
QString SqliteStatement::textAt(int) const
{
    return QString();
}

#endif

} // namespace t7::archive
