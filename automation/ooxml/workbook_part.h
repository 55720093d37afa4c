#pragma once

// The workbook part: where it is, its sheets in tab order, and the date system.

#include <string>
#include <vector>

#include "automation/ooxml/content_types.h"
#include "automation/ooxml/package.h"
#include "automation/ooxml/relationships.h"

namespace kolvard::ooxml {

enum class SheetKind { kWorksheet, kChartsheet, kDialogsheet, kMacrosheet, kOther };

struct SheetEntry {
  std::string name;
  std::string state;     // visible, hidden, veryHidden
  std::string partName;  // resolved, e.g. "xl/worksheets/sheet1.xml"
  SheetKind kind = SheetKind::kOther;
};

struct WorkbookPart {
  std::string partName;  // e.g. "xl/workbook.xml"
  std::string contentType;
  bool strict = false;  // ISO 29500 strict namespaces
  bool date1904 = false;
  std::vector<SheetEntry> sheets;  // every sheet, in tab order
  Relationships rels;              // the workbook part's relationships
  std::string stylesPart;          // "" when the workbook has none
  std::string sharedStringsPart;   // "" when the workbook has none
};

// Reads the package relationships and the workbook part. Throws FormatError naming the
// part at fault.
WorkbookPart ReadWorkbookPart(const Package& package, const ContentTypes& types);

}  // namespace kolvard::ooxml
