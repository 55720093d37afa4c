/*
 * Reports what a run does on two streams: results go to `out_`, status texts, progress and
 * failures to `err_`. A pass calls PassStarted, then Cell and Progress for its rows, then
 * PassEnded; Cell only stores text that the next progress output picks up. On a terminal the
 * progress is one line redrawn in place, and `progressShown_` remembers that it stands there, so
 * that methods about to write other text can erase it first. Reports are turned into text by free
 * functions that hold no state: SummaryLine for people, JsonLine for scripts.
 */
#include "cli/console.h"

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "cli/options.h"
#include "cli/system.h"

namespace kolvard::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Redrawing a terminal line for every row would cost more than the row itself.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Without a terminal, a line now and then shows a long pass is alive without flooding a log:
// every so many rows, and at least this often, as the office suite links ten thousand rows
// in a minute or more.
constexpr std::int64_t kPlainProgressRows = 10000;
constexpr auto kPlainProgressInterval = std::chrono::seconds(10);

using Json = nlohmann::json;

// File names are bytes; what is written is text, with the bytes that are not UTF-8
// escaped, never replaced by U+FFFD (which could name another file).
std::string Shown(const std::string& text) { return EscapeInvalidUtf8(text); }

// An absent text becomes JSON null, while a present but empty one stays "", so a reader can tell
// the two apart.
Json OptionalText(const std::optional<std::string>& text) { return text ? Json(Shown(*text)) : Json(); }

// Keys in order of their names; texts from a workbook or a template that are not UTF-8
// have U+FFFD for what is not.
std::string Compact(const Json& object) { return object.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Counts the bytes that begin a character and cuts just before the one that would be too many.
// With "aéb" and 2 columns, 'a' and 'é' raise the count to 2, the second byte of 'é' is passed
// over, and 'b' finds the count at 2, so the first three bytes are returned.
std::string FitToColumns(const std::string& text, std::size_t columns) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In UTF-8 the bytes after a character's first one have the form 10xxxxxx.
    const bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (startsCharacter && characters++ == columns) return text.substr(0, i);
  }
  return text;
}

// Expects a known column, unlike JsonLine, which checks for 0: Report comes here only for a
// workbook without an error.
std::string SummaryLine(const FileReport& report) {
  std::string line = EscapeInvalidUtf8(report.file) + ":";
  if (report.sheet) line += " sheet '" + *report.sheet + "',";
  line += " column " + ColumnLetters(report.column);
  if (!report.heading.empty()) line += " '" + report.heading + "'";
  line += ": " + Plural(report.rowsRead, "row read", "rows read") + ", ";
  if (report.dryRun) {
    line += Plural(report.linksAdded, "link to add", "links to add") + ", " +
            Plural(report.linksReplaced, "link to replace", "links to replace") + ", not saved (dry run)";
  } else {
    line += Plural(report.linksAdded, "link added", "links added") + ", " +
            Plural(report.linksReplaced, "link replaced", "links replaced") + ", ";
    // Tested before `output`, so a file that was not written is never announced as "saved to".
    if (!report.saved) {
      line += "not saved";
    } else if (report.output) {
      line += "saved to " + EscapeInvalidUtf8(*report.output);
    } else {
      line += "saved";
    }
    if (report.backup) line += " (backup " + EscapeInvalidUtf8(*report.backup) + ")";
  }
  return line;
}

std::string JsonLine(const FileReport& report) {
  // Until the column is known its letters, number and heading are all null; a known column without
  // a heading has "" instead.
  const bool columnKnown = report.column > 0;
  Json object{
      {"file", Shown(report.file)},
      {"sheet", OptionalText(report.sheet)},
      {"column", columnKnown ? Json(ColumnLetters(report.column)) : Json()},
      {"columnNumber", columnKnown ? Json(report.column) : Json()},
      {"heading", columnKnown ? Json(report.heading) : Json()},
      {"rowsRead", report.rowsRead},
      {"linksAdded", report.linksAdded},
      {"linksReplaced", report.linksReplaced},
      {"saved", report.saved},
      {"output", OptionalText(report.output)},
      {"backup", OptionalText(report.backup)},
      {"dryRun", report.dryRun},
      {"error", OptionalText(report.error)},
  };
  // Outside a dry run the key "cells" is left out altogether, whereas a dry run that found nothing
  // has an empty array.
  if (report.dryRun) {
    Json cells = Json::array();
    for (const PreviewCell& cell : report.cells) {
      cells.push_back(Json{
          {"cell", cell.cell},
          {"text", cell.text},
          {"address", cell.address},
          {"replaces", cell.replaces},
      });
    }
    object["cells"] = std::move(cells);
  }
  return Compact(object);
}

std::string JsonLine(const ListReport& report) {
  Json headings = Json::array();
  for (std::size_t i = 0; i < report.headings.size(); ++i) {
    headings.push_back(Json{
        {"column", ColumnLetters(static_cast<std::int32_t>(i) + 1)},
        {"text", report.headings[i]},
    });
  }
  const Json object{
      {"file", Shown(report.file)}, {"sheet", OptionalText(report.sheet)},
      {"sheets", report.sheets},    {"headingRow", report.headingRow},
      {"headings", headings},       {"error", OptionalText(report.error)},
  };
  return Compact(object);
}

Console::Console(std::ostream& out, std::ostream& err, bool terminal, bool quiet, bool json)
    : out_(out), err_(err), terminal_(terminal), quiet_(quiet), json_(json) {}

void Console::Cell(const std::string& text) { cellText_ = text; }

void Console::Status(const std::string& text) {
  if (quiet_) return;
  ClearProgressLine();
  err_ << EscapeInvalidUtf8(text) << '\n' << std::flush;
}

void Console::PassStarted() {
  // A text left from the workbook before would otherwise show up in the first progress line of
  // this pass.
  cellText_.clear();
  passStart_ = Clock::now();
  // The clock's zero point lies far enough back that the first row is normally drawn at once; the
  // plain lines instead count their ten seconds from the start of the pass.
  lastDraw_ = {};
  lastPlainLine_ = 0;
  lastPlainTime_ = passStart_;
}

void Console::Progress(std::int64_t rows) {
  if (quiet_) return;
  if (terminal_) {
    const auto now = Clock::now();
    if (now - lastDraw_ < kProgressInterval) return;
    lastDraw_ = now;
    DrawProgressLine(rows);
  } else if (const auto now = Clock::now();
             rows - lastPlainLine_ >= kPlainProgressRows || now - lastPlainTime_ >= kPlainProgressInterval) {
    // Both limits start again whichever one was reached: a line written at row 4,000 because of
    // the time puts the next one due by rows at 14,000.
    lastPlainLine_ = rows;
    lastPlainTime_ = now;
    err_ << rows << " rows read" << (cellText_.empty() ? "" : ", last cell: ") << cellText_ << '\n' << std::flush;
  }
}

void Console::PassEnded() { ClearProgressLine(); }

void Console::DrawProgressLine(std::int64_t rows) {
  const double seconds = std::chrono::duration<double>(Clock::now() - passStart_).count();
  std::string counts = std::to_string(rows) + " rows";
  // In the first moments the elapsed time may be zero or so small that the rate would be
  // meaningless, so it is left out.
  if (seconds >= 0.05) counts += ", " + std::to_string(static_cast<std::int64_t>(rows / seconds)) + " rows/s";
  const std::size_t width = TerminalColumns() - 1;  // the last column would wrap on some terminals
  std::string line(1, '[');
  line += counts;
  line += ']';
  // The test also keeps the unsigned subtraction below from wrapping. With a width of 79 and
  // counts of 23 bytes, 55 characters are left for the cell's text after the blank.
  if (!cellText_.empty() && line.size() + 1 < width) {
    const std::size_t room = width - line.size() - 1;
    line += ' ';
    line += FitToColumns(cellText_, room);
  }
  // The escape sequence erases from the cursor to the end of the line, which removes the tail of a
  // longer line drawn before.
  err_ << '\r' << FitToColumns(line, width) << "\x1b[K" << std::flush;
  progressShown_ = true;
}

void Console::ClearProgressLine() {
  // The flag is set only by drawing, which needs a terminal, so no escape sequence ends up in a
  // redirected log.
  if (!progressShown_) return;
  err_ << "\r\x1b[K" << std::flush;
  progressShown_ = false;
}

void Console::WouldLink(const std::string& file, const PreviewCell& cell) {
  if (json_) return;
  // Both streams may lead to the same terminal, where the preview would be written onto the
  // progress line.
  ClearProgressLine();
  out_ << EscapeInvalidUtf8(file) << ": " << cell.cell << " -> " << cell.address << '\n';
}

void Console::Report(const FileReport& report) {
  // Tested before `quiet_`, so JSON is printed with --quiet too, and for a failed workbook as
  // well.
  if (json_) {
    out_ << JsonLine(report) << '\n' << std::flush;
    return;
  }
  if (!quiet_ && !report.error) out_ << SummaryLine(report) << '\n' << std::flush;
}

void Console::Report(const ListReport& report) {
  if (json_) {
    out_ << JsonLine(report) << '\n' << std::flush;
    return;
  }
  if (report.error) return;
  if (!firstListing_) out_ << '\n';
  firstListing_ = false;
  out_ << EscapeInvalidUtf8(report.file) << ":\nWorksheets:\n";
  // Without a chosen sheet the comparison is false for each name, so none is marked.
  for (const std::string& sheet : report.sheets) out_ << (report.sheet == sheet ? "* " : "  ") << sheet << '\n';
  out_ << "Headings (row " << report.headingRow;
  if (report.sheet) out_ << " of " << *report.sheet;
  out_ << "):";
  if (report.headings.empty()) out_ << " none";
  out_ << '\n';
  for (std::size_t i = 0; i < report.headings.size(); ++i) {
    out_ << "  " << ColumnLetters(static_cast<std::int32_t>(i) + 1) << '\t' << report.headings[i] << '\n';
  }
  out_ << std::flush;
}

void Console::Failure(const std::string& file, const std::string& message) { Failure(file + ": " + message); }

void Console::Failure(const std::string& message) {
  ClearProgressLine();
  // Results still in the buffer come out first, which keeps them ahead of the message when both
  // streams go to one place.
  out_ << std::flush;
  err_ << kProgramName << ": " << EscapeInvalidUtf8(message) << '\n' << std::flush;
}

}  // namespace kolvard::cli
