#pragma once

// What the office bridge's run-time module (libkolvard-office.so) hands to the programs
// that load it. The module alone links the office's libraries, so that the programs start,
// and edit what the built-in engine edits, on a machine without the office suite; it is
// loaded when a workbook first needs the office (automation/servers/office_loader.h).
//
// Both sides are built from one tree by one compiler, so the table may carry C++ types;
// its version guards against a module left behind by another build.

#include <memory>
#include <string>
#include <vector>

#include "automation/object_model.h"
#include "automation/office/office_process.h"

namespace kolvard::office {

struct OfficeBridgeFunctions {
  const char* version;  // KOLVARD_VERSION of the build that made the module
  std::shared_ptr<automation::xl::Application> (*attach)(const OfficeTarget& target);
  std::shared_ptr<automation::xl::Application> (*connect)(const OfficeTarget& target);
  std::vector<std::string> (*questionsAsked)();
  void (*release)();
  // What ends the bridge's waits before their deadlines (StopWaitsWhen in
  // bridge_deadline.h).
  void (*stopWaitsWhen)(const char* (*stopReason)());
};

// The module's one exported symbol, an extern "C" function without arguments that
// returns the table; looked up by this name.
inline constexpr const char* kOfficeModuleEntry = "kolvard_office_bridge";
// The module's file name.
inline constexpr const char* kOfficeModuleName = "libkolvard-office.so";

// The table of the bridge that this binary links (the module itself, and the office tests,
// which link the bridge's objects directly).
const OfficeBridgeFunctions& LinkedOfficeBridge();

}  // namespace kolvard::office
