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
// Forcing a server skips the format rule, not the lock rule. The rule for one file is
// ChooseServer (automation/servers/choose_server.h).

#include "automation/server.h"

namespace kolvard::automation {

enum class ServerMode { Auto, Builtin, Office };

// The server the programs register. The office instance it uses when none holds the file
// open is the one that KOLVARD_OFFICE_PROFILE names at this call, else the user's own.
ServerClass ChoosingServer(ServerMode mode = ServerMode::Auto);

// What ends the office bridge's waits on an office before their deadlines: `stopReason`
// gives what asked the program to stop ("Ctrl+C"), or null while nothing has; it is called
// from another thread, so it must only read. Handed to the bridge when it is reached.
void StopOfficeWaitsWhen(const char* (*stopReason)());

// Lets go of the office bridge, leaving the office and its documents open.
void ReleaseServers();

}  // namespace kolvard::automation
