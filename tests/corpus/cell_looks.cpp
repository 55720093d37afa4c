/*
 * Works out the format of chosen cells in two passes over a package's XML. CellLooks first walks
 * the sheet's rows and cells to record each wanted cell's style index, then uses that index to
 * look up the format, font and parent cell style in the stylesheet. The order matters, since the
 * second pass reads the xf strings that the first one stored. A part that is absent or does not
 * parse ends the work early with what has been gathered so far.
 */
#include "tests/corpus/cell_looks.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace kolvard::test {

namespace {

// Drops a namespace prefix, so "x:row" and "row" both match "row" whatever prefix the writer
// chose.
std::string_view Local(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// No match gives a null node, which pugixml lets callers search again, so nested calls need no
// checks in between.
pugi::xml_node Child(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node n : parent.children()) {
    if (Local(n.name()) == local) return n;
  }
  return {};
}

std::vector<pugi::xml_node> Children(const pugi::xml_node& parent, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node n : parent.children()) {
    if (Local(n.name()) == local) out.push_back(n);
  }
  return out;
}

// Sorting makes two elements compare equal when only their attribute order differs; a null node
// gives an empty string.
std::string SortedAttributes(const pugi::xml_node& node) {
  std::vector<std::string> attrs;
  for (pugi::xml_attribute a : node.attributes()) attrs.push_back(std::string(a.name()) + "=" + a.value());
  std::sort(attrs.begin(), attrs.end());
  std::string out;
  for (const auto& a : attrs) out += (out.empty() ? "" : " ") + a;
  return out;
}

// The part name must already be normalised, as only the entry's side is converted here. The
// pointer points into entries.
const ZipEntry* Find(const std::vector<ZipEntry>& entries, const std::string& part) {
  for (const ZipEntry& e : entries) {
    if (NormalisedPartName(e.name) == part) return &e;
  }
  return nullptr;
}

// "AB12" -> (12, 28); nullopt when it is not a cell reference.
std::optional<CellPosition> ParseRef(std::string_view ref) {
  std::int32_t column = 0;
  std::size_t i = 0;
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) column = column * 26 + (ref[i] - 'A' + 1);
  std::int32_t row = 0;
  const std::size_t digits = i;
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) row = row * 10 + (ref[i] - '0');
  // Rejects a reference without letters, without digits, or with anything left over, such as "A",
  // "12" or "A1:B2".
  if (column == 0 || digits == i || i != ref.size()) return std::nullopt;
  return CellPosition{row, column};
}

std::size_t Index(const pugi::xml_node& node, const char* attribute) {
  return static_cast<std::size_t>(node.attribute(attribute).as_ullong(0));
}

}  // namespace

std::map<CellPosition, CellLook> CellLooks(const std::vector<ZipEntry>& entries, const std::string& sheetPart,
                                           const std::optional<std::string>& stylesPart,
                                           const std::set<CellPosition>& cells) {
  std::map<CellPosition, CellLook> looks;
  // Gives every requested position an entry up front, so callers can use at() even for cells the
  // sheet does not hold.
  for (const CellPosition& p : cells) looks[p] = CellLook{};

  pugi::xml_document sheet;
  const ZipEntry* sheetEntry = Find(entries, sheetPart);
  if (!sheetEntry || !sheet.load_buffer(sheetEntry->data.data(), sheetEntry->data.size())) return looks;
  std::int32_t row = 0;
  for (pugi::xml_node r : Children(Child(sheet.document_element(), "sheetData"), "row")) {
    row = r.attribute("r") ? r.attribute("r").as_int() : row + 1;
    std::int32_t column = 0;
    for (pugi::xml_node c : Children(r, "c")) {
      const auto at = ParseRef(c.attribute("r").value());
      // Only the column is taken from the reference; the row comes from the enclosing element.
      // After C5, a cell without a reference counts as column 4.
      column = at ? at->second : column + 1;
      const auto look = looks.find({row, column});
      if (look != looks.end() && c.attribute("s")) look->second.xf = c.attribute("s").value();
    }
  }

  pugi::xml_document styles;
  const ZipEntry* stylesEntry = stylesPart ? Find(entries, *stylesPart) : nullptr;
  if (!stylesEntry || !styles.load_buffer(stylesEntry->data.data(), stylesEntry->data.size())) return looks;
  const pugi::xml_node root = styles.document_element();
  const auto fonts = Children(Child(root, "fonts"), "font");
  const auto xfs = Children(Child(root, "cellXfs"), "xf");
  std::map<std::string, std::string> builtinByStyleXf;
  for (pugi::xml_node s : Children(Child(root, "cellStyles"), "cellStyle")) {
    if (s.attribute("builtinId"))
      builtinByStyleXf.emplace(s.attribute("xfId").value(), s.attribute("builtinId").value());
  }
  for (auto& [position, look] : looks) {
    char* end = nullptr;
    const std::size_t index = static_cast<std::size_t>(std::strtoull(look.xf.c_str(), &end, 10));
    // An index that is not a plain number or lies past the last xf leaves the cell's other fields
    // at their defaults.
    if (*end != '\0' || index >= xfs.size()) continue;
    const pugi::xml_node xf = xfs[index];
    look.numFmtId = xf.attribute("numFmtId").as_string("0");
    look.fillId = xf.attribute("fillId").as_string("0");
    look.borderId = xf.attribute("borderId").as_string("0");
    look.alignment = SortedAttributes(Child(xf, "alignment"));
    const auto builtin = builtinByStyleXf.find(xf.attribute("xfId").as_string("0"));
    if (builtin != builtinByStyleXf.end()) look.builtinStyle = builtin->second;
    // fontId is a position in the fonts list, and a missing one counts as 0.
    if (Index(xf, "fontId") < fonts.size()) {
      const pugi::xml_node font = fonts[Index(xf, "fontId")];
      const pugi::xml_node u = Child(font, "u");
      // A <u> element without val means a single underline, so only an explicit "none" or no
      // element at all counts as not underlined.
      look.underlined = u && std::string_view(u.attribute("val").as_string("single")) != "none";
      look.colour = SortedAttributes(Child(font, "color"));
    }
  }
  return looks;
}

}  // namespace kolvard::test
