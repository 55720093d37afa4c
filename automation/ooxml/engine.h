#pragma once

// The built-in workbook engine: the automation object model over .xlsx, .xlsm, .xltx and
// .xltm packages, in process.
//
// How the objects behave (beyond the interfaces of automation/object_model.h):
// - Application: Workbooks.Open takes a path (relative ones resolve against the current
//   folder). Opening a file that is already open (same file, whatever the spelling)
//   returns the same Workbook, with its unsaved changes, unless the file changed on disk
//   since: then it is read afresh. The workbook's lock file ".~lock.NAME#" is held from
//   opening until a save has written it (and again from the next edit) or it is closed;
//   a workbook that someone else holds is refused, naming them. Other formats (.xls, encrypted
//   workbooks, .xlsb, .ods, anything not a zip) fail with a message that names the file
//   and says what it is. SetVisible is accepted and does nothing.
// - Workbook.Worksheets: the worksheets only (no chart, dialog or macro sheets), in tab
//   order, hidden ones included. Item outside 1..Count fails. Activate does nothing.
// - Worksheet.Cells(): the whole sheet. Range.Item(row, column) is relative to the
//   range's top-left cell and must land inside 1..1,048,576 x 1..16,384.
// - Range.Value: empty (monostate), number (double), bool, text (UTF-8), date (OleDate,
//   from ISO cells or numbers with a date format, 1900 and 1904 systems), error
//   (CellError{"#N/A"}). Reading is lazy: only the rows up to the one asked for are
//   inflated and indexed, and reading a column top to bottom is linear.
// - Hyperlinks: Range.GetHyperlinks() holds the links that cover the range (a link on
//   A1:A9 covers A5). Hyperlink.Address() is the relationship target plus "#" and the
//   location when there is one, or "#location" for a link inside the workbook.
//   SetAddress through a one-cell range changes that cell only: a range link is split and
//   a shared relationship unshared. Addresses are stored as the spreadsheet application
//   stores them (split at the first '#', illegal URI characters percent-encoded).
//   Hyperlinks.Add(anchor, address, subAddress, screenTip, textToDisplay) replaces the
//   links already on the anchor and gives the anchor's existing cells the hyperlink look
//   (underlined, theme colour 10, cell style "Hyperlink"). More than 65,530 links on a
//   sheet, or an address over 2,079 characters, fail before anything changes.
// - Workbook.Save: untouched zip entries are copied with their compressed data from the
//   file as it was opened; the file is swapped in atomically and keeps its owner,
//   permissions, access control list and extended attributes (a symbolic link stays one and
//   its target is saved). It fails, writing nothing, when the file changed on disk since
//   it was opened, when it is read-only or has other names (hard links), or when the
//   package is digitally signed. After it the workbook is what the file holds.
//   SaveCopyAs(path) writes the same bytes to another regular file or a new name; Close
//   forgets the workbook and lets go of its lock.
// Every failure is an automation::EOleException with a message naming the file.

#include <functional>
#include <memory>

#include "automation/object_model.h"
#include "automation/ooxml/save.h"
#include "automation/server.h"

namespace kolvard::ooxml {

// The built-in server: one in-process application per process. getActiveObject returns
// it once createInstance has made it.
automation::ServerClass BuiltinServer();

// A fresh application of its own, with its own list of open workbooks (for tests and
// benchmarks that must not share the process-wide one).
std::shared_ptr<automation::xl::Application> NewApplication();

}  // namespace kolvard::ooxml
