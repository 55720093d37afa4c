#pragma once

// Everything kolvard-cli writes: status texts and progress on standard error, summaries,
// listings and JSON on standard output, so that a script can take stdout and a person can
// watch stderr.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kolvard::cli {

// A cell that a dry run would link.
struct PreviewCell {
  std::string cell;  // "A2"
  std::string text;
  std::string address;
  bool replaces = false;  // the cell has a link whose address would be replaced
};

// The outcome of one workbook, as the summary line and the JSON object report it.
struct FileReport {
  std::string file;
  std::optional<std::string> sheet;
  std::int32_t column = 0;  // 0 until the column is known
  std::string heading;      // the heading of that column, empty when it has none
  std::int64_t rowsRead = 0;
  std::int64_t linksAdded = 0;
  std::int64_t linksReplaced = 0;
  bool saved = false;
  bool dryRun = false;
  std::optional<std::string> output;
  std::optional<std::string> backup;  // the copy made before saving
  std::vector<PreviewCell> cells;     // a dry run's cells
  std::optional<std::string> error;
};

struct ListReport {
  std::string file;
  std::optional<std::string> sheet;  // the chosen worksheet
  std::vector<std::string> sheets;   // every worksheet, in tab order
  std::int32_t headingRow = 1;
  std::vector<std::string> headings;  // item p is the heading of column p + 1
  std::optional<std::string> error;
};

class Console {
 public:
  Console(std::ostream& out, std::ostream& err, bool terminal, bool quiet, bool json);

  // A line saying what is being done, on standard error.
  void Status(const std::string& text);
  // The text of the cell being linked. It only feeds the progress line: a line for each of
  // 65,000 rows would bury everything else.
  void Cell(const std::string& text);
  // Called once per row of a pass with the rows done so far.
  void Progress(std::int64_t rows);
  void PassStarted();
  void PassEnded();

  // A cell that a dry run would link: a preview line on standard output, even with
  // --quiet, as a dry run is asked for to see them; JSON carries them in the report.
  void WouldLink(const std::string& file, const PreviewCell& cell);
  void Report(const FileReport& report);
  void Report(const ListReport& report);
  // Errors are shown even with --quiet and --json.
  void Failure(const std::string& file, const std::string& message);
  void Failure(const std::string& message);

 private:
  void ClearProgressLine();
  void DrawProgressLine(std::int64_t rows);

  std::ostream& out_;
  std::ostream& err_;
  bool terminal_;
  bool quiet_;
  bool json_;
  bool firstListing_ = true;

  std::string cellText_;
  bool progressShown_ = false;
  std::chrono::steady_clock::time_point passStart_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::int64_t lastPlainLine_ = 0;
  std::chrono::steady_clock::time_point lastPlainTime_;
};

// "orders.xlsx: sheet 'Orders', column B 'Order no': 12 rows read, 10 links added, ..."
std::string SummaryLine(const FileReport& report);
// One JSON object on one line.
std::string JsonLine(const FileReport& report);
std::string JsonLine(const ListReport& report);

// Cuts UTF-8 text to at most `columns` characters, never inside a character.
std::string FitToColumns(const std::string& text, std::size_t columns);

}  // namespace kolvard::cli
