#pragma once

// What a worksheet's protection leaves open to change: the <sheetProtection> element, and
// the default cell formats of rows and columns that decide whether a cell without an
// element of its own is locked.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvard::ooxml {

struct SheetProtection {
  // sheet="1" turns protection on; an element without it protects nothing.
  bool on = false;
  // The other attributes name what stays locked while protection is on; the format's
  // defaults lock both of these.
  bool insertHyperlinksLocked = true;
  bool formatCellsLocked = true;

  bool ForbidsHyperlinks() const { return on && insertHyperlinksLocked; }
  bool ForbidsFormatting() const { return on && formatCellsLocked; }
};

// Reads a <sheetProtection> element given as an XML fragment; `partName` for messages.
SheetProtection ReadSheetProtection(std::string_view fragment, const std::string& partName);

// The `style` of <col> elements: the cell format of the cells of a column that have no
// element of their own (and whose row gives none).
class ColumnStyles {
 public:
  // Reads a <cols> element given as an XML fragment; `partName` for messages.
  void Load(std::string_view fragment, const std::string& partName);
  // The column's format, 0 when no <col> gives one.
  std::uint32_t XfOf(std::int32_t column) const;

 private:
  struct Span {
    std::int32_t min;
    std::int32_t max;
    std::uint32_t xf;
  };
  std::vector<Span> spans_;
};

// An xsd:boolean attribute value; nullopt when it is none.
std::optional<bool> ParseXmlBoolean(std::string_view text);

}  // namespace kolvard::ooxml
