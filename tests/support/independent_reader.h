#pragma once

// What a reader that is not ours sees in a workbook the tool wrote: openpyxl for .xlsx and
// its kin, xlrd for .xls, the .ods XML itself (tests/tools/read_workbook.py).

#include <string>

#include <QJsonObject>

namespace kolvard::test {

struct SeenSheet {
  QJsonObject values;  // "B2" -> value
  QJsonObject links;   // "B2" -> address (target, '#', location)
};

// One sheet of the workbook; the test fails (and the sheet is empty) when the reader does.
SeenSheet ReadIndependently(const std::string& path, const std::string& sheet);

// Whether the reader can run here.
bool IndependentReaderAvailable();

}  // namespace kolvard::test
