/*
 * Binds wrappers to server objects and forwards calls to them through DefaultInterface, which also
 * decides what happens when nothing is bound. The application wrapper then connects by itself,
 * while the workbook and worksheet wrappers throw kNotConnected. Disconnecting or binding another
 * object gives up only the wrapper's own share of the old one.
 */
#include "automation/excel_objects.h"

#include "automation/errors.h"
#include "automation/server.h"

namespace kolvard::automation {

// --- application -----------------------------------------------------------------------

void TExcelApplication::Connect() {
  if (intf_) return;
  // The empty description makes the message the system's text for this code.
  if (!AutomationInitialized()) throw EOleException(hr::kNotInitialized, "");
  const ServerClass* server = RegisteredServer();
  if (!server) throw EOleException(hr::kClassNotReg, "No spreadsheet server is available");
  std::shared_ptr<xl::Application> app;
  // A running server is preferred; a new instance is asked for only when there is none to attach
  // to. Either function may be unset, which counts as giving nothing.
  if (server->getActiveObject) app = server->getActiveObject();
  if (!app && server->createInstance) app = server->createInstance();
  if (!app) throw EOleException(hr::kClassNotReg, "The spreadsheet server could not be started");
  // Stored last, once known to be non-null: a failed attempt leaves the wrapper unbound, and the
  // next call tries again from the start.
  intf_ = std::move(app);
}

// A null app leaves the wrapper unbound, so the next use connects as if for the first time.
void TExcelApplication::ConnectTo(std::shared_ptr<xl::Application> app) { intf_ = std::move(app); }
void TExcelApplication::Disconnect() { intf_.reset(); }

xl::Application& TExcelApplication::DefaultInterface() {
  // An unbound application object attaches the way Connect does: that is harmless,
  // it never creates a workbook.
  Connect();
  return *intf_;
}

void TExcelApplication::SetVisible(std::int32_t lcid, bool visible) { DefaultInterface().SetVisible(lcid, visible); }

std::shared_ptr<xl::Workbooks> TExcelApplication::Workbooks() { return DefaultInterface().GetWorkbooks(); }

// --- workbook ---------------------------------------------------------------------------

void TExcelWorkbook::ConnectTo(std::shared_ptr<xl::Workbook> workbook) { intf_ = std::move(workbook); }
void TExcelWorkbook::Disconnect() { intf_.reset(); }

xl::Workbook& TExcelWorkbook::DefaultInterface() {
  // Binding a null workbook ends here too, just like not binding one.
  if (!intf_) throw EOleException(hr::kNotConnected, kNoWorkbookMessage);
  return *intf_;
}

void TExcelWorkbook::Activate(std::int32_t lcid) { DefaultInterface().Activate(lcid); }
std::shared_ptr<xl::Sheets> TExcelWorkbook::Worksheets() { return DefaultInterface().Worksheets(); }
void TExcelWorkbook::Save(std::int32_t lcid) { DefaultInterface().Save(lcid); }

// --- worksheet --------------------------------------------------------------------------

void TExcelWorksheet::ConnectTo(std::shared_ptr<xl::Worksheet> worksheet) { intf_ = std::move(worksheet); }
void TExcelWorksheet::Disconnect() { intf_.reset(); }

xl::Worksheet& TExcelWorksheet::DefaultInterface() {
  if (!intf_) throw EOleException(hr::kNotConnected, kNoWorksheetMessage);
  return *intf_;
}

std::string TExcelWorksheet::Name() { return DefaultInterface().Name(); }
void TExcelWorksheet::Activate(std::int32_t lcid) { DefaultInterface().Activate(lcid); }
std::shared_ptr<xl::Range> TExcelWorksheet::Cells() { return DefaultInterface().Cells(); }
std::shared_ptr<xl::Range> TExcelWorksheet::Range(xl::Range& cell1, xl::Range& cell2) {
  return DefaultInterface().GetRange(cell1, cell2);
}
std::shared_ptr<xl::Hyperlinks> TExcelWorksheet::Hyperlinks() { return DefaultInterface().GetHyperlinks(); }

std::shared_ptr<xl::Worksheet> AsWorksheet(const std::shared_ptr<xl::Object>& item) {
  // The cast gives null both for a null item and for another kind of sheet, so both raise the same
  // error. The result shares ownership with `item`.
  auto sheet = std::dynamic_pointer_cast<xl::Worksheet>(item);
  if (!sheet) ThrowInterfaceNotSupported();
  return sheet;
}

}  // namespace kolvard::automation
