// Searching the observations: the conditions, the comment's index, pages in any order, and
// the observations as the command line and the archive window write them.

#include "archive/store.h"
#include "data/dbf/csv_rows.h"

namespace t7::archive {

Condition parseCondition(const QString& text)
{
    static const char* const operators[] = {">=", "<=", "<>", "!=", "=", "<", ">"};
    for (const char* op : operators) {
        const qsizetype at = text.indexOf(QLatin1String(op));
        if (at <= 0)
            continue;
        Condition condition;
        condition.field = text.left(at).trimmed().toUpper();
        condition.op = QLatin1String(op) == QLatin1String("!=") ? QStringLiteral("<>")
                                                                : QString::fromLatin1(op);
        if (!archivedFields().contains(condition.field))
            throw Error(QStringLiteral("Поля %1 в архиве нет; есть %2")
                            .arg(condition.field, archivedFields().join(QStringLiteral(", "))));
        const std::optional<double> value =
            numberOf(text.mid(at + qsizetype(qstrlen(op))).trimmed());
        if (!value)
            throw Error(QStringLiteral("В условии \"%1\" справа не число").arg(text));
        condition.value = *value;
        return condition;
    }
    throw Error(QStringLiteral("Условие \"%1\" не понято: нужно ПОЛЕ>=ЧИСЛО").arg(text));
}

namespace {

// A text as LIKE finds it anywhere, its own wildcards taken as they are.
QString anywhere(QString text)
{
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1String("%"), QLatin1String("\\%"));
    text.replace(QLatin1String("_"), QLatin1String("\\_"));
    return QLatin1Char('%') + text + QLatin1Char('%');
}

// The comment's three-letter runs, as the full-text table is asked for them: the text as one
// quoted phrase. None for a text shorter than three letters, which no index finds.
std::optional<QString> commentPhrase(const QString& key)
{
    if (key.toUcs4().size() < 3)
        return std::nullopt;
    return QLatin1Char('"') + QString(key).replace(QLatin1String("\""), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// Which observations `o` have a comment that holds `key`, with the values to bind. Through
// SQLite's full-text table, the different comments that hold it are found by their words,
// then the observations of each. Otherwise the comments are read, or on PostgreSQL found by
// the trigram index where the planner finds that worth it.
QString commentCondition(const QString& key, CommentIndex lookup, QVariantList& values)
{
    const auto phrase = commentPhrase(key);
    if (lookup == CommentIndex::FullText && phrase) {
        values << *phrase << anywhere(key);
        return QStringLiteral("o.comment_key <> '' AND o.comment_key IN (SELECT t.key FROM "
                              "comment_text t WHERE t.id IN (SELECT rowid FROM comment_word WHERE "
                              "comment_word MATCH ?) AND t.key LIKE ? ESCAPE '\\')");
    }
    values << anywhere(key);
    return QStringLiteral("o.comment_key LIKE ? ESCAPE '\\'");
}

// The conditions of a search on the observations `o`, with their values in order. Field
// names and operators come from fixed lists; every value is bound. The comment is found as
// `lookup` says.
QString whereOf(const SearchQuery& query, QVariantList& values, CommentIndex lookup)
{
    const QStringList& fields = archivedFields();
    QStringList where;
    if (query.from) {
        where << QStringLiteral("o.taken >= ?");
        values << stamp(*query.from);
    }
    if (query.to) {
        where << QStringLiteral("o.taken <= ?");
        values << stamp(*query.to);
    }
    if (!query.comment.isEmpty())
        where << commentCondition(commentKeyOf(query.comment), lookup, values);
    for (const Condition& condition : query.where) {
        // The field and the operator come from fixed lists; the value is bound.
        if (!fields.contains(condition.field))
            throw Error(QStringLiteral("Поля %1 в архиве нет").arg(condition.field));
        static const QStringList operators = {QStringLiteral("="), QStringLiteral("<>"),
                                              QStringLiteral("<"), QStringLiteral("<="),
                                              QStringLiteral(">"), QStringLiteral(">=")};
        if (!operators.contains(condition.op))
            throw Error(QStringLiteral("Сравнение %1 не известно").arg(condition.op));
        where << QStringLiteral("o.%1 %2 ?").arg(valueColumn(condition.field), condition.op);
        values << condition.value;
    }
    if (!query.file.isEmpty()) {
        where << QStringLiteral("EXISTS (SELECT 1 FROM sighting s JOIN data_file d ON d.id = "
                                "s.data_file_id WHERE s.observation_id = o.id AND d.path LIKE ? "
                                "ESCAPE '\\')");
        values << anywhere(query.file);
    }
    return where.isEmpty() ? QString()
                           : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
}

} // namespace

CommentIndex Archive::commentLookup(const SearchQuery& query) const
{
    if (m_commentIndex != CommentIndex::FullText || query.comment.isEmpty() || query.limit < 0)
        return m_commentIndex;
    // A page of a word that is in many comments is found soonest in the order of the rows,
    // reading the comments as it goes; the index would hand over every one of them first.
    // PostgreSQL's planner weighs that itself; SQLite's cannot see into the full-text table.
    const QString key = commentKeyOf(query.comment);
    if (!commentPhrase(key))
        return CommentIndex::None;
    QVariantList values;
    const QString condition = commentCondition(key, m_commentIndex, values);
    QSqlQuery often = m_db->prepare(
        QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM observation o WHERE %1 LIMIT %2) c")
            .arg(condition)
            .arg(kCommonComment));
    for (const QVariant& value : values)
        often.addBindValue(value);
    m_db->run(often);
    return often.next() && often.value(0).toLongLong() < kCommonComment ? m_commentIndex
                                                                        : CommentIndex::None;
}

void Archive::search(const SearchQuery& query, const std::function<void(const Observation&)>& each)
{
    const Connection& db = *m_db;
    const QStringList& fields = archivedFields();
    QStringList texts;
    for (const QString& field : fields)
        texts << QStringLiteral("o.") + column(field);
    QVariantList values;
    const QString where = whereOf(query, values, commentLookup(query));
    const QString direction = query.descending ? QStringLiteral(" DESC") : QString();
    QString order;
    if (fields.contains(query.orderBy) && query.orderBy != QLatin1String("DATE") &&
        query.orderBy != QLatin1String("TIME"))
        order = QStringLiteral(" ORDER BY (o.%1 IS NULL), o.%1%3, o.%2%3, o.id%3")
                    .arg(valueColumn(query.orderBy), column(query.orderBy), direction);
    else
        order = QStringLiteral(" ORDER BY o.taken%1, o.id%1").arg(direction);
    QString page = where + order;
    if (query.limit >= 0)
        page += QStringLiteral(" LIMIT %1").arg(query.limit);
    else if (query.offset > 0)
        page += db.postgres() ? QStringLiteral(" LIMIT ALL") : QStringLiteral(" LIMIT -1");
    if (query.offset > 0)
        page += QStringLiteral(" OFFSET %1").arg(query.offset);
    // Where each was last seen, worked out only for the rows handed over: a page far down
    // is first found by number alone.
    QString sql =
        QStringLiteral("SELECT o.id, o.taken, %1, (SELECT d.path FROM sighting s JOIN data_file "
                       "d ON d.id = s.data_file_id WHERE s.observation_id = o.id ORDER BY "
                       "s.seen_at DESC, d.id DESC LIMIT 1), (SELECT s.record FROM sighting s WHERE "
                       "s.observation_id = o.id ORDER BY s.seen_at DESC, s.data_file_id DESC LIMIT "
                       "1), o.identity FROM ")
            .arg(texts.join(QStringLiteral(", ")));
    if (query.offset > 0)
        sql += QStringLiteral("(SELECT o.id FROM observation o%1) p JOIN observation o ON o.id = "
                              "p.id%2")
                   .arg(page, order);
    else
        sql += QStringLiteral("observation o") + page;
    QSqlQuery select = db.prepare(sql);
    for (const QVariant& value : values)
        select.addBindValue(value);
    db.run(select);
    const int count = int(fields.size());
    while (select.next()) {
        Observation observation;
        observation.id = select.value(0).toLongLong();
        observation.taken = fromStamp(select.value(1));
        for (int i = 0; i < count; ++i)
            observation.texts << select.value(2 + i).toString();
        observation.file = select.value(2 + count).toString();
        observation.record = select.value(3 + count).toInt();
        observation.identity = select.value(4 + count).toString();
        each(observation);
    }
    if (select.lastError().isValid())
        db.fail(select.lastError());
}

qint64 Archive::count(const SearchQuery& query)
{
    const Connection& db = *m_db;
    QVariantList values;
    QSqlQuery select = db.prepare(QStringLiteral("SELECT count(*) FROM observation o") +
                                  whereOf(query, values, m_commentIndex));
    for (const QVariant& value : values)
        select.addBindValue(value);
    db.run(select);
    return select.next() ? select.value(0).toLongLong() : 0;
}

QDateTime dayBound(const QString& text, bool endOfDay)
{
    QDate day = QDate::fromString(text.trimmed(), QStringLiteral("dd.MM.yyyy"));
    if (!day.isValid())
        day = QDate::fromString(text.trimmed(), QStringLiteral("yyyy-MM-dd"));
    if (!day.isValid())
        throw Error(
            QStringLiteral("Дата \"%1\" не понята: нужно ДД.ММ.ГГГГ или ГГГГ-ММ-ДД").arg(text));
    return QDateTime(day, endOfDay ? QTime(23, 59, 59) : QTime(0, 0));
}

QStringList cells(const Observation& observation)
{
    QStringList all{QString::number(observation.id), stamp(observation.taken)};
    all << observation.texts << observation.file << QString::number(observation.record);
    return all;
}

QString csvHeader()
{
    return QStringLiteral("ID,TAKEN,") + archivedFields().join(QLatin1Char(',')) +
           QStringLiteral(",FILE,RECORD");
}

QString csvLine(const Observation& observation, bool raw)
{
    QStringList quoted;
    for (QString cell : cells(observation)) {
        if (!raw) {
            const QByteArray bytes = cell.left(64).toUtf8();
            if (dbf::csvFormula(bytes.constData(), bytes.constData() + bytes.size()))
                cell.prepend(QLatin1Char('\''));
        }
        if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
            cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
            cell.replace(QLatin1String("\""), QLatin1String("\"\""));
            cell = QLatin1Char('"') + cell + QLatin1Char('"');
        }
        quoted << cell;
    }
    return quoted.join(QLatin1Char(','));
}
} // namespace t7::archive
