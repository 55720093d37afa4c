#pragma once

// The three wrapper objects the main window owns. Each binds at most one server object;
// making one reaches no server. Using an unbound workbook or worksheet object raises a
// clear error instead of quietly creating a new, unnamed workbook.

#include <cstdint>
#include <memory>
#include <string>

#include "automation/object_model.h"

namespace kolvard::automation {

class TExcelApplication {
 public:
  // Attaches to the running server, else starts one. Does nothing once bound.
  void Connect();
  void ConnectTo(std::shared_ptr<xl::Application> app);
  void Disconnect();
  bool Connected() const { return static_cast<bool>(intf_); }

  void SetVisible(std::int32_t lcid, bool visible);
  std::shared_ptr<xl::Workbooks> Workbooks();
  xl::Application& DefaultInterface();

 private:
  std::shared_ptr<xl::Application> intf_;
};

class TExcelWorkbook {
 public:
  void ConnectTo(std::shared_ptr<xl::Workbook> workbook);
  void Disconnect();
  bool Connected() const { return static_cast<bool>(intf_); }

  void Activate(std::int32_t lcid);
  std::shared_ptr<xl::Sheets> Worksheets();
  void Save(std::int32_t lcid);
  xl::Workbook& DefaultInterface();

 private:
  std::shared_ptr<xl::Workbook> intf_;
};

class TExcelWorksheet {
 public:
  void ConnectTo(std::shared_ptr<xl::Worksheet> worksheet);
  void Disconnect();
  bool Connected() const { return static_cast<bool>(intf_); }

  std::string Name();
  void Activate(std::int32_t lcid);
  std::shared_ptr<xl::Range> Cells();
  std::shared_ptr<xl::Range> Range(xl::Range& cell1, xl::Range& cell2);
  std::shared_ptr<xl::Hyperlinks> Hyperlinks();
  xl::Worksheet& DefaultInterface();

 private:
  std::shared_ptr<xl::Worksheet> intf_;
};

// Sheets.Item(index) taken as a worksheet; "Interface not supported" when it is not one.
std::shared_ptr<xl::Worksheet> AsWorksheet(const std::shared_ptr<xl::Object>& item);

inline constexpr const char* kNoWorkbookMessage =
    "No workbook is connected: choose a workbook and press Connect... first";
inline constexpr const char* kNoWorksheetMessage =
    "No worksheet is connected: choose a workbook and press Connect... first";

}  // namespace kolvard::automation
