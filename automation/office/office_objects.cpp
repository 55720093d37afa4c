// The object model over the office's documents: every call crosses the bridge.

#include "automation/office/office_objects.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <unordered_map>

#include <rtl/ustring.hxx>

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/UnknownPropertyException.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/frame/XStorable2.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/IndexOutOfBoundsException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellContentType.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextContent.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/text/XTextFieldsSupplier.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/Date.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>

#include "automation/cell_address.h"
#include "automation/errors.h"
#include "automation/office/bridging.h"
#include "automation/office/office_process.h"
#include "automation/office/office_server.h"
#include "automation/ole_date.h"
#include "automation/workbook_format.h"
#include "base/file_facts.h"
#include "base/file_paths.h"
#include "base/text.h"

namespace kolvard::office {

namespace xl = automation::xl;
using automation::EOleException;
using automation::Variant;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

std::string UnsavedChangesMessage(const std::string& path) {
  return path + " has unsaved changes in the office; save or close it there first";
}

bool IsModified(const Reference<css::frame::XModel>& model) {
  Reference<css::util::XModifiable> modifiable(model, UNO_QUERY);
  return modifiable.is() && modifiable->isModified();
}

}  // namespace

// What every object of one open document shares. The application keeps it while the
// document is open, so that opening the workbook again finds what this process knows of it.
struct Document {
  Reference<css::frame::XModel> model;
  Reference<css::sheet::XSpreadsheetDocument> spreadsheet;
  std::string path;
  bool loadedHere = false;

  // The file as the document holds it: when it was loaded, or found open, here, and after
  // each save of ours. The office itself asks about a changed file only once per document;
  // this is compared before every save.
  std::optional<FileIdentity> file;
  // The file changed under the document (seen by kolvard or by the office at a save): it is
  // never stored over the file again; opening the workbook again reads the file afresh.
  bool stale = false;
  // The document's unsaved changes are this process's edits (set at the first edit since it
  // was loaded or saved). Any others (a user's, or those of a run that was killed) are never
  // saved along with ours.
  bool ownChanges = false;
  bool closed = false;  // by this process

  // Before an edit: changes that were there before this process's first are someone else's.
  void CheckNoOthersChanges() const {
    if (!ownChanges && IsModified(model)) throw EOleException(automation::hr::kFail, UnsavedChangesMessage(path));
  }

  Reference<css::lang::XMultiServiceFactory> factory;
  Reference<css::util::XNumberFormats> formats;
  std::unordered_map<sal_Int32, sal_Int16> formatTypes;
  std::optional<double> dateShift;  // office serial + shift = automation date

  void Show(bool toFront) const {
    Bridged([&] {
      auto controller = model->getCurrentController();
      if (!controller.is()) return;
      auto frame = controller->getFrame();
      if (!frame.is()) return;
      auto window = frame->getContainerWindow();
      if (window.is()) window->setVisible(true);
      if (toFront) {
        frame->activate();
        Reference<css::awt::XTopWindow> top(window, UNO_QUERY);
        if (top.is()) top->toFront();
      }
    });
  }

  sal_Int16 FormatType(sal_Int32 key) {
    if (auto it = formatTypes.find(key); it != formatTypes.end()) return it->second;
    if (!formats.is()) {
      Reference<css::util::XNumberFormatsSupplier> supplier(model, UNO_QUERY_THROW);
      formats = supplier->getNumberFormats();
    }
    sal_Int16 type = 0;
    formats->getByKey(key)->getPropertyValue(U("Type")) >>= type;
    formatTypes.emplace(key, type);
    return type;
  }

  // The office counts days from the document's null date (1899-12-30 unless the document
  // says otherwise, 1904-01-01 for workbooks of that system); automation dates from
  // 1899-12-30.
  double DateShift() {
    if (!dateShift) {
      css::util::Date nullDate{30, 12, 1899};
      Reference<css::beans::XPropertySet> settings(model, UNO_QUERY);
      if (settings.is()) settings->getPropertyValue(U("NullDate")) >>= nullDate;
      dateShift = static_cast<double>(automation::OleDaysFromCivil(nullDate.Year, nullDate.Month, nullDate.Day));
    }
    return *dateShift;
  }

  Reference<css::lang::XMultiServiceFactory> Factory() {
    if (!factory.is()) factory.set(model, UNO_QUERY_THROW);
    return factory;
  }
};

namespace {

class OfficeRange;

// The largest sheet a workbook can have; what lies past the used area is never visited.
constexpr sal_Int32 kSheetRows = automation::kMaxRows;
constexpr sal_Int32 kSheetColumns = automation::kMaxColumns;
constexpr std::int64_t kMaxLinksPerSheet = 65530;

// Where a range starts; its extent is kept by the range.
struct CellPosition {
  std::shared_ptr<Document> document;
  Reference<css::sheet::XSpreadsheet> sheet;
  sal_Int32 row = 0;     // zero-based
  sal_Int32 column = 0;  // zero-based
};

std::string CellName(sal_Int32 row, sal_Int32 column) {
  return automation::ColumnLetters(column + 1) + std::to_string(row + 1);
}

// "worksheet 'S' of workbook '/x/y.ods'", as the built-in engine names a sheet.
std::string DescribeSheet(const CellPosition& at) {
  return "worksheet '" + S(Reference<css::container::XNamed>(at.sheet, UNO_QUERY_THROW)->getName()) +
         "' of workbook '" + at.document->path + "'";
}

// The office lets a program link any cell, whatever the sheet's protection; the built-in
// engine refuses locked cells of a protected sheet, and so does this server, with the same
// message. `lastRow` and `lastColumn` end the range that starts at `at`; `change` is what
// would be done ("linked", "changed"), `what` how the message starts.
void CheckLinksAllowed(const CellPosition& at, sal_Int32 lastRow, sal_Int32 lastColumn, const char* change,
                       const std::string& what) {
  Reference<css::util::XProtectable> protectable(at.sheet, UNO_QUERY);
  if (!protectable.is() || !protectable->isProtected()) return;
  for (sal_Int32 row = at.row; row <= lastRow; ++row) {
    for (sal_Int32 column = at.column; column <= lastColumn; ++column) {
      Reference<css::beans::XPropertySet> cell(at.sheet->getCellByPosition(column, row), UNO_QUERY_THROW);
      css::util::CellProtection protection;
      cell->getPropertyValue(U("CellProtection")) >>= protection;
      if (!protection.IsLocked) continue;
      std::string range = CellName(at.row, at.column);
      if (lastRow != at.row || lastColumn != at.column) range += ":" + CellName(lastRow, lastColumn);
      throw EOleException(automation::hr::kFail,
                          what + " on " + DescribeSheet(at) + ": " +
                              automation::LockedCellReason(CellName(row, column), range, change));
    }
  }
}

class OfficeHyperlink : public xl::Hyperlink {
 public:
  // A URL text field (isField), or the cell's own Hyperlink property, of the cell `at`.
  OfficeHyperlink(Reference<css::beans::XPropertySet> holder, bool isField, CellPosition at)
      : holder_(std::move(holder)), isField_(isField), at_(std::move(at)) {}

  std::string Address() override {
    return Bridged([&] {
      OUString url;
      holder_->getPropertyValue(Name()) >>= url;
      return S(url);
    });
  }
  void SetAddress(const std::string& address) override {
    Bridged([&] {
      at_.document->CheckNoOthersChanges();
      CheckLinksAllowed(at_, at_.row, at_.column, "changed",
                        "Cannot change the hyperlink of " + CellName(at_.row, at_.column));
      holder_->setPropertyValue(Name(), Any(U(address)));
      at_.document->ownChanges = true;
    });
  }

 private:
  OUString Name() const { return isField_ ? U("URL") : U("Hyperlink"); }
  Reference<css::beans::XPropertySet> holder_;
  bool isField_;
  CellPosition at_;
};

Reference<css::table::XCell> CellAt(const CellPosition& at) {
  try {
    return at.sheet->getCellByPosition(at.column, at.row);
  } catch (const css::lang::IndexOutOfBoundsException&) {
    throw EOleException(automation::hr::kBadIndex, "Row " + std::to_string(at.row + 1) + ", column " +
                                                       std::to_string(at.column + 1) + " is outside the sheet");
  }
}

// One cell as far as this tool has read it. The pass reads a cell's value, then asks for
// its links and adds one through a second range over the same cell; they share this, so
// that each fact crosses the bridge once per row.
struct CellCache {
  Reference<css::table::XCell> cell;
  std::optional<css::table::CellContentType> type;
  std::optional<OUString> text;
  Reference<css::beans::XPropertySet> properties;

  const Reference<css::table::XCell>& Cell(const CellPosition& at) {
    if (!cell.is()) cell = CellAt(at);
    return cell;
  }
  css::table::CellContentType Type(const CellPosition& at) {
    if (!type) type = Cell(at)->getType();
    return *type;
  }
  const Reference<css::beans::XPropertySet>& Properties(const CellPosition& at) {
    if (!properties.is()) properties.set(Cell(at), UNO_QUERY_THROW);
    return properties;
  }
};

std::vector<std::shared_ptr<OfficeHyperlink>> LinksOf(CellCache& cache, const CellPosition& at) {
  std::vector<std::shared_ptr<OfficeHyperlink>> links;
  const auto& properties = cache.Properties(at);
  OUString own;
  properties->getPropertyValue(U("Hyperlink")) >>= own;
  if (!own.isEmpty()) links.push_back(std::make_shared<OfficeHyperlink>(properties, false, at));
  if (cache.Type(at) != css::table::CellContentType_TEXT) return links;
  Reference<css::text::XTextFieldsSupplier> supplier(cache.Cell(at), UNO_QUERY);
  if (!supplier.is()) return links;
  const auto fieldsOfCell = supplier->getTextFields();
  if (!fieldsOfCell->hasElements()) return links;
  auto fields = fieldsOfCell->createEnumeration();
  while (fields->hasMoreElements()) {
    Reference<css::beans::XPropertySet> field(fields->nextElement(), UNO_QUERY);
    if (!field.is()) continue;
    // URL fields do not say so through their services; they are the ones with a URL.
    try {
      OUString url;
      field->getPropertyValue(U("URL")) >>= url;
      links.push_back(std::make_shared<OfficeHyperlink>(field, true, at));
    } catch (const css::beans::UnknownPropertyException&) {
    }
  }
  return links;
}

class OfficeHyperlinks : public xl::Hyperlinks {
 public:
  // The links of one cell (ofCell), or the sheet's collection, which is used only to add
  // links.
  OfficeHyperlinks(std::shared_ptr<Document> document, std::vector<std::shared_ptr<OfficeHyperlink>> links, bool ofCell)
      : document_(std::move(document)), links_(std::move(links)), ofCell_(ofCell) {}

  std::int32_t Count() override {
    if (!ofCell_) automation::ThrowNotSupported("Count");
    return static_cast<std::int32_t>(links_.size());
  }
  std::shared_ptr<xl::Hyperlink> Item(std::int32_t index) override {
    if (!ofCell_) automation::ThrowNotSupported("Item");
    if (index < 1 || index > static_cast<std::int32_t>(links_.size())) {
      throw EOleException(automation::hr::kBadIndex, "Invalid index");
    }
    return links_[static_cast<std::size_t>(index - 1)];
  }
  std::shared_ptr<xl::Hyperlink> Add(xl::Range& anchor, const std::string& address, const Variant& subAddress,
                                     const Variant& screenTip, const Variant& textToDisplay) override;

 private:
  std::shared_ptr<Document> document_;
  std::vector<std::shared_ptr<OfficeHyperlink>> links_;
  bool ofCell_;
};

class OfficeRange : public xl::Range {
 public:
  // `rows` by `columns` cells from `at`; a cell by default.
  explicit OfficeRange(CellPosition at, sal_Int32 rows = 1, sal_Int32 columns = 1)
      : at_(std::move(at)), rows_(rows), columns_(columns) {}

  std::shared_ptr<xl::Range> Item(std::int32_t row, std::int32_t column) override {
    const std::int64_t r = static_cast<std::int64_t>(at_.row) + row - 1;
    const std::int64_t c = static_cast<std::int64_t>(at_.column) + column - 1;
    if (r < 0 || c < 0 || r > INT32_MAX || c > INT32_MAX) {
      throw EOleException(automation::hr::kBadIndex, "Row " + std::to_string(r + 1) + ", column " +
                                                         std::to_string(c + 1) + " is outside the sheet");
    }
    CellPosition at = at_;
    at.row = static_cast<sal_Int32>(r);
    at.column = static_cast<sal_Int32>(c);
    return std::make_shared<OfficeRange>(std::move(at));
  }

  Variant Value() override {
    return Bridged([&]() -> Variant {
      CellCache& cache = Cache();
      const auto& cell = cache.Cell(at_);
      switch (cache.Type(at_)) {
        case css::table::CellContentType_EMPTY: return std::monostate{};
        case css::table::CellContentType_VALUE: return Number(cell->getValue());
        case css::table::CellContentType_TEXT:
          cache.text = Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString();
          return S(*cache.text);
        default: break;
      }
      if (cell->getError() != 0) {
        return automation::CellError{S(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString())};
      }
      sal_Int32 result = 0;
      cache.Properties(at_)->getPropertyValue(U("FormulaResultType2")) >>= result;
      if (result == css::sheet::FormulaResult::VALUE) return Number(cell->getValue());
      return S(Reference<css::text::XText>(cell, UNO_QUERY_THROW)->getString());
    });
  }

  std::shared_ptr<xl::Hyperlinks> GetHyperlinks() override {
    return Bridged([&] {
      if (IsCell()) return std::make_shared<OfficeHyperlinks>(at_.document, LinksOf(Cache(), at_), true);
      // The links of every cell, row by row; cells past the sheet's used area hold none, so
      // a range of the whole sheet costs what the used area costs.
      Reference<css::sheet::XSheetCellCursor> cursor = at_.sheet->createCursor();
      Reference<css::sheet::XUsedAreaCursor>(cursor, UNO_QUERY_THROW)->gotoEndOfUsedArea(false);
      const auto used = Reference<css::sheet::XCellRangeAddressable>(cursor, UNO_QUERY_THROW)->getRangeAddress();
      const auto lastRow = static_cast<sal_Int32>(std::min<std::int64_t>(LastRow(), used.EndRow));
      const auto lastColumn = static_cast<sal_Int32>(std::min<std::int64_t>(LastColumn(), used.EndColumn));
      std::vector<std::shared_ptr<OfficeHyperlink>> links;
      for (sal_Int32 row = at_.row; row <= lastRow; ++row) {
        for (sal_Int32 column = at_.column; column <= lastColumn; ++column) {
          CellPosition cell = at_;
          cell.row = row;
          cell.column = column;
          CellCache cache;
          // Each cell is a wait of its own: a large range takes long in all.
          for (auto& link : Bridged([&] { return LinksOf(cache, cell); })) links.push_back(std::move(link));
        }
      }
      return std::make_shared<OfficeHyperlinks>(at_.document, std::move(links), true);
    });
  }

  const CellPosition& Position() const { return at_; }
  bool IsCell() const { return rows_ == 1 && columns_ == 1; }
  std::int64_t LastRow() const { return static_cast<std::int64_t>(at_.row) + rows_ - 1; }
  std::int64_t LastColumn() const { return static_cast<std::int64_t>(at_.column) + columns_ - 1; }
  CellCache& Cache() {
    if (!cache_) cache_ = std::make_shared<CellCache>();
    return *cache_;
  }
  void ShareCell(OfficeRange& other) {
    if (other.at_.sheet == at_.sheet && other.at_.row == at_.row && other.at_.column == at_.column) {
      cache_ = other.cache_;
    }
  }

 private:
  Variant Number(double value) {
    sal_Int32 key = 0;
    Cache().Properties(at_)->getPropertyValue(U("NumberFormat")) >>= key;
    const sal_Int16 type = at_.document->FormatType(key);
    if (type & css::util::NumberFormat::LOGICAL) return value != 0;
    if (type & (css::util::NumberFormat::DATE | css::util::NumberFormat::TIME)) {
      return automation::OleDate{value + at_.document->DateShift()};
    }
    return value;
  }

  CellPosition at_;
  sal_Int32 rows_;
  sal_Int32 columns_;
  std::shared_ptr<CellCache> cache_;
};

std::shared_ptr<xl::Hyperlink> OfficeHyperlinks::Add(xl::Range& anchor, const std::string& address,
                                                     const Variant& subAddress, const Variant&,
                                                     const Variant& textToDisplay) {
  auto* range = dynamic_cast<OfficeRange*>(&anchor);
  if (!range) automation::ThrowInterfaceNotSupported();
  std::string url = address;
  if (const auto* location = std::get_if<std::string>(&subAddress); location && !location->empty()) {
    url += "#" + *location;
  }
  if (!range->IsCell()) {
    // A link anchored on a range covers each of its cells; the office links cells one by one,
    // once it is known that every one of them may be linked.
    const auto& at = range->Position();
    Bridged([&] {
      CheckLinksAllowed(
          at, static_cast<sal_Int32>(range->LastRow()), static_cast<sal_Int32>(range->LastColumn()), "linked",
          "Cannot add a hyperlink to " + CellName(at.row, at.column) + ":" +
              CellName(static_cast<sal_Int32>(range->LastRow()), static_cast<sal_Int32>(range->LastColumn())));
    });
    const std::int64_t cells = (range->LastRow() - range->Position().row + 1) *
                               (range->LastColumn() - range->Position().column + 1);
    if (cells > kMaxLinksPerSheet) {
      throw EOleException(automation::hr::kFail, "Cannot add a hyperlink to a range of " + std::to_string(cells) +
                                                     " cells; a worksheet holds at most " +
                                                     std::to_string(kMaxLinksPerSheet) + " hyperlinks");
    }
    std::shared_ptr<xl::Hyperlink> first;
    for (std::int64_t row = 0; row <= range->LastRow() - range->Position().row; ++row) {
      for (std::int64_t column = 0; column <= range->LastColumn() - range->Position().column; ++column) {
        auto cell = range->Item(static_cast<std::int32_t>(row + 1), static_cast<std::int32_t>(column + 1));
        auto link = Add(*cell, address, subAddress, automation::Missing{}, textToDisplay);
        if (!first) first = link;
      }
    }
    return first;
  }
  return Bridged([&]() -> std::shared_ptr<xl::Hyperlink> {
    CellCache& cache = range->Cache();
    const auto& at = range->Position();
    document_->CheckNoOthersChanges();
    CheckLinksAllowed(at, at.row, at.column, "linked", "Cannot add a hyperlink to " + CellName(at.row, at.column));
    const auto type = cache.Type(at);
    if (type == css::table::CellContentType_VALUE || type == css::table::CellContentType_FORMULA) {
      // A field would turn the cell into text; the cell's own link keeps a number a number.
      cache.Properties(at)->setPropertyValue(U("Hyperlink"), Any(U(url)));
      document_->ownChanges = true;
      return std::make_shared<OfficeHyperlink>(cache.Properties(at), false, at);
    }
    Reference<css::text::XText> text(cache.Cell(at), UNO_QUERY_THROW);
    if (!cache.text) cache.text = text->getString();
    OUString shown = *cache.text;
    if (const auto* display = std::get_if<std::string>(&textToDisplay)) shown = U(*display);
    if (shown.isEmpty()) shown = U(url);
    auto field = document_->Factory()->createInstance(U("com.sun.star.text.TextField.URL"));
    Reference<css::beans::XPropertySet> fieldProperties(field, UNO_QUERY_THROW);
    fieldProperties->setPropertyValue(U("URL"), Any(U(url)));
    fieldProperties->setPropertyValue(U("Representation"), Any(shown));
    auto cursor = text->createTextCursor();
    cursor->gotoEnd(true);
    // Absorbing the whole text replaces it, and any link it held, by the one field.
    text->insertTextContent(Reference<css::text::XTextRange>(cursor.get()),
                            Reference<css::text::XTextContent>(field, UNO_QUERY_THROW), true);
    document_->ownChanges = true;
    cache.text.reset();
    return std::make_shared<OfficeHyperlink>(fieldProperties, true, at);
  });
}

class OfficeWorksheet : public xl::Worksheet {
 public:
  OfficeWorksheet(std::shared_ptr<Document> document, Reference<css::sheet::XSpreadsheet> sheet)
      : document_(std::move(document)), sheet_(std::move(sheet)) {}

  std::string Name() override {
    return Bridged([&] { return S(Reference<css::container::XNamed>(sheet_, UNO_QUERY_THROW)->getName()); });
  }
  void Activate(std::int32_t) override {
    Bridged([&] {
      auto controller = document_->model->getCurrentController();
      Reference<css::sheet::XSpreadsheetView> view(controller, UNO_QUERY);
      if (view.is()) view->setActiveSheet(sheet_);
    });
  }
  std::shared_ptr<xl::Range> Cells() override {
    return std::make_shared<OfficeRange>(CellPosition{document_, sheet_, 0, 0}, kSheetRows, kSheetColumns);
  }
  std::shared_ptr<xl::Range> GetRange(xl::Range& cell1, xl::Range& cell2) override {
    auto* first = dynamic_cast<OfficeRange*>(&cell1);
    auto* last = dynamic_cast<OfficeRange*>(&cell2);
    if (!first || !last) automation::ThrowInterfaceNotSupported();
    if (first->Position().sheet != sheet_ || last->Position().sheet != sheet_) {
      throw EOleException(automation::hr::kFail, "Cannot make a range: its corners are not cells of this worksheet");
    }
    // The smallest range holding both: either corner may itself be a range.
    CellPosition at = first->Position();
    at.row = std::min(first->Position().row, last->Position().row);
    at.column = std::min(first->Position().column, last->Position().column);
    const std::int64_t lastRow = std::max(first->LastRow(), last->LastRow());
    const std::int64_t lastColumn = std::max(first->LastColumn(), last->LastColumn());
    const auto rows = static_cast<sal_Int32>(lastRow - at.row + 1);
    const auto columns = static_cast<sal_Int32>(lastColumn - at.column + 1);
    auto range = std::make_shared<OfficeRange>(std::move(at), rows, columns);
    range->ShareCell(*first);
    return range;
  }
  std::shared_ptr<xl::Hyperlinks> GetHyperlinks() override {
    return std::make_shared<OfficeHyperlinks>(document_, std::vector<std::shared_ptr<OfficeHyperlink>>{}, false);
  }

 private:
  std::shared_ptr<Document> document_;
  Reference<css::sheet::XSpreadsheet> sheet_;
};

class OfficeSheets : public xl::Sheets {
 public:
  explicit OfficeSheets(std::shared_ptr<Document> document) : document_(std::move(document)) {
    sheets_ = Bridged(
        [&] { return Reference<css::container::XIndexAccess>(document_->spreadsheet->getSheets(), UNO_QUERY_THROW); });
  }
  std::int32_t Count() override {
    return Bridged([&] { return static_cast<std::int32_t>(sheets_->getCount()); });
  }
  std::shared_ptr<xl::Object> Item(std::int32_t index) override {
    return Bridged([&]() -> std::shared_ptr<xl::Object> {
      if (index < 1 || index > sheets_->getCount()) throw EOleException(automation::hr::kBadIndex, "Invalid index");
      Reference<css::sheet::XSpreadsheet> sheet(sheets_->getByIndex(index - 1), UNO_QUERY_THROW);
      return std::make_shared<OfficeWorksheet>(document_, sheet);
    });
  }

 private:
  std::shared_ptr<Document> document_;
  Reference<css::container::XIndexAccess> sheets_;
};

// The office's export filter for a file extension, for copies in another format.
std::optional<std::string> FilterForExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string extension = AsciiLower(path.substr(dot + 1));
  static const std::map<std::string, std::string> kFilters = {
      {"xlsx", "Calc MS Excel 2007 XML"},
      {"xlsm", "Calc MS Excel 2007 VBA XML"},
      {"xls", "MS Excel 97"},
      {"ods", "calc8"},
  };
  auto it = kFilters.find(extension);
  if (it == kFilters.end()) return std::nullopt;
  return it->second;
}

class OfficeWorkbook : public xl::Workbook {
 public:
  explicit OfficeWorkbook(std::shared_ptr<Document> document) : document_(std::move(document)) {}

  void Activate(std::int32_t) override { document_->Show(true); }
  std::shared_ptr<xl::Sheets> Worksheets() override { return std::make_shared<OfficeSheets>(document_); }

  void Save(std::int32_t) override {
    Bridged([&] {
      Reference<css::frame::XStorable> storable(document_->model, UNO_QUERY_THROW);
      if (storable->isReadonly()) {
        throw EOleException(automation::hr::kFail,
                            document_->path + " is open read-only in the office suite, so it cannot be saved");
      }
      const std::string& path = document_->path;
      document_->CheckNoOthersChanges();
      // The office asks whether to overwrite a file that changed since it was loaded only
      // once per document, and writes a deleted one again even when told not to.
      const std::optional<FileIdentity> before = IdentityOf(path);
      if (document_->stale || !before || before != document_->file) {
        document_->stale = true;
        throw EOleException(automation::hr::kFail, ChangedByOthersMessage(path));
      }
      std::string lockBefore;
      ReadSmallFile(LockFilePath(path), kLockFileLimit, &lockBefore);
      const std::size_t questionsBefore = OfficeQuestionsAsked().size();
      // Stored in the format it was loaded from. storeSelf is store() that takes the handler:
      // a document the user opened in the office before carries the office's own.
      Reference<css::frame::XStorable2> storable2(document_->model, UNO_QUERY_THROW);
      bool officeEnded = false;
      try {
        Unattended(OfficeWait::Store, path, [&](const css::beans::PropertyValue& handler) {
          try {
            storable2->storeSelf(Properties({handler}));
          } catch (const css::lang::DisposedException&) {
            officeEnded = true;
            throw;
          }
          return true;
        });
      } catch (const EOleException&) {
        const auto asked = OfficeQuestionsAsked();
        if (std::find(asked.begin() + static_cast<std::ptrdiff_t>(std::min(questionsBefore, asked.size())), asked.end(),
                      "com.sun.star.document.ChangedByOthersRequest") != asked.end()) {
          document_->stale = true;
        }
        if (officeEnded) {
          // The office ended while it stored: it may have replaced the file already.
          if (document_->loadedHere) RemoveLockOfEndedOffice(lockBefore);
          if (IdentityOf(path) != before) {
            throw EOleException(automation::hr::kFail,
                                path + ": the office ended during the save; the file may hold the new links: check it");
          }
        }
        throw;
      }
      document_->file = IdentityOf(path);
      document_->ownChanges = false;
    });
  }

  void SaveCopyAs(const std::string& path, std::int32_t) override {
    Bridged([&] {
      Reference<css::frame::XStorable> storable(document_->model, UNO_QUERY_THROW);
      std::string filter;
      if (auto byName = FilterForExtension(path)) {
        filter = *byName;
      } else {
        for (const auto& argument : document_->model->getArgs()) {
          if (argument.Name == "FilterName") {
            OUString name;
            argument.Value >>= name;
            filter = S(name);
          }
        }
      }
      Unattended(OfficeWait::Store, path, [&](const css::beans::PropertyValue& handler) {
        storable->storeToURL(U(FileUrlOf(path)), Properties({Property("FilterName", Any(U(filter))),
                                                             Property("Overwrite", Any(true)), handler}));
        return true;
      });
    });
  }

  void Close(std::int32_t) override {
    // A document that was open before the tool came stays open, as its user left it.
    if (!document_->loadedHere) return;
    Bridged(OfficeWait::Close, [&] {
      Reference<css::util::XCloseable> closeable(document_->model, UNO_QUERY);
      if (closeable.is()) closeable->close(true);
    });
    document_->loadedHere = false;
    document_->closed = true;
  }

  std::string FullName() override { return document_->path; }
  const Document& Of() const { return *document_; }

 private:
  // A lock file is at most a line of five short fields.
  static constexpr std::size_t kLockFileLimit = 64 * 1024;

  // The lock file the office made for the document this tool loaded, once that office has
  // ended: only while it is still exactly what the office wrote (`written`) and no running
  // office holds it, so that a lock made since by anyone stays.
  void RemoveLockOfEndedOffice(const std::string& written) const {
    const std::string lockFile = LockFilePath(document_->path);
    std::string now;
    if (written.empty() || ReadSmallFile(lockFile, kLockFileLimit, &now) != SmallFileRead::kRead || now != written) {
      return;
    }
    const auto lock = ReadOfficeLock(document_->path);
    if (lock && OwnerOf(*lock) == LockOwner::None) ::unlink(lockFile.c_str());
  }

  std::shared_ptr<Document> document_;
};

class OfficeWorkbooks : public xl::Workbooks {
 public:
  explicit OfficeWorkbooks(std::shared_ptr<OfficeApplication> app) : app_(std::move(app)) {}
  // The office shows the workbook to its user, who may edit it whatever kolvard means to do:
  // it is opened as for editing either way.
  std::shared_ptr<xl::Workbook> Open(const std::string& fileName, std::int32_t, bool readOnly) override {
    return app_->Open(fileName, readOnly);
  }

 private:
  std::shared_ptr<OfficeApplication> app_;
};

}  // namespace

OfficeApplication::OfficeApplication(const Reference<css::uno::XComponentContext>& remote)
    : desktop_(Bridged([&] { return css::frame::Desktop::create(remote); })) {}

bool OfficeApplication::Alive() {
  const OfficeWatch watch(OfficeWait::Call);
  try {
    desktop_->getCurrentComponent();
    return true;
  } catch (const css::uno::Exception&) {
    // An office that does not answer is there, but of no use.
    if (auto ended = watch.Ended()) throw EOleException(automation::hr::kFail, *ended);
    return false;
  }
}

Reference<css::frame::XModel> OfficeApplication::FindOpen(const std::string& path) {
  auto components = desktop_->getComponents()->createEnumeration();
  while (components->hasMoreElements()) {
    Reference<css::frame::XModel> model(components->nextElement(), UNO_QUERY);
    if (!model.is()) continue;
    const std::string url = S(model->getURL());
    if (url.rfind("file://", 0) == 0 && SameFile(PathOfFileUrl(url), path)) return model;
  }
  return {};
}

std::shared_ptr<xl::Workbooks> OfficeApplication::GetWorkbooks() {
  return std::make_shared<OfficeWorkbooks>(shared_from_this());
}

std::shared_ptr<Document> OfficeApplication::Known(const Reference<css::frame::XModel>& model) {
  std::erase_if(documents_, [](const std::shared_ptr<Document>& document) { return document->closed; });
  if (!model.is()) return nullptr;
  for (const auto& document : documents_) {
    if (document->model == model) return document;
  }
  return nullptr;
}

std::shared_ptr<xl::Workbook> OfficeApplication::Open(const std::string& fileName, bool readOnly) {
  std::error_code error;
  const std::string path = std::filesystem::weakly_canonical(std::filesystem::absolute(fileName), error).string();
  if (automation::SniffWorkbookFormat(path) == automation::WorkbookFormat::Xlsb) {
    throw EOleException(automation::hr::kFail,
                        path +
                            ": the office suite reads .xlsb workbooks but cannot save them; save it as .xlsx "
                            "in the spreadsheet application first");
  }
  std::shared_ptr<Document> document;
  Bridged([&] {
    auto open = FindOpen(path);
    auto known = Known(open);
    const bool othersChanges = open.is() && IsModified(open) && !(known && known->ownChanges);
    if (othersChanges && !readOnly) throw EOleException(automation::hr::kFail, UnsavedChangesMessage(path));
    bool loadedHere = true;
    if (known && !othersChanges && (known->stale || IdentityOf(path) != known->file)) {
      // The file changed since this process last read or saved it: read afresh, as the
      // built-in engine does. Only unsaved edits of this process's own go.
      loadedHere = known->loadedHere;
      Reference<css::util::XCloseable>(open, UNO_QUERY_THROW)->close(true);
      known->closed = true;
      known.reset();
      open.clear();
    }
    if (known) {
      document = known;
      return;
    }
    document = std::make_shared<Document>();
    document->path = path;
    // Taken before the load: a change while it loads is then one more reason not to save.
    document->file = IdentityOf(path);
    document->model = open;
    if (!document->model.is()) {
      Reference<css::frame::XComponentLoader> loader(desktop_, UNO_QUERY_THROW);
      Reference<css::lang::XComponent> component;
      try {
        component = Unattended(OfficeWait::Load, path, [&](const css::beans::PropertyValue& handler) {
          component = loader->loadComponentFromURL(
              U(FileUrlOf(path)), U("_blank"), 0,
              Properties({
                  Property("Hidden", Any(false)),
                  // The workbook is opened to be edited, not run.
                  Property("MacroExecMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
                  handler,
              }));
          return component;
        });
      } catch (const EOleException&) {
        // The office may have opened it after all (read-only, say) although it was told no.
        try {
          Reference<css::util::XCloseable> closeable(component, UNO_QUERY);
          if (closeable.is()) closeable->close(true);
        } catch (const css::uno::Exception&) {
        }
        throw;
      }
      if (!component.is()) {
        throw EOleException(automation::hr::kFail, path + ": the office suite could not open it as a spreadsheet");
      }
      document->model.set(component, UNO_QUERY);
      document->loadedHere = loadedHere;
    }
    document->spreadsheet.set(document->model, UNO_QUERY);
    Reference<css::frame::XStorable> storable(document->model, UNO_QUERY);
    std::string refusal;
    if (!document->spreadsheet.is()) {
      refusal = path + ": the office suite opened it, but it is not a spreadsheet";
    } else if (!storable.is() || storable->isReadonly()) {
      refusal = path + ": the office suite opened it read-only (is the file or its folder write-protected?)";
    }
    if (!refusal.empty()) {
      if (document->loadedHere) {
        Reference<css::util::XCloseable> closeable(document->model, UNO_QUERY);
        if (closeable.is()) closeable->close(true);
      }
      throw EOleException(automation::hr::kFail, refusal);
    }
    documents_.push_back(document);
  });
  if (visible_) document->Show(false);
  return std::make_shared<OfficeWorkbook>(document);
}

Reference<css::frame::XModel> DocumentOf(xl::Workbook& workbook) {
  auto* book = dynamic_cast<OfficeWorkbook*>(&workbook);
  return book ? book->Of().model : Reference<css::frame::XModel>();
}

}  // namespace kolvard::office
