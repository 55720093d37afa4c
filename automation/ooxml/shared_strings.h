#pragma once

// The shared strings table, and the text of a string item (`<si>` or an inline `<is>`).

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "automation/ooxml/xml_tokenizer.h"

namespace kolvard::ooxml {

// The text of a string item: its `<t>`, or the `<t>` of all its runs joined; phonetic
// runs (`<rPh>`) left out; _xHHHH_ escapes decoded.
std::string StringItemText(const pugi::xml_node& item);

// The table is found item by item as cells ask for it, so reading the heading row of a
// sheet whose table holds a million strings parses only the first few items.
class SharedStrings {
 public:
  SharedStrings() = default;
  SharedStrings(std::string xml, std::string partName);

  // The number of items; finds them all.
  std::size_t Size() const;
  // nullptr when the index is out of range.
  const std::string* At(std::uint64_t index) const;

 private:
  // Finds the next <si> item after scanPos_; false at the end of the table.
  bool FindNext() const;

  mutable XmlTokenizer xml_{std::string(), std::string()};  // the whole part
  mutable std::uint64_t scanPos_ = 0;
  mutable bool complete_ = true;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> items_;  // [begin, end) in the part
  // Only the items asked for: a column reads a few of a table's strings, not all of them.
  // An item's text is at texts_[textOf_[index] - 1] (0: not read yet); a deque, so that
  // the pointers At hands out stay valid as texts are added.
  mutable std::vector<std::uint32_t> textOf_;
  mutable std::deque<std::string> texts_;
};

}  // namespace kolvard::ooxml
