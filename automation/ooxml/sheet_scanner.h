#pragma once

// A worksheet part read lazily: bytes are inflated only as far as a question needs, rows
// are indexed by a byte scanner as it passes them, and a cell is parsed only when asked
// for. Reading the heading row of a sheet of a million rows inflates its first rows only;
// reading a column top to bottom is linear in the size of the part.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "automation/ooxml/package.h"

namespace kolvard::ooxml {

// Byte ranges are [start, end) offsets into the part.
struct RowSpan {
  std::int32_t row = 0;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

struct CellSpan {
  std::int32_t col = 0;
  std::uint64_t start = 0;     // '<' of the start tag
  std::uint64_t tagEnd = 0;    // just after the start tag's '>'
  std::uint64_t end = 0;       // just after the element
};

// A child element of <worksheet>.
struct TopElement {
  std::string local;  // name without prefix
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

class SheetScanner {
 public:
  SheetScanner(std::unique_ptr<PartStream> stream, std::string partName);

  const std::string& PartName() const { return partName_; }

  // The row's element, or nullptr when the sheet has no such row.
  const RowSpan* FindRow(std::int32_t row);
  // The cells of a row, in document order (columns from `r`, or previous + 1).
  const std::vector<CellSpan>& CellsOf(const RowSpan& row);
  // The cell's element, or nullptr.
  const CellSpan* FindCell(std::int32_t row, std::int32_t col);

  // Parses one cell element; the document stays valid until the next call.
  pugi::xml_node ParseCell(const CellSpan& cell);

  // Inflates and scans the whole part (needed before Bytes/TopLevel/root details).
  void ScanAll();
  const std::string& Bytes() const { return data_; }
  const std::vector<TopElement>& TopLevel() const { return top_; }
  std::string_view RootName() const;
  std::uint64_t RootEndTag() const { return rootEndTag_; }  // '<' of </worksheet>
  bool RootIsEmpty() const { return rootEmpty_; }            // <worksheet/>
  // Namespace declarations of the root element: prefix ("" for the default) -> URI.
  const std::unordered_map<std::string, std::string>& RootNamespaces() const { return rootNs_; }

  // Attribute value inside a start tag, raw (undecoded); nullopt when absent.
  static std::optional<std::string_view> TagAttribute(std::string_view tag, std::string_view name);

 private:
  enum class Phase { kProlog, kChildren, kRows, kDone };
  enum class TagKind { kStart, kEmpty, kEnd, kComment, kPi, kCdata };
  struct Tag {
    TagKind kind;
    std::uint64_t start;
    std::uint64_t nameStart;
    std::uint64_t nameEnd;
    std::uint64_t end;
  };

  bool Inflate();
  bool Available(std::uint64_t n);
  std::uint64_t FindChar(char c, std::uint64_t from);
  std::uint64_t FindText(std::string_view text, std::uint64_t from);
  Tag ReadTag(std::uint64_t lt);
  std::uint64_t SkipElement(const Tag& start);
  std::string_view NameOf(const Tag& tag) const {
    return std::string_view(data_).substr(tag.nameStart, tag.nameEnd - tag.nameStart);
  }
  [[noreturn]] void Truncated() const;
  // Advances the scan by one row or one top-level element; false once the part is done.
  bool Step();
  void ReadRootTag(const Tag& tag);

  std::string partName_;
  std::unique_ptr<PartStream> stream_;
  std::string data_;
  std::size_t chunk_ = 256u << 10;
  bool eof_ = false;

  Phase phase_ = Phase::kProlog;
  std::uint64_t pos_ = 0;
  std::string rootName_;
  std::uint64_t rootEndTag_ = 0;
  bool rootEmpty_ = false;
  std::unordered_map<std::string, std::string> rootNs_;
  std::vector<TopElement> top_;
  std::uint64_t sheetDataIndex_ = 0;

  std::vector<RowSpan> rows_;
  bool ascending_ = true;
  std::unordered_map<std::int32_t, std::size_t> rowMap_;  // only when rows are out of order
  std::size_t rowHint_ = 0;

  std::int64_t cachedRowStart_ = -1;
  std::vector<CellSpan> cachedCells_;
  pugi::xml_document cellDoc_;
};

}  // namespace kolvard::ooxml
