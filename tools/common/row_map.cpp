// row_map.cpp: see row_map.h.
#include "row_map.h"

#include <climits>
#include <cmath>

RowMap row_map_identity()
{
    return RowMap();
}

bool row_map_apply(const RowMap& m, int row, int* out)
{
    if (row < m.from) {
        *out = row;
        return true;
    }
    if (m.num <= 0 || m.den <= 0) return false;
    // Long double keeps every int row times a ratio of longs exact enough to
    // round the same way on every machine for any realistic tempo.
    long double scaled = (long double)(row - (long long)m.from) * m.num / m.den;
    long double moved = (long double)m.from + std::round(scaled) + m.shift;
    if (!(moved >= INT_MIN && moved <= INT_MAX)) return false;
    *out = (int)moved;
    return true;
}

bool row_map_rows(const RowMap& m, std::vector<int>* rows, std::string* err)
{
    std::vector<int> moved(rows->size());
    for (size_t i = 0; i < rows->size(); i++) {
        if (!row_map_apply(m, (*rows)[i], &moved[i])) {
            *err = "row " + std::to_string((*rows)[i]) + " moves outside the row range";
            return false;
        }
        if (i > 0 && moved[i] <= moved[i - 1]) {
            *err = "row " + std::to_string((*rows)[i]) + " would move to row " + std::to_string(moved[i]) +
                   ", not after row " + std::to_string(moved[i - 1]) + " (from row " +
                   std::to_string((*rows)[i - 1]) + ")";
            return false;
        }
    }
    *rows = moved;
    return true;
}
