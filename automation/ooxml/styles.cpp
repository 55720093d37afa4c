/*
 * Loads a styles part into a document tree, indexes its formats, and adds the entries that give a
 * cell the look of a hyperlink. HyperlinkXfFor drives the additions: it derives a font and a cell
 * format from an existing one, and FindOrAppend reuses an equal entry or appends a new one.
 * Entries refer to each other by position, so the node vectors, the lookup maps and the document's
 * sections have to grow together. The same indexes answer whether a format is a date or locked,
 * and Serialize writes the tree back.
 */
#include "automation/ooxml/styles.h"

#include <algorithm>
#include <charconv>
#include <sstream>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/protection.h"
#include "automation/ooxml/xml_util.h"

namespace kolvard::ooxml {

namespace {

// The whole value has to be a number: a missing attribute, an empty value or trailing characters
// such as in `12x` all give the fallback.
std::int64_t IntAttr(const pugi::xml_node& node, const char* name, std::int64_t fallback = 0) {
  std::string_view v = node.attribute(name).value();
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || ptr != v.data() + v.size()) return fallback;
  return out;
}

// A null parent has no children, so callers can pass the result of a failed lookup and get an
// empty list.
std::vector<pugi::xml_node> ElementChildren(const pugi::xml_node& parent, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && LocalName(child) == local) out.push_back(child);
  }
  return out;
}

// A node written out with its attributes sorted, so that equal looks compare equal.
std::string Canonical(const pugi::xml_node& node) {
  // The element's prefix is dropped, so `x:font` and `font` compare equal. Child elements keep
  // their order, and text is left out, so two nodes that differ only in the order of their child
  // elements count as different.
  std::string out = "<" + std::string(LocalName(node));
  std::vector<std::pair<std::string, std::string>> attrs;
  for (pugi::xml_attribute a : node.attributes()) attrs.emplace_back(a.name(), a.value());
  std::sort(attrs.begin(), attrs.end());
  for (const auto& [k, v] : attrs) out += " " + k + "=\"" + v + "\"";
  out += ">";
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element) out += Canonical(child);
  }
  return out + "</>";
}

}  // namespace

// Both ranges include their ends. IndexFormats asks this only for ids that the part does not
// define itself.
bool IsBuiltinDateFormat(std::int32_t id) { return (id >= 14 && id <= 22) || (id >= 45 && id <= 47); }

// Looks for a date or time letter in the first section, stepping over literal text and bracketed
// parts. `yyyy-mm-dd` is true at its first letter, while `0.00" days"` is false because the quoted
// letters are skipped.
bool IsDateFormatCode(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (c) {
      case ';': return false;  // only the first section decides
      case '"': {
        std::size_t close = code.find('"', i + 1);
        if (close == std::string_view::npos) return false;
        // The loop's own increment then steps past the closing quote.
        i = close;
        break;
      }
      // Each of these takes the next character as its operand, so that character is skipped: the
      // `d` in `0\d` does not make a date.
      case '\\':
      case '_':
      case '*': ++i; break;
      case '[': {
        std::size_t close = code.find(']', i + 1);
        if (close == std::string_view::npos) return false;
        std::string_view inside = code.substr(i + 1, close - i - 1);
        // Brackets holding nothing but h, m or s letters are elapsed time, as in `[h]:mm`. Others,
        // such as `[Red]`, are skipped whole, or the `d` in the colour's name would count as a
        // day.
        if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
        i = close;
        break;
      }
      default:
        switch (c) {
          case 'd':
          case 'D':
          case 'm':
          case 'M':
          case 'h':
          case 'H':
          case 'y':
          case 'Y':
          case 's':
          case 'S': return true;
          default: break;
        }
    }
  }
  return false;
}

Styles::Styles(const std::string& xml, std::string partName) : partName_(std::move(partName)), exists_(true) {
  ParsePart(doc_, xml, partName_);
  pugi::xml_node root = doc_.document_element();
  if (LocalName(root) != "styleSheet") {
    throw FormatError(partName_ + " is not a styles part (its root is <" + std::string(root.name()) + ">)");
  }
  // Elements added later get the root's prefix, so they land in the same namespace as the existing
  // ones.
  prefix_ = PrefixOf(root.name());
  IndexFormats();
}

// Parses a bare root element, so the new part starts with no fonts or formats; EnsureDefaults
// fills them in when HyperlinkXfFor first needs them. Theme colours are turned off, which makes
// BuildHyperlinkFont write a fixed RGB value. changed_ is cleared, so an unused new part does not
// count as modified.
Styles Styles::NewPart(std::string partName, bool strict) {
  const std::string xml = std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") +
                          "<styleSheet xmlns=\"" +
                          (strict ? "http://purl.oclc.org/ooxml/spreadsheetml/main"
                                  : "http://schemas.openxmlformats.org/spreadsheetml/2006/main") +
                          "\"/>";
  Styles styles(xml, std::move(partName));
  styles.themeColour_ = false;
  styles.changed_ = false;
  return styles;
}

void Styles::IndexFormats() {
  pugi::xml_node root = doc_.document_element();
  std::unordered_map<std::int64_t, bool> customDate;
  for (pugi::xml_node fmt : ElementChildren(ChildByLocalName(root, "numFmts"), "numFmt")) {
    customDate[IntAttr(fmt, "numFmtId", -1)] = IsDateFormatCode(fmt.attribute("formatCode").value());
  }
  cellXfs_ = ElementChildren(ChildByLocalName(root, "cellXfs"), "xf");
  styleXfs_ = ElementChildren(ChildByLocalName(root, "cellStyleXfs"), "xf");
  fonts_ = ElementChildren(ChildByLocalName(root, "fonts"), "font");
  dateXf_.assign(cellXfs_.size(), false);
  for (std::size_t i = 0; i < cellXfs_.size(); ++i) {
    std::int64_t id = IntAttr(cellXfs_[i], "numFmtId", 0);
    auto custom = customDate.find(id);
    // A format defined in the part wins over the builtin ranges, even when its id falls inside
    // them. A missing numFmtId reads as 0, which is not a date unless the part defines it as one.
    dateXf_[i] = custom != customDate.end() ? custom->second : IsBuiltinDateFormat(static_cast<std::int32_t>(id));
  }
  for (std::size_t i = 0; i < fonts_.size(); ++i) {
    // emplace keeps the first of equal entries, so if fonts 0 and 3 look the same, lookups answer
    // 0. The cell formats below work the same way.
    fontIndex_.emplace(Canonical(fonts_[i]), static_cast<std::uint32_t>(i));
  }
  for (std::size_t i = 0; i < cellXfs_.size(); ++i) {
    xfIndex_.emplace(Canonical(cellXfs_[i]), static_cast<std::uint32_t>(i));
  }
}

namespace {

// The sequence in which the schema wants the root's children; Section places new ones by it.
constexpr const char* kSectionOrder[] = {"numFmts",    "fonts", "fills",       "borders", "cellStyleXfs", "cellXfs",
                                         "cellStyles", "dxfs",  "tableStyles", "colors",  "extLst"};
constexpr const char* kFontChildOrder[] = {"b",         "i",  "strike", "condense", "extend", "outline", "shadow", "u",
                                           "vertAlign", "sz", "color",  "name",     "family", "charset", "scheme"};

// An unlisted name gets `size`, one past the last rank. Section therefore treats unknown elements
// as coming after the known ones, and BuildHyperlinkFont uses the same value to recognise them.
int OrderOf(std::string_view local, const char* const* order, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (local == order[i]) return static_cast<int>(i);
  }
  return static_cast<int>(size);
}

void SetCount(pugi::xml_node section, std::size_t count) {
  pugi::xml_attribute attr = section.attribute("count");
  if (!attr) attr = section.append_attribute("count");
  attr.set_value(std::to_string(count).c_str());
}

// A missing child gives an empty string, which differs from a child that is present but empty:
// `<alignment/>` gives `<alignment></>`.
std::string ChildCanonical(const pugi::xml_node& xf, std::string_view local) {
  pugi::xml_node child = ChildByLocalName(xf, local);
  return child ? Canonical(child) : std::string();
}

}  // namespace

// Returns the existing section, or a null node when it is missing and `create` is false. A new one
// goes before the first sibling of higher rank: with fonts (1) and cellXfs (5) present, fills (2)
// is put between them.
pugi::xml_node Styles::Section(std::string_view local, bool create) {
  pugi::xml_node root = doc_.document_element();
  if (pugi::xml_node found = ChildByLocalName(root, local)) return found;
  if (!create) return {};
  constexpr std::size_t n = sizeof(kSectionOrder) / sizeof(kSectionOrder[0]);
  int want = OrderOf(local, kSectionOrder, n);
  std::string name = prefix_ + std::string(local);
  for (pugi::xml_node child : root.children()) {
    if (child.type() == pugi::node_element && OrderOf(LocalName(child), kSectionOrder, n) > want) {
      return root.insert_child_before(name.c_str(), child);
    }
  }
  return root.append_child(name.c_str());
}

// `entries` and `index` must be the pair that describes `sectionName`, since the position returned
// is the count of entries before the append. What is stored is the copy inside doc_, not the
// caller's node, so the caller's scratch document may go away afterwards.
std::uint32_t Styles::FindOrAppend(std::string_view sectionName, pugi::xml_node entry,
                                   std::vector<pugi::xml_node>& entries,
                                   std::unordered_map<std::string, std::uint32_t>& index) {
  std::string key = Canonical(entry);
  if (auto it = index.find(key); it != index.end()) return it->second;
  pugi::xml_node section = Section(sectionName, true);
  auto position = static_cast<std::uint32_t>(entries.size());
  entries.push_back(section.append_copy(entry));
  index.emplace(std::move(key), position);
  SetCount(section, entries.size());
  changed_ = true;
  return position;
}

std::uint32_t Styles::FindOrAppendFont(pugi::xml_node font) { return FindOrAppend("fonts", font, fonts_, fontIndex_); }

std::uint32_t Styles::FindOrAppendCellXf(pugi::xml_node xf) { return FindOrAppend("cellXfs", xf, cellXfs_, xfIndex_); }

namespace {

// `font` with an underline and the theme's hyperlink colour, children in schema order.
void BuildHyperlinkFont(const pugi::xml_node& font, pugi::xml_node out, const std::string& prefix, bool themeColour) {
  for (pugi::xml_attribute a : font.attributes()) out.append_attribute(a.name()) = a.value();
  constexpr std::size_t n = sizeof(kFontChildOrder) / sizeof(kFontChildOrder[0]);
  // One round per known child name puts the children in schema order, and an extra last round
  // copies the unknown ones. The old `u` and `color` are not copied but replaced, so a font with
  // name, sz and b comes out as b, u, sz, color, name.
  for (std::size_t k = 0; k <= n; ++k) {
    std::string_view want = k < n ? kFontChildOrder[k] : std::string_view();
    if (want == "u") {
      out.append_child((prefix + "u").c_str());
      continue;
    }
    if (want == "color") {
      if (themeColour) {
        out.append_child((prefix + "color").c_str()).append_attribute("theme") = "10";
      } else {
        out.append_child((prefix + "color").c_str()).append_attribute("rgb") = "FF0563C1";
      }
      continue;
    }
    for (pugi::xml_node child : font.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string_view local = LocalName(child);
      bool known = OrderOf(local, kFontChildOrder, n) < static_cast<int>(n);
      if ((k < n && local == want) || (k == n && !known)) out.append_copy(child);
    }
  }
}

}  // namespace

// Returns the index in cellStyleXfs of the hyperlink style, creating the style when the part has
// none, and remembers it for later calls. fonts_ must not be empty, because a new style's font is
// built from the first one; HyperlinkXfFor sees to that by calling EnsureDefaults beforehand.
std::uint32_t Styles::HyperlinkStyleXf() {
  if (hyperlinkStyleXf_ >= 0) return static_cast<std::uint32_t>(hyperlinkStyleXf_);
  pugi::xml_node cellStyles = Section("cellStyles", false);
  for (pugi::xml_node style : cellStyles.children()) {
    if (style.type() != pugi::node_element || LocalName(style) != "cellStyle") continue;
    // The style is recognised by its builtin id, not by its name. One whose xfId points outside
    // cellStyleXfs is passed over.
    if (std::string_view(style.attribute("builtinId").value()) != "8") continue;
    std::int64_t xfId = IntAttr(style, "xfId", -1);
    if (xfId >= 0 && static_cast<std::size_t>(xfId) < styleXfs_.size()) {
      hyperlinkStyleXf_ = xfId;
      return static_cast<std::uint32_t>(xfId);
    }
  }

  pugi::xml_document scratch;
  pugi::xml_node font = scratch.append_child((prefix_ + "font").c_str());
  BuildHyperlinkFont(fonts_.front(), font, prefix_, themeColour_);
  std::uint32_t fontId = FindOrAppendFont(font);

  pugi::xml_node styleXfs = Section("cellStyleXfs", true);
  // Entry 0 has to exist first, because the Normal style and the default cell format refer to xfId
  // 0. In an empty section the hyperlink entry thus becomes 1.
  if (styleXfs_.empty()) {
    pugi::xml_node normal = styleXfs.append_child((prefix_ + "xf").c_str());
    for (const char* attr : {"numFmtId", "fontId", "fillId", "borderId"}) normal.append_attribute(attr) = "0";
    styleXfs_.push_back(normal);
  }
  pugi::xml_node xf = styleXfs.append_child((prefix_ + "xf").c_str());
  xf.append_attribute("numFmtId") = "0";
  xf.append_attribute("fontId") = std::to_string(fontId).c_str();
  xf.append_attribute("fillId") = "0";
  xf.append_attribute("borderId") = "0";
  // These switch off the other aspects of the style; applyFont is left out, so the font is not
  // switched off.
  for (const char* attr : {"applyNumberFormat", "applyFill", "applyBorder", "applyAlignment", "applyProtection"}) {
    xf.append_attribute(attr) = "0";
  }
  xf.append_child((prefix_ + "alignment").c_str()).append_attribute("vertical") = "top";
  xf.append_child((prefix_ + "protection").c_str()).append_attribute("locked") = "0";
  // Taken before the push, so it is the position the new entry is about to get.
  hyperlinkStyleXf_ = static_cast<std::int64_t>(styleXfs_.size());
  styleXfs_.push_back(xf);
  SetCount(styleXfs, styleXfs_.size());

  // cellStyles was looked up before anything was added, so Normal is written only when the whole
  // section was missing.
  if (!cellStyles) {
    cellStyles = Section("cellStyles", true);
    pugi::xml_node normal = cellStyles.append_child((prefix_ + "cellStyle").c_str());
    normal.append_attribute("name") = "Normal";
    normal.append_attribute("xfId") = "0";
    normal.append_attribute("builtinId") = "0";
  }
  pugi::xml_node style = cellStyles.append_child((prefix_ + "cellStyle").c_str());
  style.append_attribute("name") = "Hyperlink";
  style.append_attribute("xfId") = std::to_string(hyperlinkStyleXf_).c_str();
  style.append_attribute("builtinId") = "8";
  // No vector tracks the cellStyle elements, so they are counted in the document.
  SetCount(cellStyles, ElementChildren(cellStyles, "cellStyle").size());
  changed_ = true;
  return static_cast<std::uint32_t>(hyperlinkStyleXf_);
}

// Gives the index of a cell format that looks like `xf` but with the hyperlink font and style.
// Number format, fill, border, alignment, protection and quotePrefix carry over. Answers are kept
// in derived_, so a column of cells sharing one format does the work once. Without a styles part,
// `xf` comes back unchanged.
std::uint32_t Styles::HyperlinkXfFor(std::uint32_t xf) {
  if (!exists_) return xf;
  // Has to run before the lookups below, which fall back to entry 0 of both vectors and need it to
  // exist.
  if (fonts_.empty() || cellXfs_.empty()) EnsureDefaults();
  if (auto it = derived_.find(xf); it != derived_.end()) return it->second;
  std::uint32_t styleXf = HyperlinkStyleXf();
  // An index out of range is read as format 0. The node handle is copied, so it stays good when
  // cellXfs_ grows further down.
  pugi::xml_node cellXf = cellXfs_[xf < cellXfs_.size() ? xf : 0];
  pugi::xml_node style = styleXfs_[styleXf];

  std::int64_t fontId = IntAttr(cellXf, "fontId", 0);
  pugi::xml_node oldFont =
      fonts_[fontId >= 0 && static_cast<std::size_t>(fontId) < fonts_.size() ? static_cast<std::size_t>(fontId) : 0];
  // Font and format are built outside doc_, so nothing is left behind in the part when an equal
  // entry is already there.
  pugi::xml_document scratch;
  pugi::xml_node font = scratch.append_child(oldFont.name());
  BuildHyperlinkFont(oldFont, font, prefix_, themeColour_);
  std::uint32_t newFont = FindOrAppendFont(font);

  pugi::xml_node out = scratch.append_child(cellXf.name());
  std::int64_t numFmt = IntAttr(cellXf, "numFmtId", 0);
  std::int64_t fill = IntAttr(cellXf, "fillId", 0);
  std::int64_t border = IntAttr(cellXf, "borderId", 0);
  out.append_attribute("numFmtId") = std::to_string(numFmt).c_str();
  out.append_attribute("fontId") = std::to_string(newFont).c_str();
  out.append_attribute("fillId") = std::to_string(fill).c_str();
  out.append_attribute("borderId") = std::to_string(border).c_str();
  out.append_attribute("xfId") = std::to_string(styleXf).c_str();
  if (pugi::xml_attribute quote = cellXf.attribute("quotePrefix")) out.append_attribute("quotePrefix") = quote.value();
  // An apply flag is written only where the cell's format departs from the hyperlink style. Number
  // format 14 against the style's 0 gives applyNumberFormat="1"; border 0 against 0 gives no
  // attribute.
  auto flag = [&](const char* name, bool differs) {
    if (differs) out.append_attribute(name) = "1";
  };
  flag("applyNumberFormat", numFmt != IntAttr(style, "numFmtId", 0));
  flag("applyFont", static_cast<std::int64_t>(newFont) != IntAttr(style, "fontId", 0));
  flag("applyFill", fill != IntAttr(style, "fillId", 0));
  flag("applyBorder", border != IntAttr(style, "borderId", 0));
  flag("applyAlignment", ChildCanonical(cellXf, "alignment") != ChildCanonical(style, "alignment"));
  flag("applyProtection", ChildCanonical(cellXf, "protection") != ChildCanonical(style, "protection"));
  for (const char* child : {"alignment", "protection"}) {
    if (pugi::xml_node node = ChildByLocalName(cellXf, child)) out.append_copy(node);
  }
  std::uint32_t index = FindOrAppendCellXf(out);
  // FindOrAppendCellXf may have appended to cellXfs_ but does not touch dateXf_, so that is
  // extended here. The number format was carried over, so the new entry is a date whenever its
  // source was.
  if (index >= dateXf_.size()) dateXf_.resize(index + 1, false);
  dateXf_[index] = IsDateXf(xf < cellXfs_.size() ? xf : 0) || dateXf_[index];
  derived_.emplace(xf, index);
  return index;
}

// Fills only the sections that have no entries, so existing positions stay as they are. changed_
// is set even if nothing was missing, which is why the caller checks first.
void Styles::EnsureDefaults() {
  const std::string& p = prefix_;
  if (fonts_.empty()) {
    pugi::xml_node section = Section("fonts", true);
    pugi::xml_node font = section.append_child((p + "font").c_str());
    font.append_child((p + "sz").c_str()).append_attribute("val") = "11";
    font.append_child((p + "name").c_str()).append_attribute("val") = "Calibri";
    font.append_child((p + "family").c_str()).append_attribute("val") = "2";
    fonts_.push_back(font);
    fontIndex_.emplace(Canonical(font), 0);
    SetCount(section, 1);
  }
  // Fills and borders have no vector of their own, so the document is asked.
  if (ElementChildren(Section("fills", false), "fill").empty()) {
    pugi::xml_node section = Section("fills", true);
    // Spreadsheet applications reserve the first two fills for these patterns, so both are
    // written, in this order.
    for (const char* pattern : {"none", "gray125"}) {
      section.append_child((p + "fill").c_str())
          .append_child((p + "patternFill").c_str())
          .append_attribute("patternType") = pattern;
    }
    SetCount(section, 2);
  }
  if (ElementChildren(Section("borders", false), "border").empty()) {
    pugi::xml_node section = Section("borders", true);
    pugi::xml_node border = section.append_child((p + "border").c_str());
    for (const char* side : {"left", "right", "top", "bottom", "diagonal"}) border.append_child((p + side).c_str());
    SetCount(section, 1);
  }
  if (cellXfs_.empty()) {
    pugi::xml_node section = Section("cellXfs", true);
    pugi::xml_node xf = section.append_child((p + "xf").c_str());
    // Each zero points at the first entry of its section. The one for xfId is added by
    // HyperlinkStyleXf when cellStyleXfs is empty.
    for (const char* attr : {"numFmtId", "fontId", "fillId", "borderId", "xfId"}) xf.append_attribute(attr) = "0";
    cellXfs_.push_back(xf);
    xfIndex_.emplace(Canonical(xf), 0);
    dateXf_.resize(1, false);
    SetCount(section, 1);
  }
  changed_ = true;
}

// Cells are locked unless their format says otherwise: no formats, no protection element, no
// `locked` attribute or an unreadable value all give true. An index out of range is judged by
// format 0, as in HyperlinkXfFor.
bool Styles::IsLockedXf(std::uint32_t xf) const {
  if (cellXfs_.empty()) return true;
  pugi::xml_node format = cellXfs_[xf < cellXfs_.size() ? xf : 0];
  pugi::xml_attribute locked = ChildByLocalName(format, "protection").attribute("locked");
  if (!locked) return true;
  return ParseXmlBoolean(locked.value()).value_or(true);
}

std::string Styles::Serialize() const { return SerializePart(doc_); }

}  // namespace kolvard::ooxml
