#pragma once

// A worksheet part read lazily: bytes are inflated only as far as a question needs, rows
// are indexed by a byte scanner as it passes them, and a cell is parsed only when asked
// for. Reading the heading row of a sheet of a million rows inflates its first rows only;
// reading a column top to bottom is linear in the size of the part and holds a window of it,
// not the whole inflated part.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "automation/ooxml/package.h"
#include "automation/ooxml/xml_tokenizer.h"

namespace kolvard::ooxml {

// Byte ranges are [start, end) offsets into the part. Every row of the part has one, so it
// is kept small.
struct RowSpan {
  std::uint64_t start = 0;
  std::uint32_t length = 0;
  std::int32_t row = 0;
  std::uint64_t End() const { return start + length; }
};

struct CellSpan {
  std::int32_t col = 0;
  std::uint64_t start = 0;   // '<' of the start tag
  std::uint64_t tagEnd = 0;  // just after the start tag's '>'
  std::uint64_t end = 0;     // just after the element
};

// A child element of <worksheet>.
struct TopElement {
  std::string local;  // name without prefix
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string text;  // the element's bytes, for the names the scanner was asked to keep
};

class SheetScanner {
 public:
  // `open` starts a stream of the part from its first byte; it is called again when a
  // reader goes back behind what the scanner still holds. The bytes of the top-level
  // elements named in `keptElements` are kept as the scan passes them.
  SheetScanner(std::function<std::unique_ptr<PartStream>()> open, std::string partName,
               std::vector<std::string> keptElements = {}, std::size_t chunk = XmlTokenizer::kDefaultChunk);

  const std::string& PartName() const { return xml_.PartName(); }

  // The row's element, or nullptr when the sheet has no such row.
  const RowSpan* FindRow(std::int32_t row);
  // The cells of a row, in document order (columns from `r`, or previous + 1): all of
  // them, or, with `throughCol`, at least those up to the cell in that column when the
  // columns ascend to it. A malformed cell is reported when the walk reaches it.
  const std::vector<CellSpan>& CellsOf(const RowSpan& row, std::int32_t throughCol = 0);
  // The cell's element, or nullptr.
  const CellSpan* FindCell(std::int32_t row, std::int32_t col);

  // Parses one cell element; the document stays valid until the next call.
  pugi::xml_node ParseCell(const CellSpan& cell);
  // The bytes [start, end) of the part; valid until the scanner is next used.
  std::string_view View(std::uint64_t start, std::uint64_t end) { return xml_.View(start, end); }
  // The start tag that begins at `at`; valid until the scanner is next used.
  std::string_view StartTag(std::uint64_t at);

  // Scans the whole part (needed before TopLevel/root details). The rows read last stay at
  // hand, as far as a bounded window allows, for a pass that continues from them.
  void ScanAll();
  // The whole part, inflated again: the scan itself keeps only a window of it.
  const std::string& Bytes();
  // The whole part when the scan still holds all of it (a part within the held window that
  // ScanAll read from its first rows); valid until the scanner is next used.
  std::optional<std::string_view> Held() const { return xml_.Whole(); }
  const std::vector<TopElement>& TopLevel() const { return top_; }
  std::string_view RootName() const;
  std::uint64_t RootEndTag() const { return rootEndTag_; }  // '<' of </worksheet>
  bool RootIsEmpty() const { return rootEmpty_; }           // <worksheet/>
  // Namespace declarations of the root element: prefix ("" for the default) -> URI.
  const std::unordered_map<std::string, std::string>& RootNamespaces() const { return rootNs_; }

  // Attribute value inside a start tag, raw (undecoded); nullopt when absent.
  static std::optional<std::string_view> TagAttribute(std::string_view tag, std::string_view name);

  // The most of the part that ScanAll holds on to for the rows after the last one read.
  static constexpr std::size_t kHeldWindow = 16u << 20;

  // How far a walk over a row's cells got: `pos` is an offset into the row's bytes (0:
  // before its start tag), `col` the column of the last cell walked.
  struct RowWalk {
    enum class Result { kStopped, kRowEnd, kNotPlain };
    std::size_t pos = 0;
    std::int32_t col = 0;
    bool ascending = true;  // the columns walked so far ascend
  };

 private:
  enum class Phase { kProlog, kChildren, kRows, kDone };
  using Tag = XmlTokenizer::Tag;
  using TagKind = XmlTokenizer::TagKind;

  // Advances the scan by one row or one top-level element; false once the part is done.
  bool Step();
  const RowSpan* LookUpRow(std::int32_t row);
  // Every cell of the row into cachedCells_, through the tag reader; throws at a broken cell.
  void WalkRowCarefully(const RowSpan& row);
  void ReadRootTag(const Tag& tag);

  XmlTokenizer xml_;
  std::vector<std::string> kept_;
  std::string whole_;
  bool haveWhole_ = false;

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
  std::uint64_t lastAsked_ = 0;  // start of the row FindRow last answered with

  std::int64_t cachedRowStart_ = -1;
  std::vector<CellSpan> cachedCells_;
  RowWalk cachedWalk_;  // where the walk of the cached row stopped
  bool cachedWhole_ = false;
  pugi::xml_document cellDoc_;
};

}  // namespace kolvard::ooxml
