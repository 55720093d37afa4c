#pragma once

// What the office tests do to the office beside the tool: end it, and look at its windows.

#include "automation/object_model.h"
#include "automation/office/office_process.h"

namespace kolvard::test {

// Asks the office of `target` to quit, dropping unsaved changes, and waits until it has
// ended (killing what is left of it after 10 s). Returns false when none answered the
// request.
bool TerminateOffice(const office::OfficeTarget& target);
// Kills the office of `target` and waits until it has ended.
void KillOffice(const office::OfficeTarget& target);

// Whether the office shows the workbook in a window of its own (false for a workbook of
// another server).
bool ShownInOffice(automation::xl::Workbook& workbook);

}  // namespace kolvard::test
