#pragma once

// The rule of the choosing server (server_choice.h) for one file, with the office's side
// of the machine passed in so that it can be tested without an office; and the choosing
// server for an office instance named here.

#include <string>

#include "automation/office/office_process.h"
#include "automation/servers/server_choice.h"

namespace kolvard::automation {

struct ServerChoice {
  enum class Kind { Builtin, Office };
  Kind kind = Kind::Builtin;
  office::OfficeTarget target;  // for Kind::Office
};

// What the office side of this machine offers.
struct OfficeAvailability {
  bool installed = false;  // the spreadsheet is installed
  bool bridge = false;     // this build can drive it
};
OfficeAvailability CurrentOfficeAvailability();

// The rule for one file; `officeTarget` is the office instance to use when none holds the
// file open. Throws EOleException when no server may edit it.
ServerChoice ChooseServer(const std::string& path, ServerMode mode, const office::OfficeTarget& officeTarget,
                          const OfficeAvailability& available);

// ChoosingServer(mode) with `officeTarget` for the office instance to use when none holds
// the file open.
ServerClass ChoosingServer(ServerMode mode, office::OfficeTarget officeTarget);

}  // namespace kolvard::automation
