/*
 * Works out which cell format applies at a position and turns restyled cells and a new hyperlinks
 * element into byte-range edits of the sheet. The scanner supplies offsets and tag bytes;
 * StyleLinked collects pending formats by cell offset, and AppendTo later converts them to
 * SheetEdit entries. Nothing here changes the sheet's bytes. Lock checks read formats from the
 * tags as scanned, so pending restyles do not affect them.
 */
#include "automation/ooxml/sheet_edits.h"

#include <algorithm>
#include <charconv>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/hyperlinks.h"

namespace kolvard::ooxml {

std::uint32_t XfOfTag(std::string_view tag) {
  auto s = SheetScanner::TagAttribute(tag, "s");
  if (!s) return 0;
  std::uint32_t xf = 0;
  auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), xf);
  // A value that is not a number, is negative or overflows 32 bits counts as format 0, like a
  // missing one.
  return ec == std::errc() ? xf : 0;
}

std::uint32_t CellXf(SheetScanner& scanner, const ColumnStyles& columns, CellPos cell) {
  if (const RowSpan* row = scanner.FindRow(cell.row)) {
    // The returned list may hold cells on either side of the wanted column, so the column must
    // match exactly.
    for (const CellSpan& span : scanner.CellsOf(*row, cell.col)) {
      if (span.col == cell.col) return XfOfTag(scanner.View(span.start, span.tagEnd));
    }
    std::string_view tag = scanner.StartTag(row->start);
    auto custom = SheetScanner::TagAttribute(tag, "customFormat");
    // A row's `s` counts only when customFormat is true; otherwise the column decides.
    if (custom && ParseXmlBoolean(*custom).value_or(false)) return XfOfTag(tag);
  }
  return columns.XfOf(cell.col);
}

std::optional<CellPos> FirstLockedCell(SheetScanner& scanner, const ColumnStyles& columns, const Styles& styles,
                                       const CellRect& rect) {
  // Rows without an element all take their cells' formats from the columns: look at
  // those once.
  std::optional<std::int32_t> lockedColumn;
  for (std::int32_t col = rect.first.col; col <= rect.last.col && !lockedColumn; ++col) {
    if (styles.IsLockedXf(columns.XfOf(col))) lockedColumn = col;
  }
  for (std::int32_t row = rect.first.row; row <= rect.last.row; ++row) {
    if (!scanner.FindRow(row)) {
      // With B2:D4 asked for, column C locked and no element for row 2, the answer is C2.
      if (lockedColumn) return CellPos{row, *lockedColumn};
      continue;
    }
    for (std::int32_t col = rect.first.col; col <= rect.last.col; ++col) {
      if (styles.IsLockedXf(CellXf(scanner, columns, {row, col}))) return CellPos{row, col};
    }
  }
  return std::nullopt;
}

CellStyleEdits::Edit* CellStyleEdits::Find(std::uint64_t start) {
  // A start past the last ordered edit skips the binary search, the common case going down a
  // sheet.
  if (!inOrder_.empty() && start <= inOrder_.back().start) {
    auto it = std::lower_bound(inOrder_.begin(), inOrder_.end(), start,
                               [](const Edit& e, std::uint64_t at) { return e.start < at; });
    if (it != inOrder_.end() && it->start == start) return &*it;
  }
  auto late = outOfOrder_.find(start);
  return late == outOfOrder_.end() ? nullptr : &late->second;
}

// Keeps inOrder_ strictly ascending, which Find's binary search relies on: starts 100, 300, 200,
// 400 leave 200 in the map and the rest in the vector.
void CellStyleEdits::Add(Edit edit) {
  if (inOrder_.empty() || edit.start > inOrder_.back().start) {
    inOrder_.push_back(std::move(edit));
  } else {
    const std::uint64_t start = edit.start;
    outOfOrder_.emplace(start, std::move(edit));
  }
}

void CellStyleEdits::StyleLinked(SheetScanner& scanner, Styles& styles, const CellRect& anchor) {
  for (std::int32_t row = anchor.first.row; row <= anchor.last.row; ++row) {
    const RowSpan* span = scanner.FindRow(row);
    if (!span) continue;
    for (const CellSpan& cell : scanner.CellsOf(*span, anchor.last.col)) {
      if (cell.col < anchor.first.col || cell.col > anchor.last.col) continue;
      if (Edit* edit = Find(cell.start)) {
        // Builds on the pending format, not the tag's, so an earlier restyle is not lost.
        edit->xf = styles.HyperlinkXfFor(edit->xf);
        continue;
      }
      const std::string_view tag = scanner.View(cell.start, cell.tagEnd);
      const std::uint32_t xf = XfOfTag(tag);
      const std::uint32_t linked = styles.HyperlinkXfFor(xf);
      if (linked == xf) continue;
      StyleAttributeAt style = FindStyleAttribute(tag);
      std::string originalValue(style.value);
      // The view points into the scanner's text, which the edit may outlive, so only the copy is
      // kept.
      style.value = {};
      Add(Edit{cell.start, cell.tagEnd, linked, style, std::move(originalValue)});
    }
  }
}

void CellStyleEdits::AppendTo(std::vector<SheetEdit>& edits) const {
  edits.reserve(edits.size() + Size());
  const auto append = [&edits](const Edit& edit) {
    SheetEdit e;
    e.start = edit.start;
    e.end = edit.tagEnd;
    e.restyle = true;
    e.xf = edit.xf;
    e.style = edit.style;
    // A cell written s="5" whose edit ends at 5 again is marked as unchanged.
    e.same = edit.style.present && edit.originalValue == std::to_string(edit.xf);
    edits.push_back(std::move(e));
  };
  for (const Edit& e : inOrder_) append(e);
  for (const auto& [start, e] : outOfOrder_) append(e);
}

void AppendHyperlinksEdits(SheetScanner& scanner, std::string element, const std::vector<TopElement>& old,
                           const std::vector<std::string>& oldBytes, std::vector<SheetEdit>& edits) {
  if (!old.empty()) {
    for (std::size_t i = 0; i < old.size(); ++i) {
      SheetEdit e;
      e.start = old[i].start;
      e.end = old[i].end;
      // The first old element's place takes the new text and the others are emptied; an empty
      // `element` thus removes them all. `oldBytes` must match `old` index for index.
      e.text = i == 0 ? std::move(element) : std::string();
      e.same = e.text == oldBytes[i];
      edits.push_back(std::move(e));
    }
    return;
  }
  if (element.empty()) return;
  // Without a later element to precede, the new one goes just before the root's end tag.
  std::uint64_t at = scanner.RootEndTag();
  bool afterSheetData = false;
  for (const TopElement& top : scanner.TopLevel()) {
    if (top.local == "sheetData") {
      afterSheetData = true;
      continue;
    }
    if (afterSheetData && ComesAfterHyperlinks(top.local)) {
      at = top.start;
      break;
    }
  }
  // For an empty root, RootEndTag is the offset after the whole tag, so inserting there would land
  // outside the root.
  if (scanner.RootIsEmpty()) {
    throw FormatError(scanner.PartName() + " has an empty root element, so no hyperlink can be added to it");
  }
  SheetEdit e;
  // An empty range inserts without replacing any bytes.
  e.start = e.end = at;
  e.text = std::move(element);
  edits.push_back(std::move(e));
}

}  // namespace kolvard::ooxml
