#pragma once

// The hyperlinks of one worksheet: the `<hyperlinks>` element as a list of links with an
// index by cell, addresses the way the spreadsheet application stores them, where a new
// `<hyperlinks>` element goes, and its XML.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automation/ooxml/cell_ref.h"

namespace kolvard::ooxml {

// The spreadsheet application drops every link of a sheet that has more.
inline constexpr std::size_t kMaxHyperlinksPerSheet = 65530;
inline constexpr std::size_t kMaxAddressLength = 2079;
inline constexpr std::size_t kMaxTooltipLength = 255;

// An address split at its first '#': the Target of the relationship and the location.
struct StoredAddress {
  std::string target;    // percent-encoded; empty for a link inside the workbook
  std::string location;  // after the first '#', as written
  bool hasLocation = false;
};
StoredAddress StoreAddress(std::string_view address);
// Percent-encodes what a URI may not hold raw (blanks, quotes, brackets, control
// characters, characters XML cannot hold, bytes that are not UTF-8), leaving %XX,
// non-ASCII and Windows path backslashes alone.
std::string EncodeTarget(std::string_view target);
// Percent-encodes only what XML cannot hold in a location (the part after '#').
std::string EncodeLocation(std::string_view location);
// Length as the spreadsheet application counts it (UTF-16 code units).
std::size_t Utf16Length(std::string_view text);

// True for a child of <worksheet> that comes after <hyperlinks> in schema order.
bool ComesAfterHyperlinks(std::string_view localName);

struct HyperlinkEntry {
  CellRect ref;
  std::string relId;  // empty for a link inside the workbook
  std::string location;
  std::string tooltip;
  std::string display;
  bool hasLocation = false;
  bool hasTooltip = false;
  bool hasDisplay = false;
  std::vector<std::pair<std::string, std::string>> otherAttributes;  // xr:uid and friends
  bool alive = true;
};

class SheetHyperlinks {
 public:
  // Reads `<hyperlinks>` element(s) given as XML fragments; `partName` for messages.
  void Load(std::string_view fragment, const std::string& partName);

  std::size_t Count() const { return alive_; }
  // Links covering the cell / meeting the rectangle, in document order.
  std::vector<std::uint32_t> Covering(CellPos cell) const;
  std::vector<std::uint32_t> Intersecting(const CellRect& rect) const;
  // Every live link, in document order.
  std::vector<std::uint32_t> All() const;

  const HyperlinkEntry& At(std::uint32_t id) const { return links_.at(id); }
  std::uint32_t Append(HyperlinkEntry entry);
  void Remove(std::uint32_t id);
  void SetRef(std::uint32_t id, const CellRect& ref);
  void SetRelId(std::uint32_t id, const std::string& relId);
  void SetLocation(std::uint32_t id, const std::string& location, bool hasLocation);
  // How many live links use this relationship.
  int RelIdUses(const std::string& relId) const;

  bool Changed() const { return changed_; }
  // The `<hyperlinks>` element, or "" when no link is left. `prefix` is the worksheet's
  // element prefix ("" or "x:"); `relAttr` the qualified name of the id attribute
  // ("r:id"); `declaration` an xmlns attribute to add, or "".
  std::string Serialize(const std::string& prefix, const std::string& relAttr, const std::string& declaration) const;
  // Attributes of the original <hyperlinks> element (namespace declarations, mostly).
  const std::vector<std::pair<std::string, std::string>>& ContainerAttributes() const { return containerAttrs_; }

 private:
  static std::uint64_t Key(CellPos p) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.row)) << 20) | static_cast<std::uint32_t>(p.col);
  }
  void IndexLink(std::uint32_t id);
  void UnindexLink(std::uint32_t id);
  void CountRelUse(const std::string& relId, int change);

  // A deque: a pass appends tens of thousands of links, and a vector would move them all
  // each time it grows.
  std::deque<HyperlinkEntry> links_;
  std::unordered_multimap<std::uint64_t, std::uint32_t> single_;
  std::vector<std::uint32_t> multi_;
  // Uses of each relationship id by live links, once RelIdUses has been asked.
  mutable std::unordered_map<std::string, int> relUses_;
  mutable bool relUsesKept_ = false;
  std::vector<std::pair<std::string, std::string>> containerAttrs_;
  std::size_t alive_ = 0;
  bool changed_ = false;
};

}  // namespace kolvard::ooxml
