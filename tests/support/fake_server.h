#pragma once

// An in-memory spreadsheet server for tests of the code that drives the object model:
// workbooks of sheets of cells, hyperlinks per cell, and a log of the calls that change
// or save something.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/object_model.h"
#include "automation/server.h"

namespace kolvard::test {

struct FakeSheet {
  std::string name;
  bool chart = false;
  std::map<std::pair<int, int>, automation::Variant> cells;       // (row, column) -> value
  std::map<std::pair<int, int>, std::vector<std::string>> links;  // addresses, first first
  bool protectedSheet = false;
};

struct FakeWorkbookData {
  std::string path;
  std::vector<FakeSheet> sheets;
  int saves = 0;
  bool failSave = false;
};

class FakeServer {
 public:
  // Registers this server as the one TExcelApplication::Connect reaches.
  void Register();
  FakeWorkbookData& AddWorkbook(const std::string& path, std::vector<FakeSheet> sheets);
  FakeWorkbookData* Find(const std::string& path);
  std::vector<std::string> log;  // "visible", "open <path>", "activate workbook", "activate sheet <name>", "save"
  int connects = 0;
  std::map<std::string, std::shared_ptr<FakeWorkbookData>> workbooks;
  std::shared_ptr<automation::xl::Application> app;
};

}  // namespace kolvard::test
