#pragma once

// The value of a parsed `<c>` element, as Range.Value gives it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "automation/ooxml/shared_strings.h"
#include "automation/ooxml/styles.h"
#include "automation/variant.h"

namespace kolvard::ooxml {

struct CellValueContext {
  const Styles* styles = nullptr;
  bool date1904 = false;
  // Loads the shared strings on first need.
  std::function<const SharedStrings&()> sharedStrings;
};

// Throws FormatError when the cell's content contradicts its type.
automation::Variant CellValueOf(const pugi::xml_node& cell, const CellValueContext& context);

// The shared string index of the usual shared-string cell, `<c r="A1" s="3" t="s"><v>12</v></c>`,
// read straight from its bytes (`tagLength` of them are the start tag); nullopt for any other
// shape, which the parser then reads. A column of names read this way skips the parser
// cell by cell.
std::optional<std::uint64_t> PlainSharedStringIndex(std::string_view cell, std::size_t tagLength);

// An ISO 8601 date/time ("2021-03-04", "2021-03-04T10:20:30.5Z", "10:20") as an
// automation date; nullopt when malformed.
std::optional<double> IsoToOleDate(std::string_view text);

}  // namespace kolvard::ooxml
