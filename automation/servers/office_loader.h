#pragma once

// The office bridge as the programs reach it: the run-time module libkolvard-office.so,
// loaded when a workbook first needs the office. The programs themselves link none of the
// office's libraries, so they start, and the built-in engine works, without the office
// suite even in a build that includes the bridge.

#include <string>

#include "automation/office/office_module.h"

namespace kolvard::automation {

// Whether this build made the module.
bool OfficeBridgeBuilt();

// Where the module is looked for: beside the build's own programs when this program runs
// from the build tree, else the install's library folder, found from this program's own
// folder (never from the current directory or the loader's search path).
std::string OfficeModulePath();

// The bridge's functions, the module loaded on the first call. Throws EOleException
// saying what to install when the module or the office's libraries cannot be loaded.
const office::OfficeBridgeFunctions& OfficeBridge();

// Uses `functions` instead of loading the module: for a binary that links the bridge
// itself, so that one process never holds two bridges.
void UseOfficeBridge(const office::OfficeBridgeFunctions& functions);

// Ends this process's side of the bridge if it was ever reached.
void ReleaseOfficeBridgeIfReached();

}  // namespace kolvard::automation
