#pragma once

// The window's two buttons as operations of their own, for every window toolkit: what
// Connect and Go do around the connection and the pass (dropping the old connection, the
// refusal of a Go on another workbook, the Escape that stops a pass), the hourglass, and
// the closing status written in every case. A window binds its controls and its message
// pump to it, shows the error that an operation ends with, and nothing more.

#include <optional>
#include <stdexcept>
#include <string>

#include "core/host.h"
#include "core/hyperlinker.h"

namespace kolvard {

// What a window gives the operations beside the connection's and the pass's host.
class FormHost : public HyperlinkerHost {
 public:
  // The hourglass while an operation runs (true), the default cursor after it (false).
  virtual void ShowBusy(bool busy) = 0;
};

// Thrown from the message pump when the user pressed Escape: the pass stops between two
// rows, unsaved, and no error box is shown.
class EPassStopped : public std::runtime_error {
 public:
  EPassStopped() : std::runtime_error("Hyperlinking stopped by Escape; nothing was saved") {}
};

// Whether two file names name the same file: the same path once made absolute, with links
// and "." and ".." resolved as far as the files exist. A workbook saved in place is a new
// file under the old name, so the name, not the file's identity, is what is compared.
bool SameFileName(const std::string& a, const std::string& b);

// Status texts of the window's own, beside the quoted ones of the connection and the pass.
inline constexpr const char* kNotConnectedPrefix = "Not connected: ";
inline constexpr const char* kStoppedPrefix = "Hyperlinking stopped, not saved: ";
inline constexpr const char* kEscapedPrefix = "Hyperlinking stopped by Escape, not saved: ";

class FormOperations {
 public:
  enum class Outcome { kDone, kFailed, kStopped };
  struct Result {
    Outcome outcome = Outcome::kDone;
    // The message for the error box when the operation failed.
    std::string error;
  };

  explicit FormOperations(FormHost& host) : host_(host) {}

  // "Connect...": lets go of the old connection, then connects to the workbook named in
  // Efilename. "Connected to: " with the sheet, or "Not connected: " with the file name.
  // Nothing when an operation is running already: a click inside a pass is ignored.
  std::optional<Result> Connect();
  // "5. Go...": the pass on the connected workbook; refused with "Connect first" when
  // Efilename names another file. Its closing status says whether it ended, failed or was
  // stopped.
  std::optional<Result> Go();

  // Escape: a running pass stops before its next row.
  void RequestStop() { stopRequested_ = passRunning_; }

  // Lets go of the connection: the workbook and worksheet objects, the lists of the two
  // boxes (their texts stay); the built-in engine's workbook is closed, its lock file gone,
  // while one open in the office suite stays open there.
  void DropConnection();

  HyperlinkerState& State() { return state_; }
  bool Running() const { return busy_; }
  bool PassRunning() const { return passRunning_; }
  // The file of the workbook the last connection opened, as given; empty when none is
  // connected (never connected, or the last connection failed).
  const std::string& ConnectedFile() const { return connectedFile_; }

 private:
  class PassHost;

  template <typename Body, typename Close>
  std::optional<Result> Run(Body body, Close close);

  FormHost& host_;
  HyperlinkerState state_;
  std::string connectedFile_;
  bool busy_ = false;
  bool passRunning_ = false;
  bool stopRequested_ = false;
};

}  // namespace kolvard
