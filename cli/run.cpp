#include "cli/run.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "automation/excel_objects.h"
#include "automation/value_text.h"
#include "base/file_facts.h"
#include "cli/console.h"
#include "cli/system.h"
#include "core/host.h"
#include "core/hyperlinker.h"
#include "core/link_template.h"
#include "core/memory_controls.h"

namespace kolvard::cli {

namespace {

// Thrown from the message pump, so the pass stops between two rows and never saves.
class EInterrupted : public std::runtime_error {
 public:
  EInterrupted() : std::runtime_error(std::string("stopped by ") + StopSignalName() + "; nothing was saved") {}
};

// A workbook that opened but cannot be worked on as the command line asks.
class ECliError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs `closing` however the scope is left, as the window's handlers write their closing
// status after an error too.
class Finally {
 public:
  explicit Finally(std::function<void()> closing) : closing_(std::move(closing)) {}
  ~Finally() { closing_(); }
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

 private:
  std::function<void()> closing_;
};

class CliHost : public HyperlinkerHost {
 public:
  explicit CliHost(Console& console) : console_(console) {}

  TextBox& Efilename() override { return efilename; }
  TextBox& Erub() override { return erub; }
  TextBox& Ehref() override { return ehref; }
  ComboBox& CBflik() override { return cbflik; }
  ComboBox& CBrub() override { return cbrub; }

  // The window's status texts speak of the spreadsheet application; kolvard-cli says what
  // it does in its own words (Runner).
  void SetStatus(const std::string&, Colour) override {}

  // The cell being linked feeds the progress line; a dry run previews it.
  void LinkingCell(const CellLink& link) override {
    console_.Cell(link.text);
    if (previewCell) previewCell(link);
  }

  // The pass calls this once before each row: the one place where it can be stopped.
  void ProcessMessages() override {
    if (InterruptRequested()) throw EInterrupted();
    ++rows_;
    console_.Progress(rows_);
  }

  void BringToFront() override {}

  void StartPass() { rows_ = 0; }

  MemoryTextBox efilename, erub, ehref;
  MemoryComboBox cbflik, cbrub;
  // Set for the pass of a dry run.
  std::function<void(const CellLink&)> previewCell;

 private:
  Console& console_;
  std::int64_t rows_ = 0;
};

std::string QuotedList(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "'" : ", '") + item + "'";
  return list;
}

// The reason a path cannot be a workbook, or nothing when it names a file.
std::optional<std::string> NotAWorkbookFile(const std::string& path) {
  switch (KindOfPath(path)) {
    case PathKind::kRegular: return std::nullopt;
    case PathKind::kFolder: return "is a folder, not a workbook";
    case PathKind::kMissing: return "no such file";
    default: return "is not a regular file";
  }
}

std::string ErrorMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string CellTextAt(HyperlinkerState& state, std::int32_t row, std::int32_t column) {
  return TrimControl(automation::VariantToText(state.ExcelWorksheet.Cells()->Item(row, column)->Value()));
}

class Runner {
 public:
  Runner(const CliOptions& options, Console& console) : options_(options), console_(console), host_(console) {}

  bool Link(const std::string& file) {
    FileReport report;
    report.file = file;
    report.dryRun = options_.dryRun;
    report.output = options_.output;
    try {
      std::optional<std::string> backup;
      if (options_.backupSuffix) {
        backup = file + *options_.backupSuffix;
        if (NameTaken(*backup)) {
          throw ECliError("backup '" + *backup + "' already exists; nothing was changed");
        }
      }
      Connect(file, options_.dryRun);
      report.sheet = host_.cbflik.Text();
      state_.EmptyLimit = options_.emptyLimit;
      const std::int32_t columnOverride = ChooseColumn(report);
      if (InterruptRequested()) throw EInterrupted();
      console_.Status((options_.dryRun ? "dry run on column " : "linking column ") + ColumnLetters(report.column) +
                      (report.heading.empty() ? std::string() : " '" + report.heading + "'") + " of sheet '" +
                      *report.sheet + "'");

      PassOptions pass;
      pass.dryRun = options_.dryRun;
      pass.save = false;
      pass.column = columnOverride;
      const PassSummary summary = Pass(file, report, pass);
      report.rowsRead = summary.rowsRead;
      report.linksAdded = summary.linksAdded;
      report.linksReplaced = summary.linksReplaced;
      if (options_.dryRun) {
        // Nothing to save.
      } else if (options_.output) {
        state_.ExcelWorkbook.DefaultInterface().SaveCopyAs(*options_.output, state_.Lcid);
        report.saved = true;
      } else {
        if (backup) {
          CopyToBackup(file, *backup);
          report.backup = backup;
        }
        state_.ExcelWorkbook.Save(state_.Lcid);
        report.saved = true;
      }
    } catch (...) {
      report.error = ErrorMessage(std::current_exception());
    }
    return Finish(file, report);
  }

  bool List(const std::string& file) {
    ListReport report;
    report.file = file;
    report.headingRow = HeadingRow(options_.row);
    try {
      Connect(file, true);
      report.sheet = host_.cbflik.Text();
      auto sheets = state_.ExcelWorkbook.Worksheets();
      const std::int32_t count = sheets->Count();
      for (std::int32_t i = 1; i <= count; ++i) {
        report.sheets.push_back(automation::AsWorksheet(sheets->Item(i))->Name());
      }
      report.headings = host_.cbrub.Items();
    } catch (...) {
      report.error = ErrorMessage(std::current_exception());
    }
    return Finish(file, report);
  }

  // The call's last file: its workbook's memory may be left to the end of the process.
  void LastFile() { lastFile_ = true; }

  // Closes the workbook whatever happened, then reports the file.
  template <typename Report>
  bool Finish(const std::string& file, const Report& report) {
    Close(lastFile_);
    if (report.error) console_.Failure(file, *report.error);
    console_.Report(report);
    return !report.error;
  }

  void NotProcessed(const std::string& file) {
    const std::string message = std::string("not processed: stopped by ") + StopSignalName();
    console_.Failure(file, message);
    if (options_.mode == CliOptions::Mode::List) {
      ListReport report;
      report.file = file;
      report.error = message;
      console_.Report(report);
    } else {
      FileReport report;
      report.file = file;
      report.dryRun = options_.dryRun;
      report.output = options_.output;
      report.error = message;
      console_.Report(report);
    }
  }

 private:
  // The window's "Connect..." with the boxes filled from the command line. `readOnly`: a
  // listing or a dry run, which take no lock on the workbook.
  void Connect(const std::string& file, bool readOnly) {
    if (auto reason = NotAWorkbookFile(file)) throw ECliError(*reason);
    console_.Status("opening " + file);
    host_.efilename.SetText(file);
    host_.cbflik.SetText(options_.sheet.value_or(""));
    host_.erub.SetText(options_.row);
    host_.ehref.SetText(options_.link);
    host_.cbrub.SetText("");
    ConnectWorkbook(state_, host_, readOnly);
    // The window falls back to the first worksheet; a script asking for a sheet that is
    // not there has a mistake that must not go unnoticed.
    if (options_.sheet && !SameSheetName(host_.cbflik.Text(), *options_.sheet)) {
      throw ECliError("no worksheet named '" + *options_.sheet + "'; worksheets: " + QuotedList(host_.cbflik.Items()));
    }
  }

  // Whether a column named by its letters is one the sheet uses: within the headings, or
  // with a heading of its own past a gap, or with data in the rows the walk reads before
  // its empty limit would end it. A mistyped heading ("Cod") read as letters names a far
  // column that is none of these, and linking it would silently do nothing useful.
  bool ColumnInUse(std::int32_t column) {
    if (column <= host_.cbrub.Count()) return true;
    const std::int32_t headingRow = HeadingRow(options_.row);
    const std::int64_t lastRow = std::min<std::int64_t>(std::int64_t{headingRow} + std::max(options_.emptyLimit, 1),
                                                        automation::kMaxRows);
    for (std::int64_t row = headingRow; row <= lastRow; ++row) {
      try {
        if (!CellTextAt(state_, static_cast<std::int32_t>(row), column).empty()) return true;
      } catch (const std::exception&) {
        return true;  // a value without a text form (an error value) is data too
      }
    }
    return false;
  }

  // Sets CBrub's text and fills in the report's column; gives the column for the pass to
  // walk in place of the heading lookup, or 0 to leave the lookup to the pass.
  std::int32_t ChooseColumn(FileReport& report) {
    const MemoryComboBox& headings = host_.cbrub;
    std::int32_t columnOverride = 0;
    const int found = headings.FindStringExact(options_.column);
    const auto letters = found >= 0 ? std::nullopt : ColumnFromLetters(options_.column);
    if (found >= 0) {
      report.column = found + 1;
    } else if (letters && ColumnInUse(*letters)) {
      report.column = columnOverride = *letters;
    } else {
      const std::string where = "in heading row " + std::to_string(HeadingRow(options_.row)) + " of sheet '" +
                                host_.cbflik.Text() + "'";
      if (headings.Count() == 0) throw ECliError("no column '" + options_.column + "': no headings " + where);
      throw ECliError("no column '" + options_.column + "' " + where + "; headings: " + QuotedList(headings.Items()));
    }
    report.heading = headings.Item(report.column - 1);
    host_.cbrub.SetText(options_.column);
    return columnOverride;
  }

  // The window's "5. Go...", without its save, which is done by the caller.
  PassSummary Pass(const std::string& file, FileReport& report, const PassOptions& pass) {
    if (options_.dryRun) {
      host_.previewCell = [this, file, &report](const CellLink& link) {
        const std::string cell = ColumnLetters(link.column) + std::to_string(link.row);
        PreviewCell preview{cell, link.text, link.address, link.replaces};
        console_.WouldLink(file, preview);
        if (options_.json) report.cells.push_back(std::move(preview));
      };
    }
    host_.StartPass();
    console_.PassStarted();
    Finally closing([this] {
      host_.previewCell = nullptr;
      console_.PassEnded();
    });
    return HyperlinkColumn(state_, host_, pass);
  }

  // Drops the workbook from the server, so that many files in one call do not pile up in
  // memory and a file named twice is read afresh. `lastFile`: a workbook whose server
  // keeps it in this process (its edits go with it on closing: the built-in engine, as the
  // server that opened it says, not as the name suggests) is closed all the same, its lock
  // file gone, but kept until the process ends, which takes its memory back at once rather
  // than freeing a pass's tens of thousands of links and cell edits one by one.
  void Close(bool lastFile = false) {
    if (state_.ExcelWorkbook.Connected()) {
      bool keepMemory = false;
      try {
        keepMemory = lastFile && state_.ExcelWorkbook.DefaultInterface().DropsUnsavedEdits();
        state_.ExcelWorkbook.DefaultInterface().Close(state_.Lcid);
      } catch (...) {
        // Nothing was saved by closing, and the file's own outcome is already known.
      }
      if (keepMemory) {
        // Reachable from here to the end, so no leak checker counts it as lost.
        static auto* const kept = new std::vector<std::pair<automation::TExcelWorkbook, automation::TExcelWorksheet>>;
        kept->emplace_back(state_.ExcelWorkbook, state_.ExcelWorksheet);
      }
    }
    state_.ExcelWorksheet.Disconnect();
    state_.ExcelWorkbook.Disconnect();
  }

  const CliOptions& options_;
  Console& console_;
  CliHost host_;
  HyperlinkerState state_;
  bool lastFile_ = false;
};

}  // namespace

int Run(const CliOptions& options, std::ostream& out, std::ostream& err, bool stderrIsTerminal) {
  Console console(out, err, stderrIsTerminal, options.quiet, options.json);
  Runner runner(options, console);
  bool allDone = true;
  for (const std::string& file : options.files) {
    if (InterruptRequested()) {
      runner.NotProcessed(file);
      allDone = false;
      continue;
    }
    if (&file == &options.files.back()) runner.LastFile();
    const bool done = options.mode == CliOptions::Mode::List ? runner.List(file) : runner.Link(file);
    allDone = allDone && done;
  }
  return allDone ? kExitDone : kExitFileFailed;
}

}  // namespace kolvard::cli
