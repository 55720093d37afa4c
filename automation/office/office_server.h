#pragma once

// The office-suite server: the automation object model over the spreadsheet of the office
// suite (LibreOffice Calc), driven over its UNO bridge. Built into the run-time module
// libkolvard-office.so (office_module.h); the programs reach it through
// automation/servers/office_loader.h.
//
// How the objects behave (beyond the interfaces of automation/object_model.h):
// - Connecting attaches to the office that runs with the target's profile, asking it to
//   listen on the bridge's pipe when it does not yet; else it starts one, detached, and
//   waits for it. The office keeps running, with its documents open, after this process
//   lets go of it.
// - Application.SetVisible(true) shows the windows of the documents this tool works on;
//   documents are loaded into visible windows.
// - Workbooks.Open reuses a document the office already has open under that file, else
//   loads it (macros never run). .xlsb workbooks, which the office cannot save, documents
//   that load read-only or only in part (cells past the sheet's size), and, for editing, an
//   open document with unsaved changes this process did not make are refused before
//   anything changes. A document this process opened before whose file has changed since
//   is loaded afresh.
// - Worksheets: every sheet, in tab order. Activate brings the document's window to the
//   front, Worksheet.Activate shows that sheet.
// - Range.Value: empty, number (double), bool (cells formatted as boolean), text, date
//   (OleDate, for cells with a date or time format, whatever the document's null date),
//   error value (CellError with the text the office shows).
// - Hyperlinks of a cell: the URL fields in its text and its Hyperlink property. Add puts
//   a URL field over the whole text of a text cell; a number or formula cell gets the
//   Hyperlink property instead, so that it keeps its value. SetAddress changes the URL.
// - Links are added or changed only where the built-in engine allows it: never on a locked
//   cell of a protected sheet, nor in a document with someone else's unsaved changes.
// - Workbook.Save stores in the file's own format, but never over a file that changed on
//   disk since it was loaded or last saved here; an office that ends during the store is
//   reported as such, with its lock file gone. SaveCopyAs stores a copy (in the format
//   the target's extension names); Close closes the document only when this tool opened
//   it.
// - Every load and store takes the office's questions itself (unattended_interaction.h):
//   nothing ever waits on a box in the office's window.
// - No call waits on the office for ever (bridge_deadline.h): past its deadline, or soon
//   after the program is asked to stop, the connection is ended and the call fails.
// - Every failure is an automation::EOleException carrying the office's own message.

#include <memory>
#include <string>
#include <vector>

#include "automation/object_model.h"
#include "automation/office/office_process.h"

namespace kolvard::office {

// The office instance that runs with the target's profile, or null when none answers.
std::shared_ptr<automation::xl::Application> AttachOffice(const OfficeTarget& target);
// Attaches, else starts an office and waits for it to answer. Throws EOleException.
std::shared_ptr<automation::xl::Application> ConnectOffice(const OfficeTarget& target);

// The questions the office asked this process's loads and stores (the type names of its
// interaction requests, oldest first). None of them waits for a person: each is answered
// at once with the choice that changes nothing, and one that stops the operation becomes
// its error.
std::vector<std::string> OfficeQuestionsAsked();

// Ends this process's side of the bridge; the office and its documents stay open.
void ReleaseOfficeBridge();

}  // namespace kolvard::office
