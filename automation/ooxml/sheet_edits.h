#pragma once

// The edits a pass makes to a worksheet's own bytes, kept as offsets into the part until a
// save splices them in (sheet_splice.h): the format of each linked cell, and the
// hyperlinks element in its place. Also the cell formats the protection rules look at.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/ooxml/cell_ref.h"
#include "automation/ooxml/protection.h"
#include "automation/ooxml/sheet_scanner.h"
#include "automation/ooxml/sheet_splice.h"
#include "automation/ooxml/styles.h"

namespace kolvard::ooxml {

// The format a cell's or row's start tag names (its `s`); 0 when it names none.
std::uint32_t XfOfTag(std::string_view tag);

// The format of a cell: its own, else its row's (when the row has a custom format), else
// its column's.
std::uint32_t CellXf(SheetScanner& scanner, const ColumnStyles& columns, CellPos cell);

// The first cell of `rect`, row by row, whose format is locked.
std::optional<CellPos> FirstLockedCell(SheetScanner& scanner, const ColumnStyles& columns, const Styles& styles,
                                       const CellRect& rect);

// The cells restyled, by start offset. A pass goes down the sheet, so nearly every edit
// comes after all the others and is appended to a sorted vector; one that does not (a
// range linked above an earlier one) goes to a map. Tens of thousands of edits then cost
// no node each, to make, to walk for the save, or to free.
class CellStyleEdits {
 public:
  // Gives the cells of `anchor` that have an element the look of a link.
  void StyleLinked(SheetScanner& scanner, Styles& styles, const CellRect& anchor);
  bool Empty() const { return inOrder_.empty() && outOfOrder_.empty(); }
  std::size_t Size() const { return inOrder_.size() + outOfOrder_.size(); }
  // The splice edits that write each cell's new format straight into the output, rather
  // than a string per cell.
  void AppendTo(std::vector<SheetEdit>& edits) const;

 private:
  struct Edit {
    std::uint64_t start;  // the cell's start offset, which identifies it
    std::uint64_t tagEnd;
    std::uint32_t xf;
    StyleAttributeAt style;     // in the tag as read (its value is not kept: see below)
    std::string originalValue;  // the tag's own style value, as written
  };
  Edit* Find(std::uint64_t start);
  // For a cell Find did not find.
  void Add(Edit edit);

  std::vector<Edit> inOrder_;
  std::map<std::uint64_t, Edit> outOfOrder_;
};

// The splice edits that put `element` (a serialised hyperlinks element, empty for none) in
// the sheet: in place of the elements it replaces (`old`, whose bytes as read are
// `oldBytes`), or where the format wants a new one, after sheetData and before the
// elements that follow hyperlinks.
void AppendHyperlinksEdits(SheetScanner& scanner, std::string element, const std::vector<TopElement>& old,
                           const std::vector<std::string>& oldBytes, std::vector<SheetEdit>& edits);

}  // namespace kolvard::ooxml
