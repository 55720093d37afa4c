#pragma once

// How cells look, read straight from a package's worksheet and styles XML (independently
// of the engine): the cell's format, and through it its font and its parent cell style.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/corpus/package_diff.h"

namespace kolvard::test {

struct CellLook {
  std::string xf = "0";  // the cell's s attribute
  std::string numFmtId = "0";
  std::string fillId = "0";
  std::string borderId = "0";
  std::string alignment;  // the attributes of <alignment>, sorted: "horizontal=left vertical=top"
  bool underlined = false;
  std::string colour;                       // the attributes of the font's <color>: "theme=10"
  std::optional<std::string> builtinStyle;  // builtinId of the parent cell style
};

using CellPosition = std::pair<std::int32_t, std::int32_t>;  // row, column; 1-based

// The look of each cell asked for; a cell without a <c> element, or a package without
// styles, has the default look. Rows and cells without an r attribute follow the one
// before them.
std::map<CellPosition, CellLook> CellLooks(const std::vector<ZipEntry>& entries, const std::string& sheetPart,
                                           const std::optional<std::string>& stylesPart,
                                           const std::set<CellPosition>& cells);

}  // namespace kolvard::test
