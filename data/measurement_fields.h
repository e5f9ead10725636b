#pragma once

// The fields of the measurement table, as constants.

namespace t7 {

struct MeasurementField
{
    const char* name;
    char type; // 'C' text, 'N' number
    int width;
};

// The 17 fields, in file order.
inline constexpr MeasurementField kMeasurementFields[] = {
    {"N", 'N', 4},   {"MODE", 'C', 11}, {"EN_CH", 'N', 4}, {"DATE", 'C', 10},    {"TIME", 'C', 8},
    {"T_1", 'C', 6}, {"T_2", 'C', 6},   {"T_3", 'C', 10},  {"COMMENT", 'C', 50}, {"P_1", 'C', 6},
    {"P_2", 'C', 6}, {"F", 'C', 6},     {"SER", 'N', 4},   {"ST", 'C', 50},      {"D", 'C', 5},
    {"A", 'C', 4},   {"P", 'C', 5},
};

// The widest a field of this type may be in a file that opens as a measurement table: a
// number holds four digits.
constexpr int maxOpenWidth(char type)
{
    return type == 'N' ? 4 : 255;
}

} // namespace t7
