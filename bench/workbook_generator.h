#pragma once

// Large workbooks for the benchmarks, written straight as XML into the zip: the sheet and
// the shared strings are produced in chunks while libzip compresses them, so a workbook of
// a million rows never sits in memory as a whole.

#include <cstdint>
#include <string>

namespace kolvard::bench {

struct WorkbookShape {
  std::int64_t rows = 10'000;  // data rows below the heading row
  // Real look: a bold heading, a fill and border on the ID column, a date format. Without
  // it only the default cell format and the date format exist.
  bool styles = true;
  // Texts as shared strings, the way the spreadsheet application writes them; else as
  // inline strings.
  bool sharedStrings = true;
};

// The single worksheet "Data" has the headings ID, Name, Amount, Date, Status in row 1.
// ID holds a distinct text on every row ("KV-0000001"...), Name and Status a few repeated
// texts, Amount a number, Date a date.
inline constexpr const char* kSheetName = "Data";
inline constexpr const char* kIdHeading = "ID";

// The text of the ID cell on data row `index` (1-based, row index + 1 of the sheet).
std::string IdText(std::int64_t index);

// Writes the workbook, replacing `path`. Throws std::runtime_error naming the file.
void WriteWorkbook(const std::string& path, const WorkbookShape& shape);

}  // namespace kolvard::bench
