/*
 * Reads the pieces of worksheet XML that decide what a protected sheet still lets be changed, each
 * handed in as a separate fragment. A fragment that is not well-formed raises a FormatError naming
 * the part, while a bad value inside a well-formed one is passed over and the default stands.
 * Column formats are copied into a list of ranges, so later lookups need no XML.
 */
#include "automation/ooxml/protection.h"

#include <charconv>

#include <pugixml.hpp>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_util.h"

namespace kolvard::ooxml {

namespace {

// The returned node lives in `doc`, so the caller's document must outlive every use of it.
pugi::xml_node ParseFragment(pugi::xml_document& doc, std::string_view fragment, const std::string& partName,
                             const char* what) {
  pugi::xml_parse_result result = doc.load_buffer(fragment.data(), fragment.size(), pugi::parse_default,
                                                  pugi::encoding_utf8);
  if (!result) {
    throw FormatError(partName + ": its <" + what + "> element is not well-formed XML (" + result.description() + ")");
  }
  return doc.document_element();
}

// The whole text must be digits that fit 32 bits: empty text, "5 " and "4294967296" give nullopt.
std::optional<std::uint32_t> ParseIndex(std::string_view text) {
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<bool> ParseXmlBoolean(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (text == "1" || text == "true") return true;
  if (text == "0" || text == "false") return false;
  return std::nullopt;
}

SheetProtection ReadSheetProtection(std::string_view fragment, const std::string& partName) {
  pugi::xml_document doc;
  pugi::xml_node element = ParseFragment(doc, fragment, partName, "sheetProtection");
  SheetProtection protection;
  // A missing or unreadable attribute leaves `out` untouched, so without formatCells the
  // formatting stays locked.
  auto flag = [&](const char* name, bool& out) {
    pugi::xml_attribute attr = element.attribute(name);
    if (!attr) return;
    if (auto value = ParseXmlBoolean(attr.value())) out = *value;
  };
  flag("sheet", protection.on);
  flag("insertHyperlinks", protection.insertHyperlinksLocked);
  flag("formatCells", protection.formatCellsLocked);
  return protection;
}

void ColumnStyles::Load(std::string_view fragment, const std::string& partName) {
  pugi::xml_document doc;
  pugi::xml_node cols = ParseFragment(doc, fragment, partName, "cols");
  for (pugi::xml_node col : cols.children()) {
    if (col.type() != pugi::node_element || LocalName(col) != "col") continue;
    auto min = ParseIndex(col.attribute("min").value());
    auto max = ParseIndex(col.attribute("max").value());
    auto xf = ParseIndex(col.attribute("style").value());
    // A missing attribute reads as empty text and fails to parse, so a range without a style adds
    // no span.
    if (!min || !max || !xf || *min > *max) continue;
    spans_.push_back({static_cast<std::int32_t>(*min), static_cast<std::int32_t>(*max), *xf});
  }
}

// Both ends are inclusive and the first matching span in load order wins; `column` must use the
// numbering of the min and max attributes.
std::uint32_t ColumnStyles::XfOf(std::int32_t column) const {
  for (const Span& span : spans_) {
    if (column >= span.min && column <= span.max) return span.xf;
  }
  return 0;
}

}  // namespace kolvard::ooxml
