#pragma once

// A1 references and rectangles of cells.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/cell_address.h"

namespace kolvard::ooxml {

using automation::ColumnLetters;
using automation::kMaxColumns;
using automation::kMaxRows;

struct CellPos {
  std::int32_t row = 0;
  std::int32_t col = 0;
  bool operator==(const CellPos&) const = default;
};

// An inclusive rectangle of cells.
struct CellRect {
  CellPos first;
  CellPos last;
  bool operator==(const CellRect&) const = default;
  bool Contains(CellPos p) const {
    return p.row >= first.row && p.row <= last.row && p.col >= first.col && p.col <= last.col;
  }
  bool Intersects(const CellRect& o) const {
    return first.row <= o.last.row && o.first.row <= last.row && first.col <= o.last.col && o.first.col <= last.col;
  }
  bool IsSingleCell() const { return first == last; }
};

// "B12" (also "$B$12") -> {12, 2}; nullopt when it is not a cell inside the sheet.
std::optional<CellPos> ParseCellRef(std::string_view text);
// "A1:B2" or "A1"; nullopt when malformed. The corners are put in order.
std::optional<CellRect> ParseRangeRef(std::string_view text);
std::string FormatCellRef(CellPos pos);
std::string FormatRangeRef(const CellRect& rect);

// `a` without the cells of `b`, as at most four rectangles (rows above, rows below, then
// the parts left and right of `b` within its rows).
std::vector<CellRect> SubtractRect(const CellRect& a, const CellRect& b);

}  // namespace kolvard::ooxml
