/*
 * Builds the measurement table's fixed descriptions and wraps three table operations on top of
 * them. Each description (the field layout, what a file needs to open, the key fields, the grid
 * columns) is a function-local static filled by a lambda on the first call, so every later call
 * returns the same object. createMeasurementFile, renumberShown and sortAsTitleClick work on a
 * dbf::Table through its own calls: create, order/edit/post inside a batch, and add/select the one
 * sort tag.
 */
#include "data/measurement.h"

#include "data/measurement_fields.h"

#include <QScopeGuard>

namespace t7 {

// The fields this program writes, taken from kMeasurementFields with their own types and widths
// and in the same order.
const std::vector<dbf::FieldSpec>& measurementFields()
{
    static const std::vector<dbf::FieldSpec> fields = [] {
        std::vector<dbf::FieldSpec> list;
        for (const MeasurementField& field : kMeasurementFields)
            list.push_back({QString::fromLatin1(field.name), field.type, field.width});
        return list;
    }();
    return fields;
}

const QStringList& recordKeyFields()
{
    static const QStringList fields = {QStringLiteral("DATE"), QStringLiteral("TIME"),
                                       QStringLiteral("T_1"), QStringLiteral("T_2")};
    return fields;
}

// The same names and types, but each carries maxOpenWidth's limit (4 for a number, 255 for text)
// rather than the width this program writes.
const std::vector<dbf::FieldRequirement>& measurementRequirements()
{
    static const std::vector<dbf::FieldRequirement> requirements = [] {
        std::vector<dbf::FieldRequirement> list;
        for (const MeasurementField& field : kMeasurementFields)
            list.push_back({QString::fromLatin1(field.name), field.type, maxOpenWidth(field.type)});
        return list;
    }();
    return requirements;
}

const std::vector<GridColumnSpec>& measurementGridColumns()
{
    static const std::vector<GridColumnSpec> columns = [] {
        struct Def
        {
            const char* field;
            const char16_t* caption;
            int width;
            int layoutIndex;
            bool readOnly;
            bool visible;
        };
        // Grid columns in display order. EN_CH, SER and P get no column, and MODE, D and A are
        // hidden. Only N, DATE, TIME and the two T_ fields are read-only here.
        static const Def defs[] = {
            {"N", u"N", 23, 0, true, true},
            {"DATE", u"Дата", 45, 0, true, true},
            {"TIME", u"Время", 53, 1, true, true},
            {"MODE", u"Режим", 86, 2, true, false},
            {"ST", u"Ускорение копра А1, м/с.кв.", 95, 0, false, true},
            {"T_1", u"Ускорение индентора А2, м/с.кв.", 51, 0, true, true},
            {"T_2", u"Длительность удара dt, мкс.", 50, 0, true, true},
            {"P_1", u"Сила Fo, Н.", 56, 0, false, true},
            {"P_2", u"Масса наконечника mн, г.", 48, 0, false, true},
            {"T_3", u"Масса индентора m1, г.", 73, 0, false, true},
            {"F", u"Масса идентора m2, г", 63, 0, false, true},
            {"D", u"Интервал регистрации измерений P,H.", 56, 0, false, false},
            {"A", u"Модуль упругости Eк, МПа", 42, 0, false, false},
            {"COMMENT", u"Примечание", 122, 0, false, true},
        };
        std::vector<GridColumnSpec> list;
        for (const Def& def : defs) {
            GridColumnSpec column;
            column.field = QLatin1String(def.field);
            column.caption = QString::fromUtf16(def.caption);
            column.width = def.width;
            column.layoutIndex = def.layoutIndex;
            column.readOnly = def.readOnly;
            column.visible = def.visible;
            // Only COMMENT is left-aligned, only T_3 gets a display format, and only D shows the
            // sort mark before any sort.
            column.leftAligned = column.field == QLatin1String("COMMENT");
            if (column.field == QLatin1String("T_3"))
                column.displayFormat = QStringLiteral("#.####");
            column.sortMarked = column.field == QLatin1String("D");
            list.push_back(column);
        }
        return list;
    }();
    return columns;
}

void createMeasurementFile(const QString& path, QDate today, dbf::Storage& storage)
{
    dbf::Table::create(path, measurementFields(), dbf::kLanguageIdWindows1251, today, storage);
}

void renumberShown(dbf::Table& table)
{
    // The order is copied before any edit, so the numbering follows the rows as they stood at the
    // call even if changing N would move them. For example, shown records 7, 2, 5 get N = 1, 2, 3.
    const std::vector<quint32> shown = table.order();
    table.beginBatch();
    // Ends the batch on every exit, including when editRecord or post throws part way.
    const auto end = qScopeGuard([&table] { table.endBatch(); });
    for (size_t i = 0; i < shown.size(); ++i) {
        table.editRecord(shown[i]);
        table.setInteger(u"N", int(i + 1));
        table.post();
    }
}

void sortAsTitleClick(dbf::Table& table, const QString& field, bool descending)
{
    table.addTag(sortTagName(), field, descending); // sorted and written once, here
    // Selecting must come after addTag, which builds the tag the selection shows.
    table.selectTag(sortTagName());
}

} // namespace t7
