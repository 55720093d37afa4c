#pragma once

// Which server edits a workbook. The programs register one choosing server; its
// Workbooks.Open looks at the file and hands it to the built-in engine or to the office
// suite:
// - a workbook that an office instance of this user has open (its lock file beside it
//   names a live owner) is edited in that instance, so that nobody's open document is
//   changed behind its back; one held by another user or another machine is refused;
// - a format the built-in engine cannot edit (.xls, .ods, .xlsb) goes to the office suite,
//   or fails saying what to install when the suite is missing;
// - everything else goes to the built-in engine.
// Forcing a server skips the format rule, not the lock rule.

#include <string>

#include "automation/office/office_process.h"
#include "automation/server.h"

namespace kolvard::automation {

enum class ServerMode { Auto, Builtin, Office };

struct ServerChoice {
  enum class Kind { Builtin, Office };
  Kind kind = Kind::Builtin;
  office::OfficeTarget target;  // for Kind::Office
};

// What the office side of this machine offers, passed in so that the rule can be tested
// without an office.
struct OfficeAvailability {
  bool installed = false;  // the spreadsheet is installed
  bool bridge = false;     // this build can drive it
};
OfficeAvailability CurrentOfficeAvailability();

// The rule above for one file. Throws EOleException when no server may edit it.
ServerChoice ChooseServer(const std::string& path, ServerMode mode, const office::OfficeTarget& officeTarget,
                          const OfficeAvailability& available);

// The server the programs register. `officeTarget` is the office instance to use when
// none holds the file open.
ServerClass ChoosingServer(ServerMode mode = ServerMode::Auto,
                           office::OfficeTarget officeTarget = office::DefaultTarget());

// Lets go of the office bridge, leaving the office and its documents open.
void ReleaseServers();

}  // namespace kolvard::automation
