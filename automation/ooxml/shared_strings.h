#pragma once

// The shared strings table, and the text of a string item (`<si>` or an inline `<is>`).

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

namespace kolvard::ooxml {

// The text of a string item: its `<t>`, or the `<t>` of all its runs joined; phonetic
// runs (`<rPh>`) left out; _xHHHH_ escapes decoded.
std::string StringItemText(const pugi::xml_node& item);

class SharedStrings {
 public:
  SharedStrings() = default;
  SharedStrings(const std::string& xml, const std::string& partName);

  std::size_t Size() const { return strings_.size(); }
  // nullptr when the index is out of range.
  const std::string* At(std::uint64_t index) const {
    return index < strings_.size() ? &strings_[static_cast<std::size_t>(index)] : nullptr;
  }

 private:
  std::vector<std::string> strings_;
};

}  // namespace kolvard::ooxml
