#pragma once

// What the office tests do to the office beside the tool: end it, and look at its windows.

#include <string>
#include "automation/object_model.h"

#include "automation/office/office_process.h"

namespace kolvard::test {

// Asks the office of `target` to quit, dropping unsaved changes, and waits until it has
// ended (killing what is left of it after 10 s). Returns false when none answered the
// request.
bool TerminateOffice(const office::OfficeTarget& target);
// Kills the office of `target` and waits until it has ended.
void KillOffice(const office::OfficeTarget& target);

// Whether the office of `target` has the file `path` open with unsaved changes, looked at
// without loading it: a load beside another program's would race that one and may give a
// second, read-only copy of its own that never changes.
bool OpenWithUnsavedChanges(const office::OfficeTarget& target, const std::string& path);

// Whether the office shows the workbook in a window of its own (false for a workbook of
// another server).
bool ShownInOffice(automation::xl::Workbook& workbook);

}  // namespace kolvard::test
