#include "cli/run.h"

#include <signal.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include <QLocale>
#include <QString>

#include "automation/excel_objects.h"
#include "cli/console.h"
#include "ui/host.h"
#include "ui/hyperlinker.h"
#include "ui/link_template.h"
#include "ui/memory_controls.h"

namespace kolvard::cli {

namespace {

volatile std::sig_atomic_t interruptRequested = 0;

void OnInterrupt(int) { interruptRequested = 1; }

const char* const kInterruptedMessage = "stopped by Ctrl+C; nothing was saved";

// Thrown from the message pump, so the pass stops between two rows and never saves.
class EInterrupted : public std::runtime_error {
 public:
  EInterrupted() : std::runtime_error(kInterruptedMessage) {}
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

  void SetStatus(const std::string& text, Colour) override {
    console_.Status(text);
    if (onCell_ && text.rfind(kHyperlinkingPrefix, 0) == 0) {
      onCell_(rows_, text.substr(std::char_traits<char>::length(kHyperlinkingPrefix)));
    }
  }

  // The pass calls this once before each row: the one place where it can be stopped.
  void ProcessMessages() override {
    if (InterruptRequested()) throw EInterrupted();
    ++rows_;
    console_.Progress(rows_);
  }

  void BringToFront() override {}

  // `onCell` gets the number of the row within the pass (1 for the row below the heading)
  // and the cell's trimmed text, for every cell the pass links.
  void StartPass(std::function<void(std::int64_t, const std::string&)> onCell) {
    rows_ = 0;
    onCell_ = std::move(onCell);
  }
  std::int64_t Rows() const { return rows_; }

  MemoryTextBox efilename, erub, ehref;
  MemoryComboBox cbflik, cbrub;

 private:
  Console& console_;
  std::int64_t rows_ = 0;
  std::function<void(std::int64_t, const std::string&)> onCell_;
};

std::string UpperCase(const std::string& text) {
  return QLocale::system().toUpper(QString::fromStdString(text)).toStdString();
}

std::string QuotedList(const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "'" : ", '") + item + "'";
  return list;
}

// The reason a path cannot be a workbook, or nothing when it names a file.
std::optional<std::string> NotAWorkbookFile(const std::string& path) {
  if (WorkbookFileExists(path)) return std::nullopt;
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status)) return "is a folder, not a workbook";
  if (std::filesystem::exists(status)) return "is not a regular file";
  return "no such file";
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

class Runner {
 public:
  Runner(const CliOptions& options, Console& console) : options_(options), console_(console), host_(console) {}

  bool Link(const std::string& file) {
    FileReport report;
    report.file = file;
    report.dryRun = options_.dryRun;
    report.output = options_.output;
    try {
      Connect(file);
      report.sheet = host_.cbflik.Text();
      const std::int32_t columnOverride = ChooseColumn(report);
      state_.EmptyLimit = options_.emptyLimit;
      if (InterruptRequested()) throw EInterrupted();

      PassOptions pass;
      pass.dryRun = options_.dryRun;
      pass.save = !options_.output;
      pass.column = columnOverride;
      const PassSummary summary = Pass(file, report, pass);
      report.rowsRead = summary.rowsRead;
      report.linksAdded = summary.linksAdded;
      report.linksReplaced = summary.linksReplaced;
      report.saved = summary.saved;
      if (options_.output) {
        state_.ExcelWorkbook.DefaultInterface().SaveCopyAs(*options_.output, state_.Lcid);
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
      Connect(file);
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

  // Closes the workbook whatever happened, then reports the file.
  template <typename Report>
  bool Finish(const std::string& file, const Report& report) {
    Close();
    if (report.error) console_.Failure(file, *report.error);
    console_.Report(report);
    return !report.error;
  }

  void NotProcessed(const std::string& file) {
    const std::string message = "not processed: stopped by Ctrl+C";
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
  // The window's "Connect..." with the boxes filled from the command line.
  void Connect(const std::string& file) {
    if (auto reason = NotAWorkbookFile(file)) throw ECliError(*reason);
    host_.efilename.SetText(file);
    host_.cbflik.SetText(options_.sheet.value_or(""));
    host_.erub.SetText(options_.row);
    host_.ehref.SetText(options_.link);
    host_.cbrub.SetText("");
    {
      Finally closing([this] { host_.SetStatus(kConnectedPrefix + host_.cbflik.Text(), clLime); });
      ConnectWorkbook(state_, host_);
    }
    // The window falls back to the first worksheet; a script asking for a sheet that is
    // not there has a mistake that must not go unnoticed.
    if (options_.sheet && UpperCase(host_.cbflik.Text()) != UpperCase(*options_.sheet)) {
      throw ECliError("no worksheet named '" + *options_.sheet + "'; worksheets: " +
                      QuotedList(host_.cbflik.Items()));
    }
  }

  // Sets CBrub's text and fills in the report's column; gives the column for the pass to
  // walk in place of the heading lookup, or 0 to leave the lookup to the pass.
  std::int32_t ChooseColumn(FileReport& report) {
    const MemoryComboBox& headings = host_.cbrub;
    std::int32_t columnOverride = 0;
    const int found = headings.FindStringExact(options_.column);
    if (found >= 0) {
      report.column = found + 1;
    } else if (auto letters = ColumnFromLetters(options_.column)) {
      report.column = columnOverride = *letters;
    } else {
      const std::string where =
          "in heading row " + std::to_string(HeadingRow(options_.row)) + " of sheet '" + host_.cbflik.Text() + "'";
      if (headings.Count() == 0) throw ECliError("no column '" + options_.column + "': no headings " + where);
      throw ECliError("no column '" + options_.column + "' " + where + "; headings: " +
                      QuotedList(headings.Items()));
    }
    report.heading = headings.Item(report.column - 1);
    host_.cbrub.SetText(options_.column);
    return columnOverride;
  }

  // The window's "5. Go...".
  PassSummary Pass(const std::string& file, const FileReport& report, const PassOptions& pass) {
    std::function<void(std::int64_t, const std::string&)> onCell;
    if (options_.dryRun) {
      const std::int64_t headingRow = HeadingRow(options_.row);
      const std::string letters = ColumnLetters(report.column);
      onCell = [this, file, headingRow, letters](std::int64_t row, const std::string& text) {
        console_.WouldLink(file, letters + std::to_string(headingRow + row),
                           FormatLinkTemplate(host_.ehref.Text(), text));
      };
    }
    host_.StartPass(std::move(onCell));
    console_.PassStarted();
    Finally closing([this] {
      console_.PassEnded();
      host_.SetStatus(kHyperlinkedPrefix + host_.cbrub.Text(), clLime);
    });
    return HyperlinkColumn(state_, host_, pass);
  }

  // Drops the workbook from the server, so that many files in one call do not pile up in
  // memory and a file named twice is read afresh.
  void Close() {
    if (state_.ExcelWorkbook.Connected()) {
      try {
        state_.ExcelWorkbook.DefaultInterface().Close(state_.Lcid);
      } catch (...) {
        // Nothing was saved by closing, and the file's own outcome is already known.
      }
    }
    state_.ExcelWorksheet.Disconnect();
    state_.ExcelWorkbook.Disconnect();
  }

  const CliOptions& options_;
  Console& console_;
  CliHost host_;
  HyperlinkerState state_;
};

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a status line being written when Ctrl+C comes must still be written whole.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
}

bool InterruptRequested() { return interruptRequested != 0; }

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
    const bool done = options.mode == CliOptions::Mode::List ? runner.List(file) : runner.Link(file);
    allDone = allDone && done;
  }
  return allDone ? kExitDone : kExitFileFailed;
}

}  // namespace kolvard::cli
