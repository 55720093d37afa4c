#pragma once

// The two operations behind the window's buttons, written once for every host:
// connecting to a workbook, and hyperlinking a column.

#include <cstdint>
#include <optional>
#include <string>

#include "automation/excel_objects.h"
#include "core/host.h"

namespace kolvard {

inline constexpr std::int32_t LOCALE_USER_DEFAULT = 1024;
inline constexpr std::int32_t kDefaultEmptyLimit = 128;
inline constexpr int kMaxHeadingColumns = 501;

// What the two operations share, owned by their host for its whole life. The members are
// destroyed in reverse order: the worksheet first, the application last.
struct HyperlinkerState {
  automation::TExcelApplication ExcelApplication;
  automation::TExcelWorkbook ExcelWorkbook;
  automation::TExcelWorksheet ExcelWorksheet;
  std::int32_t Lcid = 0;
  std::int32_t SheetIndex = 0;
  std::int32_t EmptyLimit = kDefaultEmptyLimit;
};

// True when `path` names an existing file (a folder does not count).
bool WorkbookFileExists(const std::string& path);
// Why `path` names no workbook file, in the words the built-in engine uses when it cannot
// open one ("Cannot open workbook 'orders.xlsx': the file does not exist"); nothing when it
// names an existing file.
std::optional<std::string> NoWorkbookFileProblem(const std::string& path);

// Attaches to or starts the spreadsheet server, opens the workbook named in Efilename,
// lists its worksheets in CBflik and chooses one, binds the worksheet object to it and
// lists the texts of the heading row in CBrub. Errors pass to the caller. `readOnly`: the
// caller will not save (a listing, a dry run), so the workbook is not held for editing.
void ConnectWorkbook(HyperlinkerState& state, HyperlinkerHost& host, bool readOnly = false);

struct PassOptions {
  bool dryRun = false;  // report only: save nothing, and leave every cell as it was once closed
  bool save = true;     // Workbook.Save at the end of a pass that ran to its end
  // Above 0: the column to walk, in place of the one CBrub's text names. Lets kolvard-cli
  // walk a column given by its letter even when its heading is a duplicate or missing.
  std::int32_t column = 0;
};

struct PassSummary {
  std::int32_t column = 0;
  std::int64_t rowsRead = 0;
  std::int64_t linksAdded = 0;
  std::int64_t linksReplaced = 0;
  bool saved = false;
};

// Gives every non-empty cell below the heading row of the chosen column a hyperlink built
// from the template in Ehref (or replaces the address of its first hyperlink), stops after
// EmptyLimit consecutive empty cells and saves the workbook. Each cell it links is told to
// host.LinkingCell before the link is made. Errors pass to the caller; the workbook is then
// not saved.
PassSummary HyperlinkColumn(HyperlinkerState& state, HyperlinkerHost& host, const PassOptions& options = {});

// The heading row as typed in Erub: an integer, 1 when the text is not one.
std::int32_t HeadingRow(const std::string& erubText);

// Removes every character with a code from 0 to 32 from both ends.
std::string TrimControl(const std::string& text);

// Whether a typed sheet name names this worksheet: letters of either case alike, by the
// user's locale, as the spreadsheet compares them.
bool SameSheetName(const std::string& a, const std::string& b);

// The status texts.
inline constexpr const char* kLoadingStatus = "Loading Excel...";
inline constexpr const char* kConnectedPrefix = "Connected to: ";
inline constexpr const char* kHyperlinkColumnPrefix = "Hyperlink column: ";
inline constexpr const char* kHyperlinkingPrefix = "Hyperlinking: ";
inline constexpr const char* kHyperlinkedPrefix = "Hyperlinked column: ";

}  // namespace kolvard
