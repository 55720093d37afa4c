#include "core/form_operations.h"

#include <filesystem>
#include <system_error>

#include "base/file_paths.h"

namespace kolvard {

namespace {

// A Go that is refused before the pass starts.
class EConnectFirst : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

bool SameFileName(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  auto resolved = [](const std::string& name) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(PathOf(name), ec);
    if (ec) path = std::filesystem::absolute(PathOf(name), ec).lexically_normal();
    return path;
  };
  return resolved(a) == resolved(b);
}

// The window's host for the pass, with the stop that Escape asks for checked after every
// round of the message pump.
class FormOperations::PassHost : public HyperlinkerHost {
 public:
  explicit PassHost(FormOperations& operations) : ops_(operations), host_(operations.host_) {}
  TextBox& Efilename() override { return host_.Efilename(); }
  TextBox& Erub() override { return host_.Erub(); }
  TextBox& Ehref() override { return host_.Ehref(); }
  ComboBox& CBflik() override { return host_.CBflik(); }
  ComboBox& CBrub() override { return host_.CBrub(); }
  void SetStatus(const std::string& text, Colour colour) override { host_.SetStatus(text, colour); }
  void ProcessMessages() override {
    host_.ProcessMessages();
    if (ops_.stopRequested_) throw EPassStopped();
  }
  void BringToFront() override { host_.BringToFront(); }
  void LinkingCell(const CellLink& link) override { host_.LinkingCell(link); }

 private:
  FormOperations& ops_;
  FormHost& host_;
};

template <typename Body, typename Close>
std::optional<FormOperations::Result> FormOperations::Run(Body body, Close close) {
  if (busy_) return std::nullopt;
  busy_ = true;
  host_.ShowBusy(true);
  Result result;
  try {
    body();
  } catch (const EPassStopped&) {
    result.outcome = Outcome::kStopped;
  } catch (const std::exception& e) {
    result.outcome = Outcome::kFailed;
    result.error = e.what();
  }
  host_.ShowBusy(false);
  close(result.outcome);
  busy_ = false;
  return result;
}

void FormOperations::DropConnection() {
  if (state_.ExcelWorkbook.Connected()) {
    try {
      automation::xl::Workbook& workbook = state_.ExcelWorkbook.DefaultInterface();
      // The built-in engine's workbook is seen nowhere else: closed, its lock file goes. One
      // that an office shows to its user stays open there, as the spreadsheet keeps it.
      if (workbook.DropsUnsavedEdits()) workbook.Close(state_.Lcid);
    } catch (const std::exception&) {
      // Nothing is saved by closing; what is let go of here is gone either way.
    }
  }
  state_.ExcelWorksheet.Disconnect();
  state_.ExcelWorkbook.Disconnect();
  state_.SheetIndex = 0;
  connectedFile_.clear();
  host_.CBflik().ClearItems();
  host_.CBrub().ClearItems();
}

std::optional<FormOperations::Result> FormOperations::Connect() {
  return Run(
      [this] {
        const std::string file = host_.Efilename().Text();
        // The old connection goes first, whatever becomes of the new one: the built-in
        // engine then reads the file afresh, without the unsaved links of a pass that
        // stopped, and lets go of another workbook's lock file.
        DropConnection();
        if (const std::optional<std::string> problem = NoWorkbookFileProblem(file)) throw std::runtime_error(*problem);
        try {
          ConnectWorkbook(state_, host_);
        } catch (...) {
          // Half a connection (the worksheet of one workbook, the headings of none) must not
          // be what a Go works on.
          DropConnection();
          throw;
        }
        connectedFile_ = file;
      },
      [this](Outcome outcome) {
        if (outcome == Outcome::kDone) {
          host_.SetStatus(kConnectedPrefix + host_.CBflik().Text(), clLime);
        } else {
          host_.SetStatus(kNotConnectedPrefix + host_.Efilename().Text(), clLime);
        }
      });
}

std::optional<FormOperations::Result> FormOperations::Go() {
  bool refused = false;
  return Run(
      [this, &refused] {
        const std::string file = host_.Efilename().Text();
        if (!connectedFile_.empty() && !SameFileName(file, connectedFile_)) {
          refused = true;
          throw EConnectFirst("Connect first: '" + file + "' is not the connected workbook '" + connectedFile_ + "'");
        }
        stopRequested_ = false;
        passRunning_ = true;
        struct PassEnd {
          FormOperations& ops;
          ~PassEnd() {
            ops.passRunning_ = false;
            ops.stopRequested_ = false;
          }
        } passEnd{*this};
        PassHost host(*this);
        HyperlinkColumn(state_, host);
      },
      [this, &refused](Outcome outcome) {
        const std::string heading = host_.CBrub().Text();
        if (refused) {
          host_.SetStatus(kConnectedPrefix + connectedFile_, clLime);
        } else if (outcome == Outcome::kDone) {
          host_.SetStatus(kHyperlinkedPrefix + heading, clLime);
        } else if (outcome == Outcome::kStopped) {
          host_.SetStatus(kEscapedPrefix + heading, clLime);
        } else {
          host_.SetStatus(kStoppedPrefix + heading, clLime);
        }
      });
}

}  // namespace kolvard
