#pragma once

// A relationships part (`_rels/*.rels`): reading, resolving targets, and edits with
// unique ids handed out in constant time.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <pugixml.hpp>

#include "automation/ooxml/part_source.h"

namespace kolvard::ooxml {

inline constexpr const char* kRelsContentType = "application/vnd.openxmlformats-package.relationships+xml";
inline constexpr const char* kPackageRelsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* kHyperlinkRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
inline constexpr const char* kStrictHyperlinkRelType =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/hyperlink";

struct Relationship {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;
};

// True when `type` ends with "/<suffix>" (both namespaces of a relationship type share it).
bool RelTypeIs(std::string_view type, std::string_view suffix);

// "xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels"; "" -> "_rels/.rels".
std::string RelsPartFor(std::string_view sourcePart);
// Resolves a Target against the folder of its source part; the result has no leading '/'.
// nullopt when the target climbs out of the package.
std::optional<std::string> ResolveTarget(std::string_view sourcePart, std::string_view target);

class Relationships {
 public:
  Relationships() = default;
  // `relsPart` names the part in messages. An empty xml means the part does not exist yet.
  Relationships(const std::string& xml, std::string relsPart);

  const std::string& PartName() const { return relsPart_; }
  // In part order; entries removed by Remove are left with an empty id.
  std::vector<Relationship> All() const;
  std::optional<Relationship> ById(std::string_view id) const;
  std::optional<Relationship> FirstOfType(std::string_view typeSuffix) const;
  // Adds a relationship and returns its new, unused id.
  std::string Add(const std::string& type, const std::string& target, bool external);
  void SetTarget(std::string_view id, const std::string& target);
  void Remove(std::string_view id);
  bool Changed() const { return changed_; }
  bool ExistedBefore() const { return existed_; }
  std::string Serialize() const;
  // The same bytes, made as they are read; the table must outlive the source unchanged.
  std::unique_ptr<PartSource> Streamed() const;

 private:
  // An entry of the table: the relationship, its type as an index into types_, and its
  // element when the part had it.
  struct Entry {
    std::string id;
    std::uint32_t type = 0;
    std::string target;
    bool external = false;
    pugi::xml_node node;
  };
  friend class RelsSource;

  std::string NewId();
  void Index();
  std::uint32_t TypeIndex(const std::string& type);
  Relationship Public(const Entry& entry) const { return {entry.id, types_[entry.type], entry.target, entry.external}; }
  // The entry with this id, or npos.
  std::size_t Find(std::string_view id) const;
  // Where in newEntries_ an id handed out here is, if it is one.
  std::optional<std::size_t> NewSlot(std::string_view id) const;

  std::string relsPart_;
  pugi::xml_document doc_;
  // A pass adds an entry per link: a deque grows without moving them, the type is kept
  // once, and the ids it hands out are found by number rather than in a hash table.
  std::deque<Entry> entries_;
  std::vector<std::string> types_;
  std::unordered_map<std::string, std::size_t> byId_;  // the part's own entries
  std::unordered_set<std::string> usedIds_;            // the part's own ids, removed ones too
  std::uint64_t firstNew_ = 0;                         // the number of the first id handed out
  std::vector<std::size_t> newEntries_;                // entry of "rId<firstNew_ + i>", or npos
  std::uint64_t nextId_ = 1;
  bool existed_ = false;
  bool changed_ = false;
};

}  // namespace kolvard::ooxml
