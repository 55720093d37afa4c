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

}  // namespace

SheetScanner::SheetScanner(std::unique_ptr<PartStream> stream, std::string partName)
    : partName_(std::move(partName)), stream_(std::move(stream)) {
  // Reserving the declared size avoids copies as the part grows; the memory is only
  // touched as bytes arrive. A lying size is bounded by the package's part limit.
  data_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stream_->DeclaredSize(), 1ull << 30)));
}

bool SheetScanner::Inflate() {
  if (eof_) return false;
  std::size_t got = stream_->ReadInto(data_, chunk_);
  chunk_ = std::min<std::size_t>(chunk_ * 2, 8u << 20);
  if (got == 0) {
    eof_ = true;
    stream_.reset();
    return false;
  }
  return true;
}

bool SheetScanner::Available(std::uint64_t n) {
  while (data_.size() < n) {
    if (!Inflate()) return false;
  }
  return true;
}

std::uint64_t SheetScanner::FindChar(char c, std::uint64_t from) {
  while (true) {
    if (from < data_.size()) {
      const void* hit = std::memchr(data_.data() + from, c, data_.size() - from);
      if (hit) return static_cast<std::uint64_t>(static_cast<const char*>(hit) - data_.data());
      from = data_.size();
    }
    if (!Inflate()) return std::string::npos;
  }
}

std::uint64_t SheetScanner::FindText(std::string_view text, std::uint64_t from) {
  while (true) {
    std::size_t hit = data_.find(text, from);
    if (hit != std::string::npos) return hit;
    if (data_.size() >= text.size()) from = std::max<std::uint64_t>(from, data_.size() - text.size() + 1);
    if (!Inflate()) return std::string::npos;
  }
}

void SheetScanner::Truncated() const {
  throw FormatError(partName_ + " ends in the middle of its XML (the part is truncated or damaged)");
}

SheetScanner::Tag SheetScanner::ReadTag(std::uint64_t lt) {
  if (!Available(lt + 2)) Truncated();
  Tag tag{TagKind::kStart, lt, lt + 1, lt + 1, 0};
  char next = data_[lt + 1];
  auto endAfter = [&](std::string_view closer, std::uint64_t from) {
    std::uint64_t hit = FindText(closer, from);
    if (hit == std::string::npos) Truncated();
    return hit + closer.size();
  };
  if (next == '?') {
    tag.kind = TagKind::kPi;
    tag.end = endAfter("?>", lt + 2);
    return tag;
  }
  if (next == '!') {
    Available(lt + 9);
    if (data_.compare(lt, 4, "<!--") == 0) {
      tag.kind = TagKind::kComment;
      tag.end = endAfter("-->", lt + 4);
      return tag;
    }
    if (data_.compare(lt, 9, "<![CDATA[") == 0) {
      tag.kind = TagKind::kCdata;
      tag.end = endAfter("]]>", lt + 9);
      return tag;
    }
    throw FormatError(partName_ + " contains a document type declaration, which workbook parts never have");
  }
  std::uint64_t i = lt + 1;
  if (next == '/') {
    tag.kind = TagKind::kEnd;
    ++i;
  }
  tag.nameStart = i;
  while (true) {
    if (!Available(i + 1)) Truncated();
    char c = data_[i];
    if (IsXmlSpace(c) || c == '>' || c == '/') break;
    ++i;
  }
  tag.nameEnd = i;
  if (tag.nameEnd == tag.nameStart) {
    throw FormatError(partName_ + " is not well-formed XML (a tag without a name at byte " + std::to_string(lt) + ")");
  }
  while (true) {
    if (!Available(i + 1)) Truncated();
    char c = data_[i];
    if (c == '"' || c == '\'') {
      std::uint64_t close = FindChar(c, i + 1);
      if (close == std::string::npos) Truncated();
      i = close + 1;
      continue;
    }
    if (c == '>') {
      tag.end = i + 1;
      if (tag.kind != TagKind::kEnd && data_[i - 1] == '/') tag.kind = TagKind::kEmpty;
      return tag;
    }
    if (c == '<') {
      throw FormatError(partName_ + " is not well-formed XML ('<' inside a tag at byte " + std::to_string(i) + ")");
    }
    ++i;
  }
}

std::uint64_t SheetScanner::SkipElement(const Tag& start) {
  if (start.kind == TagKind::kEmpty) return start.end;
  int depth = 1;
  std::uint64_t pos = start.end;
  while (true) {
    std::uint64_t lt = FindChar('<', pos);
    if (lt == std::string::npos) Truncated();
    Tag tag = ReadTag(lt);
    if (tag.kind == TagKind::kStart) ++depth;
    if (tag.kind == TagKind::kEnd && --depth == 0) return tag.end;
    pos = tag.end;
  }
}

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
  rootName_ = std::string(NameOf(tag));
  std::string_view text = std::string_view(data_).substr(tag.start, tag.end - tag.start);
  // Walk the attributes once for xmlns and xmlns:p.
  ForEachTagAttribute(text, [&](std::string_view name, std::size_t begin, std::size_t end) {
    std::string value = DecodeXmlText(text.substr(begin, end - begin));
    if (name == "xmlns") rootNs_[""] = value;
    else if (name.substr(0, 6) == "xmlns:") rootNs_[std::string(name.substr(6))] = value;
    return false;
  });
  if (LocalName(rootName_) != "worksheet") {
    throw FormatError(partName_ + " is not a worksheet (its root is <" + rootName_ + ">)");
  }
}

bool SheetScanner::Step() {
  switch (phase_) {
    case Phase::kDone:
      return false;
    case Phase::kProlog: {
      std::uint64_t lt = FindChar('<', pos_);
      if (lt == std::string::npos) throw FormatError(partName_ + " has no root element");
      Tag tag = ReadTag(lt);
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
        throw FormatError(partName_ + " is not well-formed XML (no root element)");
      }
      return true;
    }
    case Phase::kChildren: {
      std::uint64_t lt = FindChar('<', pos_);
      if (lt == std::string::npos) Truncated();
      Tag tag = ReadTag(lt);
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
      std::string local(LocalName(NameOf(tag)));
      if (local == "sheetData" && tag.kind == TagKind::kStart) {
        sheetDataIndex_ = top_.size();
        top_.push_back({local, lt, 0});
        pos_ = tag.end;
        phase_ = Phase::kRows;
        return true;
      }
      std::uint64_t end = SkipElement(tag);
      top_.push_back({local, lt, end});
      pos_ = end;
      return true;
    }
    case Phase::kRows: {
      std::uint64_t lt = FindChar('<', pos_);
      if (lt == std::string::npos) Truncated();
      Tag tag = ReadTag(lt);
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
      std::string_view name = NameOf(tag);
      if (LocalName(name) != "row") {
        pos_ = SkipElement(tag);
        return true;
      }
      std::int64_t number = rows_.empty() ? 1 : static_cast<std::int64_t>(rows_.back().row) + 1;
      std::string_view startTag = std::string_view(data_).substr(tag.start, tag.end - tag.start);
      if (auto r = TagAttribute(startTag, "r")) {
        auto parsed = ParseInt(*r);
        if (!parsed || *parsed < 1 || *parsed > kMaxRows) {
          throw FormatError(partName_ + " has a row numbered '" + std::string(*r) + "'");
        }
        number = *parsed;
      }
      if (number > kMaxRows) throw FormatError(partName_ + " has more than " + std::to_string(kMaxRows) + " rows");
      std::uint64_t end = tag.end;
      if (tag.kind == TagKind::kStart) {
        // Fast path: the row ends at the first "</row>" unless a comment or CDATA section
        // inside it could hide one; then the careful scanner decides.
        std::string closer = "</" + std::string(name);
        std::uint64_t hit = FindText(closer, tag.end);
        if (hit == std::string::npos) Truncated();
        std::string_view inside = std::string_view(data_).substr(tag.end, hit - tag.end);
        if (inside.find("<!") != std::string_view::npos) {
          end = SkipElement(tag);
        } else {
          Tag close = ReadTag(hit);
          if (close.nameEnd != hit + closer.size()) {
            end = SkipElement(tag);  // "</rowX>": not our end tag
          } else {
            end = close.end;
          }
        }
      }
      if (!rows_.empty() && number <= rows_.back().row) ascending_ = false;
      rows_.push_back({static_cast<std::int32_t>(number), lt, end});
      pos_ = end;
      return true;
    }
  }
  return false;
}

void SheetScanner::ScanAll() {
  while (Step()) {
  }
  // Bytes after the root (comments, white space) belong to the part too.
  while (Inflate()) {
  }
}

const RowSpan* SheetScanner::FindRow(std::int32_t row) {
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

const std::vector<CellSpan>& SheetScanner::CellsOf(const RowSpan& row) {
  if (cachedRowStart_ == static_cast<std::int64_t>(row.start)) return cachedCells_;
  cachedCells_.clear();
  cachedRowStart_ = static_cast<std::int64_t>(row.start);
  Tag rowTag = ReadTag(row.start);
  if (rowTag.kind == TagKind::kEmpty) return cachedCells_;
  std::uint64_t pos = rowTag.end;
  std::int32_t col = 0;
  while (pos < row.end) {
    std::uint64_t lt = FindChar('<', pos);
    if (lt == std::string::npos || lt >= row.end) break;
    Tag tag = ReadTag(lt);
    if (tag.kind == TagKind::kEnd) break;  // the row's own end tag
    if (tag.kind != TagKind::kStart && tag.kind != TagKind::kEmpty) {
      pos = tag.end;
      continue;
    }
    std::uint64_t end = SkipElement(tag);
    if (LocalName(NameOf(tag)) == "c") {
      std::string_view startTag = std::string_view(data_).substr(tag.start, tag.end - tag.start);
      std::int32_t next = col + 1;
      if (auto r = TagAttribute(startTag, "r")) {
        std::int32_t parsed = ColumnOfRef(*r);
        if (parsed == 0) {
          throw FormatError(partName_ + " has a cell with the reference '" + std::string(*r) + "'");
        }
        next = parsed;
      }
      if (next > kMaxColumns) {
        throw FormatError(partName_ + " has a cell past column " + std::to_string(kMaxColumns) + " in row " +
                          std::to_string(row.row));
      }
      col = next;
      cachedCells_.push_back({col, lt, tag.end, end});
    }
    pos = end;
  }
  return cachedCells_;
}

const CellSpan* SheetScanner::FindCell(std::int32_t row, std::int32_t col) {
  const RowSpan* span = FindRow(row);
  if (!span) return nullptr;
  const std::vector<CellSpan>& cells = CellsOf(*span);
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
  pugi::xml_parse_result result =
      cellDoc_.load_buffer(data_.data() + cell.start, cell.end - cell.start, options, pugi::encoding_utf8);
  if (!result) {
    throw FormatError(partName_ + " is not well-formed XML (" + result.description() + " near byte " +
                      std::to_string(cell.start + static_cast<std::uint64_t>(result.offset)) + ")");
  }
  return cellDoc_.document_element();
}

}  // namespace kolvard::ooxml
