#include "automation/ooxml/sheet_scanner.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "automation/ooxml/cell_ref.h"
#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_util.h"

namespace kolvard::ooxml {

namespace {

std::optional<std::int64_t> ParseInt(std::string_view text) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

// Column of a cell reference such as "AB12" (row digits ignored); 0 when malformed.
std::int32_t ColumnOfRef(std::string_view ref) {
  std::size_t i = 0;
  if (i < ref.size() && ref[i] == '$') ++i;
  std::size_t start = i;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) ++i;
  return automation::ColumnFromLetters(ref.substr(start, i - start)).value_or(0);
}

// Walks the cells of a row whose bytes are all at hand (`row` starts at offset `base` of
// the part), from `walk`, appending them to `cells`, up to and including the first cell in
// column `stopAt` while the columns keep ascending (a cell out of order walks the whole
// row). The row must be plain: cells only, each with a good reference, no comments, CDATA
// or processing instructions; anything else gives kNotPlain, and the careful walk then
// reads the row (and reports what is wrong with it).
SheetScanner::RowWalk::Result WalkPlainRow(std::string_view row, std::uint64_t base, std::int32_t stopAt,
                                           SheetScanner::RowWalk& walk, std::vector<CellSpan>& cells) {
  using Result = SheetScanner::RowWalk::Result;
  using TagRead = XmlTokenizer::TagRead;
  XmlTokenizer::Tag tag{};
  if (walk.pos == 0) {
    if (XmlTokenizer::ReadTagIn(row, 0, tag) != TagRead::kTag) return Result::kNotPlain;
    if (tag.kind == XmlTokenizer::TagKind::kEmpty) return Result::kRowEnd;
    walk.pos = tag.end;
  }
  while (true) {
    const std::size_t lt = row.find('<', walk.pos);
    if (lt == std::string_view::npos || lt + 1 >= row.size()) return Result::kNotPlain;
    if (row[lt + 1] == '/') return Result::kRowEnd;  // the row's end tag: the row's span ends with it
    if (XmlTokenizer::ReadTagIn(row, lt, tag) != TagRead::kTag) return Result::kNotPlain;
    const std::string_view name = XmlTokenizer::NameIn(row, tag);
    if (LocalName(name) != "c") return Result::kNotPlain;
    const std::uint64_t end = tag.kind == XmlTokenizer::TagKind::kEmpty
                                  ? tag.end
                                  : XmlTokenizer::ElementEndIn(row, tag.end, name);
    if (end == XmlTokenizer::npos) return Result::kNotPlain;
    std::int32_t next = walk.col + 1;
    if (auto r = SheetScanner::TagAttribute(row.substr(lt, tag.end - lt), "r")) {
      next = ColumnOfRef(*r);
      if (next == 0) return Result::kNotPlain;
    }
    if (next > kMaxColumns) return Result::kNotPlain;
    if (next <= walk.col) walk.ascending = false;
    walk.col = next;
    walk.pos = end;
    cells.push_back({next, base + lt, base + tag.end, base + end});
    if (next == stopAt && walk.ascending) return Result::kStopped;
  }
}

}  // namespace

SheetScanner::SheetScanner(std::function<std::unique_ptr<PartStream>()> open, std::string partName,
                           std::vector<std::string> keptElements, std::size_t chunk)
    : xml_(std::move(open), std::move(partName), chunk), kept_(std::move(keptElements)) {}

std::string_view SheetScanner::RootName() const { return rootName_; }

std::optional<std::string_view> SheetScanner::TagAttribute(std::string_view tag, std::string_view name) {
  std::optional<std::string_view> found;
  ForEachTagAttribute(tag, [&](std::string_view attr, std::size_t begin, std::size_t end) {
    if (attr != name) return false;
    found = tag.substr(begin, end - begin);
    return true;
  });
  return found;
}

void SheetScanner::ReadRootTag(const Tag& tag) {
  rootName_ = std::string(xml_.NameOf(tag));
  std::string_view text = xml_.View(tag.start, tag.end);
  // Walk the attributes once for xmlns and xmlns:p.
  ForEachTagAttribute(text, [&](std::string_view name, std::size_t begin, std::size_t end) {
    std::string value = DecodeXmlText(text.substr(begin, end - begin));
    if (name == "xmlns") rootNs_[""] = value;
    else if (name.substr(0, 6) == "xmlns:") rootNs_[std::string(name.substr(6))] = value;
    return false;
  });
  if (LocalName(rootName_) != "worksheet") {
    throw FormatError(PartName() + " is not a worksheet (its root is <" + rootName_ + ">)");
  }
}

bool SheetScanner::Step() {
  constexpr auto npos = XmlTokenizer::npos;
  xml_.KeepFrom(pos_);
  switch (phase_) {
    case Phase::kDone: return false;
    case Phase::kProlog: {
      std::uint64_t lt = xml_.FindChar('<', pos_);
      if (lt == npos) throw FormatError(PartName() + " has no root element");
      Tag tag = xml_.ReadTag(lt);
      pos_ = tag.end;
      if (tag.kind == TagKind::kStart || tag.kind == TagKind::kEmpty) {
        ReadRootTag(tag);
        if (tag.kind == TagKind::kEmpty) {
          rootEndTag_ = tag.end;
          rootEmpty_ = true;
          phase_ = Phase::kDone;
        } else {
          phase_ = Phase::kChildren;
        }
      } else if (tag.kind == TagKind::kEnd || tag.kind == TagKind::kCdata) {
        throw FormatError(PartName() + " is not well-formed XML (no root element)");
      }
      return true;
    }
    case Phase::kChildren: {
      std::uint64_t lt = xml_.FindChar('<', pos_);
      if (lt == npos) xml_.Truncated();
      Tag tag = xml_.ReadTag(lt);
      if (tag.kind == TagKind::kEnd) {
        rootEndTag_ = lt;
        pos_ = tag.end;
        phase_ = Phase::kDone;
        return true;
      }
      if (tag.kind != TagKind::kStart && tag.kind != TagKind::kEmpty) {
        pos_ = tag.end;
        return true;
      }
      std::string local(LocalName(xml_.NameOf(tag)));
      if (local == "sheetData" && tag.kind == TagKind::kStart) {
        sheetDataIndex_ = top_.size();
        top_.push_back({local, lt, 0, {}});
        pos_ = tag.end;
        phase_ = Phase::kRows;
        return true;
      }
      const bool keep = std::find(kept_.begin(), kept_.end(), local) != kept_.end();
      std::uint64_t end = xml_.SkipElement(tag, keep);
      top_.push_back({local, lt, end, keep ? std::string(xml_.View(lt, end)) : std::string()});
      pos_ = end;
      return true;
    }
    case Phase::kRows: {
      std::uint64_t lt = xml_.FindChar('<', pos_);
      if (lt == npos) xml_.Truncated();
      Tag tag = xml_.ReadTag(lt);
      if (tag.kind == TagKind::kEnd) {
        top_[sheetDataIndex_].end = tag.end;
        pos_ = tag.end;
        phase_ = Phase::kChildren;
        return true;
      }
      if (tag.kind != TagKind::kStart && tag.kind != TagKind::kEmpty) {
        pos_ = tag.end;
        return true;
      }
      std::string_view name = xml_.NameOf(tag);
      if (LocalName(name) != "row") {
        pos_ = xml_.SkipElement(tag, false);
        return true;
      }
      std::int64_t number = rows_.empty() ? 1 : static_cast<std::int64_t>(rows_.back().row) + 1;
      std::string_view startTag = xml_.View(tag.start, tag.end);
      if (auto r = TagAttribute(startTag, "r")) {
        auto parsed = ParseInt(*r);
        if (!parsed || *parsed < 1 || *parsed > kMaxRows) {
          throw FormatError(PartName() + " has a row numbered '" + std::string(*r) + "'");
        }
        number = *parsed;
      }
      if (number > kMaxRows) throw FormatError(PartName() + " has more than " + std::to_string(kMaxRows) + " rows");
      const std::uint64_t end = xml_.ElementEnd(tag);
      if (end == npos) xml_.Truncated();
      if (end - lt > 0xFFFFFFFFu) throw FormatError(PartName() + " has a row longer than 4 GiB");
      if (!rows_.empty() && number <= rows_.back().row) ascending_ = false;
      rows_.push_back({lt, static_cast<std::uint32_t>(end - lt), static_cast<std::int32_t>(number)});
      pos_ = end;
      return true;
    }
  }
  return false;
}

void SheetScanner::ScanAll() {
  // While nothing has been let go, hold the part from its start: a part that fits in the
  // held window is then at hand whole, and saving it needs no second inflating.
  if (phase_ != Phase::kDone) xml_.HoldFrom(xml_.WindowStart() == 0 ? 0 : lastAsked_, kHeldWindow);
  while (Step()) {
  }
  // Bytes after the root (comments, white space) belong to the part too.
  xml_.KeepFrom(pos_);
  xml_.ReadToEnd();
}

const std::string& SheetScanner::Bytes() {
  if (!haveWhole_) {
    whole_ = xml_.WholeText();
    haveWhole_ = true;
  }
  return whole_;
}

std::string_view SheetScanner::StartTag(std::uint64_t at) {
  Tag tag = xml_.ReadTag(at);
  return xml_.View(tag.start, tag.end);
}

const RowSpan* SheetScanner::FindRow(std::int32_t row) {
  const RowSpan* found = LookUpRow(row);
  if (found) lastAsked_ = found->start;
  return found;
}

const RowSpan* SheetScanner::LookUpRow(std::int32_t row) {
  while (phase_ != Phase::kDone && ascending_ && (rows_.empty() || rows_.back().row < row)) Step();
  if (!ascending_) {
    while (Step()) {
    }
    if (rowMap_.empty()) {
      for (std::size_t i = 0; i < rows_.size(); ++i) rowMap_.emplace(rows_[i].row, i);
    }
    auto it = rowMap_.find(row);
    return it == rowMap_.end() ? nullptr : &rows_[it->second];
  }
  // Sequential reads ask for the row at or right after the previous answer.
  if (rowHint_ < rows_.size() && rows_[rowHint_].row <= row) {
    for (std::size_t k = rowHint_; k < rows_.size() && k < rowHint_ + 4; ++k) {
      if (rows_[k].row == row) {
        rowHint_ = k;
        return &rows_[k];
      }
      if (rows_[k].row > row) return nullptr;
    }
  }
  auto it = std::lower_bound(rows_.begin(), rows_.end(), row,
                             [](const RowSpan& span, std::int32_t r) { return span.row < r; });
  if (it == rows_.end() || it->row != row) return nullptr;
  rowHint_ = static_cast<std::size_t>(it - rows_.begin());
  return &*it;
}

const std::vector<CellSpan>& SheetScanner::CellsOf(const RowSpan& row, std::int32_t throughCol) {
  if (cachedRowStart_ != static_cast<std::int64_t>(row.start)) {
    cachedCells_.clear();
    cachedRowStart_ = static_cast<std::int64_t>(row.start);
    cachedWalk_ = RowWalk{};
    cachedWhole_ = false;
  }
  if (cachedWhole_) return cachedCells_;
  // A reader of one column stops at its cell: the rest of the row is walked only when asked
  // for. The walk so far ascends, so a cell already walked is found among those.
  for (const CellSpan& cell : cachedCells_) {
    if (cell.col == throughCol) return cachedCells_;
  }
  xml_.KeepFrom(row.start);
  const RowWalk::Result result = WalkPlainRow(xml_.View(row.start, row.End()), row.start, throughCol, cachedWalk_,
                                              cachedCells_);
  if (result != RowWalk::Result::kNotPlain) {
    cachedWhole_ = result == RowWalk::Result::kRowEnd;
    return cachedCells_;
  }
  // The careful walk: any row, and the errors of a broken one. A row that fails is not
  // kept, so every read that reaches the broken cell fails alike.
  cachedCells_.clear();
  cachedWhole_ = true;
  try {
    WalkRowCarefully(row);
  } catch (...) {
    cachedRowStart_ = -1;
    cachedCells_.clear();
    throw;
  }
  return cachedCells_;
}

void SheetScanner::WalkRowCarefully(const RowSpan& row) {
  constexpr auto npos = XmlTokenizer::npos;
  Tag rowTag = xml_.ReadTag(row.start);
  if (rowTag.kind == TagKind::kEmpty) return;
  const std::uint64_t rowEnd = row.End();
  std::uint64_t pos = rowTag.end;
  std::int32_t col = 0;
  while (pos < rowEnd) {
    std::uint64_t lt = xml_.FindChar('<', pos);
    if (lt == npos || lt >= rowEnd) break;
    Tag tag = xml_.ReadTag(lt);
    if (tag.kind == TagKind::kEnd) break;  // the row's own end tag
    if (tag.kind != TagKind::kStart && tag.kind != TagKind::kEmpty) {
      pos = tag.end;
      continue;
    }
    std::string_view name = xml_.NameOf(tag);
    if (LocalName(name) != "c") {
      pos = xml_.SkipElement(tag);
      continue;
    }
    std::uint64_t end = xml_.ElementEnd(tag, rowEnd);
    if (end == npos) end = xml_.SkipElement(tag);
    std::string_view startTag = xml_.View(tag.start, tag.end);
    std::int32_t next = col + 1;
    if (auto r = TagAttribute(startTag, "r")) {
      std::int32_t parsed = ColumnOfRef(*r);
      if (parsed == 0) {
        throw FormatError(PartName() + " has a cell with the reference '" + std::string(*r) + "'");
      }
      next = parsed;
    }
    if (next > kMaxColumns) {
      throw FormatError(PartName() + " has a cell past column " + std::to_string(kMaxColumns) + " in row " +
                        std::to_string(row.row));
    }
    col = next;
    cachedCells_.push_back({col, lt, tag.end, end});
    pos = end;
  }
}

const CellSpan* SheetScanner::FindCell(std::int32_t row, std::int32_t col) {
  const RowSpan* span = FindRow(row);
  if (!span) return nullptr;
  const std::vector<CellSpan>& cells = CellsOf(*span, col);
  // Cells are normally in column order; fall back to a walk when they are not.
  auto it = std::lower_bound(cells.begin(), cells.end(), col,
                             [](const CellSpan& c, std::int32_t value) { return c.col < value; });
  if (it != cells.end() && it->col == col) return &*it;
  for (const CellSpan& cell : cells) {
    if (cell.col == col) return &cell;
  }
  return nullptr;
}

pugi::xml_node SheetScanner::ParseCell(const CellSpan& cell) {
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  std::string_view bytes = xml_.View(cell.start, cell.end);
  pugi::xml_parse_result result = cellDoc_.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_utf8);
  if (!result) {
    throw FormatError(PartName() + " is not well-formed XML (" + result.description() + " near byte " +
                      std::to_string(cell.start + static_cast<std::uint64_t>(result.offset)) + ")");
  }
  return cellDoc_.document_element();
}

}  // namespace kolvard::ooxml
