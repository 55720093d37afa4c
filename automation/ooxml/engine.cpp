/*
 * Puts the automation object model on top of WorkbookDocument, through small objects that hold a
 * reference and a position rather than data. A call runs from the application to a workbook, then
 * to its sheets, ranges and hyperlinks, and ends in a method of the shared document. Objects made
 * from the same workbook therefore see each other's edits at once. Indexes are one-based towards
 * callers and zero-based towards the document. Calls into the document that can fail on its
 * contents run inside Guard, which gives the caller one kind of error with the workbook named.
 */
#include "automation/ooxml/engine.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "automation/errors.h"
#include "automation/ooxml/document.h"
#include "automation/ooxml/format_error.h"
#include "base/file_paths.h"
#include "base/text.h"

namespace kolvard::ooxml {

namespace xl = automation::xl;
using automation::EOleException;
using automation::Variant;
namespace hr = automation::hr;

namespace {

// The literal is above 2,147,483,647, so the cast is needed; it wraps to -2147024882, the signed
// form in which the error code is carried.
constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(0x8007000Eu);

// Runs `body`, turning a format defect or a system failure into the automation error
// the caller sees, with `context` saying which workbook and what was being done.
template <typename C, typename F>
auto Guard(C&& context, F&& body) -> decltype(body()) {
  // The context is spelled out only when something fails: the pass asks a cell for its
  // value and its links on every row, and building the message each time cost more than
  // the look-ups themselves.
  auto text = [&]() -> std::string {
    // The choice is made at compile time because a plain string cannot be called: the branch that
    // does not fit the type must not be compiled at all.
    if constexpr (std::is_invocable_v<C>) {
      return context();
    } else {
      return context;
    }
  };
  try {
    return body();
  } catch (const EOleException&) {
    // Passed on untouched, so an error that already has its code and message is not wrapped in a
    // second context.
    throw;
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would otherwise catch bad_alloc too and
    // report it as a general failure.
    throw EOleException(kOutOfMemory, text() + ": not enough memory");
  } catch (const std::exception& e) {
    throw EOleException(hr::kFail, text() + ": " + e.what());
  }
}

// Missing and empty both mean the argument was not given. An empty string is still a given value
// and is returned as one; a number or a bool is refused, not converted to text.
std::optional<std::string> OptionalText(const Variant& v, const char* what) {
  if (automation::IsMissing(v) || automation::IsEmpty(v)) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  throw EOleException(hr::kTypeMismatch, std::string("The ") + what + " of a hyperlink must be text");
}

class ApplicationImpl;

// Names a worksheet by its zero-based place among the worksheets. It shares ownership of the
// document, so a range or link that a caller still holds keeps working on that document after the
// workbook is closed.
struct SheetRef {
  std::shared_ptr<WorkbookDocument> doc;
  std::size_t index = 0;
  std::string Describe() const {
    return "worksheet '" + doc->Worksheet(index).name + "' of workbook '" + doc->DisplayName() + "'";
  }
};

class HyperlinkImpl : public xl::Hyperlink {
 public:
  HyperlinkImpl(SheetRef sheet, std::uint32_t id, std::optional<CellPos> through)
      : sheet_(std::move(sheet)), id_(id), through_(through) {}

  std::string Address() override {
    return Guard([&] { return "Cannot read a hyperlink on " + sheet_.Describe(); },
                 [&] { return sheet_.doc->HyperlinkAddress(sheet_.index, id_); });
  }

  void SetAddress(const std::string& address) override {
    std::string where = through_ ? FormatCellRef(*through_) : std::string("a hyperlink");
    // Changing one cell's share of a range link splits it, and the changed part may carry another
    // id. Storing the returned id makes later calls follow that part: with a link on A1:A9 reached
    // through A5, Address then reads the link of A5. If the change throws, the old id stays.
    id_ = Guard([&] { return "Cannot change the hyperlink of " + where + " on " + sheet_.Describe(); },
                [&] { return sheet_.doc->SetHyperlinkAddress(sheet_.index, id_, through_, address); });
  }

 private:
  SheetRef sheet_;
  std::uint32_t id_;
  std::optional<CellPos> through_;
};

class RangeImpl;

class HyperlinksImpl : public xl::Hyperlinks {
 public:
  HyperlinksImpl(SheetRef sheet, std::optional<CellRect> scope) : sheet_(std::move(sheet)), scope_(scope) {}

  // Looked up afresh on every call, as Item does, so adding or splitting links between two calls
  // can change both the count and what an index refers to.
  std::int32_t Count() override { return static_cast<std::int32_t>(Ids().size()); }

  std::shared_ptr<xl::Hyperlink> Item(std::int32_t index) override {
    std::vector<std::uint32_t> ids = Ids();
    // The test for less than 1 comes first because a negative index cast to size_t would become a
    // huge number.
    if (index < 1 || static_cast<std::size_t>(index) > ids.size()) {
      throw EOleException(hr::kBadIndex, "Hyperlink " + std::to_string(index) + " does not exist (there are " +
                                             std::to_string(ids.size()) + ")");
    }
    std::optional<CellPos> through;
    // Only a one-cell scope limits a later SetAddress to that cell. A link found through A5
    // changes for A5 alone; the same link found through A1:A9 or through the worksheet changes as
    // a whole.
    if (scope_ && scope_->IsSingleCell()) through = scope_->first;
    return std::make_shared<HyperlinkImpl>(sheet_, ids[static_cast<std::size_t>(index - 1)], through);
  }

  std::shared_ptr<xl::Hyperlink> Add(xl::Range& anchor, const std::string& address, const Variant& subAddress,
                                     const Variant& screenTip, const Variant& textToDisplay) override;

 private:
  std::vector<std::uint32_t> Ids() {
    return Guard([&] { return "Cannot read the hyperlinks of " + sheet_.Describe(); },
                 [&] {
                   return scope_ ? sheet_.doc->HyperlinksCovering(sheet_.index, *scope_)
                                 : sheet_.doc->AllHyperlinks(sheet_.index);
                 });
  }

  SheetRef sheet_;
  std::optional<CellRect> scope_;
};

class RangeImpl : public xl::Range {
 public:
  RangeImpl(SheetRef sheet, CellRect rect) : sheet_(std::move(sheet)), rect_(rect) {}

  const SheetRef& Sheet() const { return sheet_; }
  const CellRect& Rect() const { return rect_; }

  std::shared_ptr<xl::Range> Item(std::int32_t row, std::int32_t column) override {
    // Computed in 64 bits, since a large row added to the range's own could overflow 32 before the
    // check. From B3, Item(2, 1) gives row 3 + 2 - 1 = 4 and column 2 + 1 - 1 = 2, so B4. Only the
    // sheet's edges limit the result, not the range's size: Item(0, 1) from B3 is B2.
    std::int64_t r = static_cast<std::int64_t>(rect_.first.row) + row - 1;
    std::int64_t c = static_cast<std::int64_t>(rect_.first.col) + column - 1;
    if (r < 1 || r > kMaxRows) {
      throw EOleException(hr::kBadIndex, "Row " + Thousands(r) + " is outside " + sheet_.Describe() +
                                             " (rows are numbered 1 to " + Thousands(kMaxRows) + ")");
    }
    if (c < 1 || c > kMaxColumns) {
      throw EOleException(hr::kBadIndex, "Column " + Thousands(c) + " is outside " + sheet_.Describe() +
                                             " (columns are numbered 1 to " + Thousands(kMaxColumns) + ")");
    }
    CellPos cell{static_cast<std::int32_t>(r), static_cast<std::int32_t>(c)};
    return std::make_shared<RangeImpl>(sheet_, CellRect{cell, cell});
  }

  // Reads the top-left cell only, whatever the size of the range.
  Variant Value() override {
    return Guard([&] { return "Cannot read cell " + FormatCellRef(rect_.first) + " of " + sheet_.Describe(); },
                 [&] { return sheet_.doc->CellValue(sheet_.index, rect_.first); });
  }

  std::shared_ptr<xl::Hyperlinks> GetHyperlinks() override { return std::make_shared<HyperlinksImpl>(sheet_, rect_); }

 private:
  SheetRef sheet_;
  CellRect rect_;
};

std::shared_ptr<xl::Hyperlink> HyperlinksImpl::Add(xl::Range& anchor, const std::string& address,
                                                   const Variant& subAddress, const Variant& screenTip,
                                                   const Variant& textToDisplay) {
  auto* range = dynamic_cast<RangeImpl*>(&anchor);
  // Documents are compared by pointer, so a range of the same file opened by another application
  // object is refused. The cast gives null for a range of some other implementation.
  if (!range || range->Sheet().doc != sheet_.doc || range->Sheet().index != sheet_.index) {
    throw EOleException(
        hr::kFail, "Cannot add a hyperlink on " + sheet_.Describe() + ": the anchor is not a range of that worksheet");
  }
  NewHyperlink link;
  link.address = address;
  link.subAddress = OptionalText(subAddress, "sub-address");
  link.screenTip = OptionalText(screenTip, "screen tip");
  link.textToDisplay = OptionalText(textToDisplay, "text to display");
  // The link goes on the anchor alone; the scope of this collection is not consulted, so an anchor
  // outside it is accepted as long as it is on the same worksheet.
  CellRect rect = range->Rect();
  std::uint32_t id = Guard(
      [&] { return "Cannot add a hyperlink to " + FormatRangeRef(rect) + " on " + sheet_.Describe(); },
      [&] { return sheet_.doc->AddHyperlink(sheet_.index, rect, link); });
  std::optional<CellPos> through;
  if (rect.IsSingleCell()) through = rect.first;
  return std::make_shared<HyperlinkImpl>(sheet_, id, through);
}

class WorksheetImpl : public xl::Worksheet {
 public:
  explicit WorksheetImpl(SheetRef sheet) : sheet_(std::move(sheet)) {}

  std::string Name() override { return sheet_.doc->Worksheet(sheet_.index).name; }
  void Activate(std::int32_t) override {}
  // A range never changes, so the sheet's whole grid is made once: a pass asks for it
  // several times a row.
  std::shared_ptr<xl::Range> Cells() override {
    // The cache belongs to this object, and Sheets.Item makes a new one on each call, so a caller
    // gains from it only by keeping the worksheet.
    if (!cells_) cells_ = std::make_shared<RangeImpl>(sheet_, CellRect{{1, 1}, {kMaxRows, kMaxColumns}});
    return cells_;
  }
  std::shared_ptr<xl::Range> GetRange(xl::Range& cell1, xl::Range& cell2) override {
    auto* a = dynamic_cast<RangeImpl*>(&cell1);
    auto* b = dynamic_cast<RangeImpl*>(&cell2);
    if (!a || !b || a->Sheet().doc != sheet_.doc || b->Sheet().doc != sheet_.doc || a->Sheet().index != sheet_.index ||
        b->Sheet().index != sheet_.index) {
      throw EOleException(
          hr::kFail, "Cannot make a range on " + sheet_.Describe() + ": its corners are not cells of that worksheet");
    }
    // Takes the smallest rectangle around both arguments, in whichever order they come: C5 and A2
    // give A2:C5. The arguments may be larger than a cell: B2:C3 and E1 give B1:E3.
    CellRect rect{
        {std::min(a->Rect().first.row, b->Rect().first.row), std::min(a->Rect().first.col, b->Rect().first.col)},
        {std::max(a->Rect().last.row, b->Rect().last.row), std::max(a->Rect().last.col, b->Rect().last.col)}};
    return std::make_shared<RangeImpl>(sheet_, rect);
  }
  std::shared_ptr<xl::Hyperlinks> GetHyperlinks() override {
    return std::make_shared<HyperlinksImpl>(sheet_, std::nullopt);
  }

 private:
  SheetRef sheet_;
  std::shared_ptr<RangeImpl> cells_;
};

class SheetsImpl : public xl::Sheets {
 public:
  explicit SheetsImpl(std::shared_ptr<WorkbookDocument> doc) : doc_(std::move(doc)) {}

  std::int32_t Count() override { return static_cast<std::int32_t>(doc_->WorksheetCount()); }

  std::shared_ptr<xl::Object> Item(std::int32_t index) override {
    std::size_t count = doc_->WorksheetCount();
    if (index < 1 || static_cast<std::size_t>(index) > count) {
      std::string has = count == 0   ? "it has no worksheets"
                        : count == 1 ? "it has 1 worksheet"
                                     : "it has " + std::to_string(count) + " worksheets";
      throw EOleException(hr::kBadIndex, "Worksheet " + std::to_string(index) + " does not exist in workbook '" +
                                             doc_->DisplayName() + "' (" + has + ")");
    }
    return std::make_shared<WorksheetImpl>(SheetRef{doc_, static_cast<std::size_t>(index - 1)});
  }

 private:
  std::shared_ptr<WorkbookDocument> doc_;
};

class WorkbookImpl : public xl::Workbook {
 public:
  // The reference to the application is weak because the application's list owns its workbooks; a
  // strong one would make a cycle that is never freed.
  WorkbookImpl(std::shared_ptr<WorkbookDocument> doc, std::weak_ptr<ApplicationImpl> app)
      : doc_(std::move(doc)), app_(std::move(app)) {}

  const std::shared_ptr<WorkbookDocument>& Document() const { return doc_; }

  void Activate(std::int32_t) override {}
  std::shared_ptr<xl::Sheets> Worksheets() override { return std::make_shared<SheetsImpl>(doc_); }

  void Save(std::int32_t) override {
    Guard("Cannot save workbook '" + doc_->DisplayName() + "'", [&] { doc_->Save(); });
  }

  void SaveCopyAs(const std::string& path, std::int32_t) override {
    // The path is made absolute inside the guarded body, so a failure there is reported with the
    // same context as a failed write.
    Guard("Cannot save a copy of workbook '" + doc_->DisplayName() + "' as '" + path + "'",
          [&] { doc_->SaveCopyAs(StringOf(std::filesystem::absolute(PathOf(path)))); });
  }

  void Close(std::int32_t) override;
  void ReleaseReplaced() override { doc_->ReleaseReplaced(); }
  // Close releases the lock and forgets the workbook without saving, so callers must save first to
  // keep their edits.
  bool DropsUnsavedEdits() override { return true; }
  std::string FullName() override { return doc_->Path(); }

 private:
  std::shared_ptr<WorkbookDocument> doc_;
  std::weak_ptr<ApplicationImpl> app_;
};

// Must be owned by a shared_ptr: GetWorkbooks throws without one, and Open would hand its
// workbooks an empty reference to the application.
class ApplicationImpl : public xl::Application, public std::enable_shared_from_this<ApplicationImpl> {
 public:
  void SetVisible(std::int32_t, bool) override {}
  std::shared_ptr<xl::Workbooks> GetWorkbooks() override;

  std::shared_ptr<xl::Workbook> Open(const std::string& fileName, bool readOnly) {
    std::string context = "Cannot open workbook '" + fileName + "'";
    if (fileName.empty()) throw EOleException(hr::kFail, "Cannot open a workbook: no file name was given");
    // Not made lexically normal: "link/../x.xlsx" is the file the kernel finds, in the
    // folder above the link's target, not "x.xlsx" here.
    std::string path = Guard(context, [&] { return StringOf(std::filesystem::absolute(PathOf(fileName))); });
    std::error_code ec;
    // The error_code form reports a failed look-up through the returned status instead of
    // throwing, and symbolic links are followed, so a link to a folder is refused as a folder.
    auto status = std::filesystem::status(PathOf(path), ec);
    if (!std::filesystem::exists(status)) throw EOleException(hr::kFail, context + ": the file does not exist");
    if (std::filesystem::is_directory(status)) throw EOleException(hr::kFail, context + ": it is a folder");
    // May hold nothing, in which case an open workbook can be matched by its path only.
    auto identity = IdentityOf(path);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
      const std::shared_ptr<WorkbookDocument>& doc = (*it)->Document();
      // Equal paths match at once. Device and inode catch the same file under another spelling,
      // such as "dir/./a.xlsx" for "dir/a.xlsx", which differ as text because the path is not
      // normalized.
      if (doc->Path() == path ||
          (identity && identity->device == doc->Identity().device && identity->inode == doc->Identity().inode)) {
        // A file replaced or changed on disk since it was opened (or a new file that was
        // given a freed inode) is another workbook: it is read afresh. Edits not yet saved
        // could never be saved over it.
        if (identity && *identity != doc->Identity()) {
          // Drops only the list's reference; a caller holding the old workbook keeps it. Both the
          // iterator and the doc reference may be dangling after this, so the loop has to be left
          // at once.
          open_.erase(it);
          break;
        }
        // A workbook first opened for reading becomes editable for everyone who holds it, as the
        // object is shared. The reverse does not happen: a read-only request for a workbook open
        // for editing returns it still editable.
        if (!readOnly) Guard(context, [&] { doc->OpenForEditing(); });
        return *it;
      }
    }
    auto doc = Guard(context, [&] { return std::make_shared<WorkbookDocument>(path, fileName, readOnly); });
    auto workbook = std::make_shared<WorkbookImpl>(std::move(doc), weak_from_this());
    // Reached only once the document has been built, so a failed open adds nothing to the list.
    open_.push_back(workbook);
    return workbook;
  }

  // Compares addresses without following them; a workbook that is no longer in the list, after a
  // second Close for instance, is simply not found.
  void Forget(const WorkbookImpl* workbook) {
    std::erase_if(open_, [&](const auto& p) { return p.get() == workbook; });
  }

 private:
  std::vector<std::shared_ptr<WorkbookImpl>> open_;
};

class WorkbooksImpl : public xl::Workbooks {
 public:
  explicit WorkbooksImpl(std::shared_ptr<ApplicationImpl> app) : app_(std::move(app)) {}
  std::shared_ptr<xl::Workbook> Open(const std::string& fileName, std::int32_t, bool readOnly) override {
    return app_->Open(fileName, readOnly);
  }

 private:
  // A strong reference, so the collection keeps its application alive; the application holds none
  // back, which avoids a cycle.
  std::shared_ptr<ApplicationImpl> app_;
};

std::shared_ptr<xl::Workbooks> ApplicationImpl::GetWorkbooks() {
  return std::make_shared<WorkbooksImpl>(shared_from_this());
}

void WorkbookImpl::Close(std::int32_t) {
  doc_->ReleaseLock();
  // Forget may drop the last reference to this workbook, so it must stay the final step, with no
  // member used after it. If the application is already gone there is no list to leave.
  if (auto app = app_.lock()) app->Forget(this);
}

// Guards the creation and reading of g_app only; the application's own methods do not take it.
std::mutex g_appMutex;
std::shared_ptr<ApplicationImpl> g_app;

}  // namespace

// Both functions share one application, which g_app keeps until the process ends. Before the first
// createInstance, getActiveObject returns null; later calls to createInstance return the same
// object, with the workbooks already open in it.
automation::ServerClass BuiltinServer() {
  automation::ServerClass server;
  server.getActiveObject = []() -> std::shared_ptr<xl::Application> {
    std::lock_guard lock(g_appMutex);
    return g_app;
  };
  server.createInstance = []() -> std::shared_ptr<xl::Application> {
    std::lock_guard lock(g_appMutex);
    if (!g_app) g_app = std::make_shared<ApplicationImpl>();
    return g_app;
  };
  return server;
}

// Not stored in g_app, so getActiveObject does not find it, and a file open in both applications
// has a separate document in each.
std::shared_ptr<xl::Application> NewApplication() { return std::make_shared<ApplicationImpl>(); }

}  // namespace kolvard::ooxml
