#pragma once

// The spreadsheet object model the tool drives: application, workbooks, workbook,
// worksheets, worksheet, range, hyperlinks, hyperlink. A server (the built-in engine, or an
// office application behind a bridge) implements these interfaces; the tool only ever
// sees them. Objects are reference counted (shared_ptr); a failed call throws
// EOleException with a message built by AutomationErrorMessage.

#include <cstdint>
#include <memory>
#include <string>

#include "automation/variant.h"

namespace kolvard::automation::xl {

class Range;
class Hyperlink;
class Hyperlinks;
class Worksheet;
class Sheets;
class Workbook;
class Workbooks;
class Application;

// Common root, so that an item of a sheet collection can be cast to a worksheet.
class Object {
 public:
  virtual ~Object() = default;
};

class Hyperlink : public Object {
 public:
  virtual std::string Address() = 0;
  // Replaces the address only; every other property of the hyperlink stays.
  virtual void SetAddress(const std::string& address) = 0;
};

class Hyperlinks : public Object {
 public:
  virtual std::int32_t Count() = 0;
  // 1-based.
  virtual std::shared_ptr<Hyperlink> Item(std::int32_t index) = 0;
  // Adds a hyperlink anchored on `anchor`. Omitted optional arguments are Missing.
  virtual std::shared_ptr<Hyperlink> Add(Range& anchor, const std::string& address,
                                         const Variant& subAddress = Missing{}, const Variant& screenTip = Missing{},
                                         const Variant& textToDisplay = Missing{}) = 0;
};

class Range : public Object {
 public:
  // Range.Item(row, column), relative to this range's top-left cell; 1-based.
  virtual std::shared_ptr<Range> Item(std::int32_t row, std::int32_t column) = 0;
  // The value of the range's top-left cell.
  virtual Variant Value() = 0;
  // The hyperlinks that cover this range.
  virtual std::shared_ptr<Hyperlinks> GetHyperlinks() = 0;
};

class Worksheet : public Object {
 public:
  virtual std::string Name() = 0;
  virtual void Activate(std::int32_t lcid) = 0;
  virtual std::shared_ptr<Range> Cells() = 0;
  // Worksheet.Range(cell1, cell2).
  virtual std::shared_ptr<Range> GetRange(Range& cell1, Range& cell2) = 0;
  virtual std::shared_ptr<Hyperlinks> GetHyperlinks() = 0;
};

class Sheets : public Object {
 public:
  virtual std::int32_t Count() = 0;
  // 1-based; the item is cast to Worksheet by the caller.
  virtual std::shared_ptr<Object> Item(std::int32_t index) = 0;
};

class Workbook : public Object {
 public:
  virtual void Activate(std::int32_t lcid) = 0;
  virtual std::shared_ptr<Sheets> Worksheets() = 0;
  virtual void Save(std::int32_t lcid) = 0;
  // Writes the workbook, with its unsaved changes, to another file; the workbook itself
  // stays bound to its own file. Used by the command-line tool's --output.
  virtual void SaveCopyAs(const std::string& path, std::int32_t lcid) = 0;
  // Drops the workbook from its server without saving.
  virtual void Close(std::int32_t lcid) = 0;
  // Lets go at once of what the last save replaced (the file as it was opened, and the
  // edits now in the saved file), which a server may keep until it next reads, so that a
  // program about to end need not wait for it. A workbook kept open after its save calls this.
  virtual void ReleaseReplaced() {}
  // Whether Close leaves no trace of the edits made since the workbook was opened or
  // saved, so that a trial run may make them and meet every check the real run meets. An
  // application that shows the open workbook to its user keeps them: not there.
  virtual bool DropsUnsavedEdits() { return false; }
  virtual std::string FullName() = 0;
};

class Workbooks : public Object {
 public:
  // Opens the workbook, or returns the one already open under that path. `readOnly`, as the
  // spreadsheet application's own argument: the caller only reads (it may still make edits
  // that are never saved), so the workbook is not held for editing and cannot be saved.
  // Opening it again without `readOnly` holds it.
  virtual std::shared_ptr<Workbook> Open(const std::string& fileName, std::int32_t lcid, bool readOnly = false) = 0;
};

class Application : public Object {
 public:
  virtual void SetVisible(std::int32_t lcid, bool visible) = 0;
  virtual std::shared_ptr<Workbooks> GetWorkbooks() = 0;
};

}  // namespace kolvard::automation::xl
