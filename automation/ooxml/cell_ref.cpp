/*
 * Converts between A1-style text and 1-based cell positions or rectangles, and cuts one rectangle
 * out of another. A range is parsed as two cells whose corners are then put in order, so a parsed
 * rectangle has its top left cell in first. Malformed text gives nullopt rather than an exception.
 */
#include "automation/ooxml/cell_ref.h"

#include <algorithm>

namespace kolvard::ooxml {

std::optional<CellPos> ParseCellRef(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '$') ++i;
  std::size_t letterStart = i;
  while (i < text.size() && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) ++i;
  const auto col = automation::ColumnFromLetters(text.substr(letterStart, i - letterStart));
  if (!col) return std::nullopt;
  if (i < text.size() && text[i] == '$') ++i;
  if (i >= text.size()) return std::nullopt;
  std::int64_t row = 0;
  std::size_t digitStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    row = row * 10 + (text[i] - '0');
    // Checked after each digit, so a long run of digits stops here and cannot overflow row.
    if (row > kMaxRows) return std::nullopt;
    ++i;
  }
  // Trailing text and row 0 are refused: "B2x" and "B0" fail, while "B02" is row 2.
  if (i != text.size() || i == digitStart || row < 1) return std::nullopt;
  return CellPos{static_cast<std::int32_t>(row), *col};
}

std::optional<CellRect> ParseRangeRef(std::string_view text) {
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    auto cell = ParseCellRef(text);
    if (!cell) return std::nullopt;
    return CellRect{*cell, *cell};
  }
  auto a = ParseCellRef(text.substr(0, colon));
  auto b = ParseCellRef(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return CellRect{{std::min(a->row, b->row), std::min(a->col, b->col)},
                  {std::max(a->row, b->row), std::max(a->col, b->col)}};
}

std::string FormatCellRef(CellPos pos) { return ColumnLetters(pos.col) + std::to_string(pos.row); }

std::string FormatRangeRef(const CellRect& rect) {
  if (rect.IsSingleCell()) return FormatCellRef(rect.first);
  return FormatCellRef(rect.first) + ":" + FormatCellRef(rect.last);
}

std::vector<CellRect> SubtractRect(const CellRect& a, const CellRect& b) {
  if (!a.Intersects(b)) return {a};
  std::vector<CellRect> out;
  // The rows both rectangles share. With a = A1:C3 and b = B2, top and bottom are both 2 and the
  // pieces are A1:C1, A3:C3, A2 and C2. The side pieces keep to these rows so that no cell lands
  // in two pieces.
  std::int32_t top = std::max(a.first.row, b.first.row);
  std::int32_t bottom = std::min(a.last.row, b.last.row);
  if (a.first.row < top) out.push_back({a.first, {top - 1, a.last.col}});
  if (bottom < a.last.row) out.push_back({{bottom + 1, a.first.col}, a.last});
  if (a.first.col < b.first.col) out.push_back({{top, a.first.col}, {bottom, b.first.col - 1}});
  if (b.last.col < a.last.col) out.push_back({{top, b.last.col + 1}, {bottom, a.last.col}});
  return out;
}

}  // namespace kolvard::ooxml
