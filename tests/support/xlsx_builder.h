#pragma once

// Small workbooks written from a table of cells, for tests that need a real package.

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kolvard::test {

// A cell in a tiny mini-language:
//   ""          empty (no <c> element at all)
//   "n:42.5"    number            "b:1"   boolean          "e:#N/A"  error value
//   "d:45000"   number with a date format (numFmtId 14)
//   "s:text"    shared string     "f:1+1|2"  formula with a cached number
//   anything else: an inline string, taken as it stands
struct SheetSpec {
  std::string name;
  std::vector<std::vector<std::string>> rows = {};  // row 1 first, column A first
  // Existing external hyperlinks: {"B2", "https://example.org/x"}; a ref may be a range.
  std::vector<std::pair<std::string, std::string>> links = {};
  bool chartSheet = false;  // a chart sheet instead of a worksheet (rows ignored)
};

void WriteXlsx(const std::filesystem::path& path, const std::vector<SheetSpec>& sheets);

// The workbook the whole-job tests link: sheet "Orders" (after "Intro"), column B "Code"
// holding a plain text, a blank-only cell, a padded text, a no-break space, a number, a
// date (45292), a cell with a link (B8), a gap of two empty cells, and after a gap of
// three more one last text (B15), which a limit of 3 leaves unlinked.
std::vector<SheetSpec> OrdersWorkbook();

// A zip package of the given entries, in this order.
void WriteZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// Every entry of a zip package: name -> uncompressed bytes. Throws when an entry does not
// read back whole or fails its CRC check.
std::map<std::string, std::string> ReadZipEntries(const std::filesystem::path& path);
// `path` as libzip takes a name: UTF-8 on Windows, bytes as they are on Linux.
std::string ZipName(const std::filesystem::path& path);

// The bytes of a whole file.
std::string ReadFileBytes(const std::filesystem::path& path);

// "A1"-style reference for a 1-based row and column.
std::string CellRef(int row, int column);

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace kolvard::test
