/*
 * Holds a worksheet's links in memory between parsing and writing, and encodes link addresses for
 * storage. Load parses a fragment and passes each link to Append; Serialize writes the live ones
 * back. A link's id is its position in links_, and Remove only marks the entry dead, so ids stay
 * valid and ascending ids give document order. Lookups by cell use single_ and multi_, which hold
 * live links only, so each change of a range must take the link out of the index and put it back.
 * StoreAddress stands apart from the list and touches no link.
 */
#include "automation/ooxml/hyperlinks.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <pugixml.hpp>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_chars.h"
#include "automation/ooxml/xml_util.h"
#include "base/text.h"

namespace kolvard::ooxml {

namespace {

// Accepts "file:" in either case, a share path starting with two backslashes, or a drive such as
// "C:\" or "C:/". "C:" alone is too short to match. EncodeTarget uses the answer to decide whether
// backslashes stay.
bool IsWindowsPath(std::string_view target) {
  if (StartsWithNoCase(target, "file:")) return true;
  if (target.size() >= 2 && target[0] == '\\' && target[1] == '\\') return true;
  return target.size() >= 3 && ((target[0] >= 'A' && target[0] <= 'Z') || (target[0] >= 'a' && target[0] <= 'z')) &&
         target[1] == ':' && (target[2] == '\\' || target[2] == '/');
}

// RFC 3986: a letter, then letters, digits, '+', '-' and '.'.
bool IsScheme(std::string_view text) {
  // The casts matter: std::isalpha is undefined for a negative char, which a non-ASCII byte can
  // be.
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// What the encoders do with each byte, looked up once per byte: most bytes of an address
// are kept as they are.
enum class AddressByte : unsigned char { kKeep, kEncode, kBackslash, kPercent, kHigh };
// Bytes not set below keep the zero value, kKeep. Bytes from 0x80 up get kHigh because they can't
// be judged alone: Encode must decode the whole character first.
constexpr auto kTargetBytes = [] {
  std::array<AddressByte, 256> rules{};
  for (unsigned char c : std::string_view(" \"<>[]^`{}")) rules[c] = AddressByte::kEncode;
  for (int c = 0; c < 0x20; ++c) rules[c] = AddressByte::kEncode;
  rules[0x7F] = AddressByte::kEncode;
  rules['\\'] = AddressByte::kBackslash;
  rules['%'] = AddressByte::kPercent;
  for (int c = 0x80; c < 0x100; ++c) rules[c] = AddressByte::kHigh;
  return rules;
}();
// A location names a place inside the target (a sheet and cell, a name, a fragment) and is
// kept as typed, but for what XML cannot hold.
constexpr auto kLocationBytes = [] {
  std::array<AddressByte, 256> rules{};
  for (int c = 0; c < 0x20; ++c) rules[c] = AddressByte::kEncode;
  // XML 1.0 allows these three control characters, so the loop above is undone for them.
  rules['\t'] = rules['\n'] = rules['\r'] = AddressByte::kKeep;
  for (int c = 0x80; c < 0x100; ++c) rules[c] = AddressByte::kHigh;
  return rules;
}();

// Percent-encodes the bytes `rules` say to, and every character XML 1.0 cannot hold
// (U+FFFE, say) or byte that is not UTF-8: non-ASCII text is otherwise kept, as the
// spreadsheet application keeps it.
std::string Encode(std::string_view text, const std::array<AddressByte, 256>& rules, bool keepBackslash) {
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t run = 0;  // the bytes kept as they are since the last encoded one
  // Copies the pending run of kept bytes, then writes each of the `length` bytes as %XX and starts
  // a new run after them. For "a b" it copies "a", adds "%20", and leaves "b" for the final
  // append.
  const auto encode = [&](std::size_t at, std::size_t length) {
    out.append(text.data() + run, at - run);
    for (std::size_t i = at; i < at + length; ++i) {
      out += '%';
      AppendHexByte(out, static_cast<unsigned char>(text[i]));
    }
    run = at + length;
  };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (rules[c]) {
      case AddressByte::kKeep: ++i; break;
      case AddressByte::kEncode:
        encode(i, 1);
        ++i;
        break;
      case AddressByte::kBackslash:
        if (!keepBackslash) encode(i, 1);
        ++i;
        break;
      case AddressByte::kPercent:
        // An escape that is already there is kept, so encoding twice doesn't change it: "%20"
        // stays, while "100%" becomes "100%25".
        if (!(i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2]))) encode(i, 1);
        ++i;
        break;
      case AddressByte::kHigh: {
        const std::optional<Utf8Char> ch = DecodeUtf8At(text, i);
        // A byte that doesn't decode is encoded alone and decoding resumes at the next one. A
        // valid character is stepped over whole, so its continuation bytes aren't taken for broken
        // text.
        const std::size_t length = ch ? ch->length : 1;
        if (!ch || !IsXmlChar(ch->codePoint)) encode(i, length);
        i += length;
        break;
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  return out;
}

}  // namespace

std::string EncodeTarget(std::string_view target) {
  std::string out = Encode(target, kTargetBytes, IsWindowsPath(target));
  // A colon before the first slash makes what stands before it a scheme. Where that is no
  // scheme ("1 Nov 2036 09:11" from a cell, a share path), the target is a relative
  // reference whose colons readers would misread: they are encoded.
  const std::size_t segmentEnd = std::min(out.find_first_of("/?#"), out.size());
  const std::size_t colon = out.find(':');
  // With no colon, npos is not below segmentEnd and the target stays as it is. "C:\dir" is also
  // left alone, since a single letter passes as a scheme. The date above starts with a digit, so
  // it becomes "1%20Nov%202036%2009%3A11".
  if (colon < segmentEnd && !IsScheme(std::string_view(out).substr(0, colon))) {
    std::string encoded;
    encoded.reserve(out.size() + 8);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Colons after the first '/', '?' or '#' can't be read as ending a scheme, so they stay.
      if (i < segmentEnd && out[i] == ':') {
        encoded += "%3A";
      } else {
        encoded += out[i];
      }
    }
    out = std::move(encoded);
  }
  return out;
}

// The `true` changes nothing here, because kLocationBytes marks no byte as kBackslash or kPercent.
std::string EncodeLocation(std::string_view location) { return Encode(location, kLocationBytes, true); }

// "#Sheet1!A1" gives an empty target and the location "Sheet1!A1". A trailing '#' gives an empty
// location with hasLocation set, which differs from having none. Further '#' characters stay in
// the location.
StoredAddress StoreAddress(std::string_view address) {
  StoredAddress out;
  std::size_t hash = address.find('#');
  if (hash == std::string_view::npos) {
    out.target = EncodeTarget(address);
  } else {
    out.target = EncodeTarget(address.substr(0, hash));
    out.location = EncodeLocation(address.substr(hash + 1));
    out.hasLocation = true;
  }
  return out;
}

// The bytes C3 A9 count as one unit, F0 9F 98 80 as two. The text is not validated, so broken
// UTF-8 still gives a number.
std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  // Without a branch, so that the compiler can count many bytes at a time: every byte but
  // a continuation byte starts a character, and one of four bytes takes two units.
  for (unsigned char c : text)
    units += static_cast<std::size_t>((c & 0xC0) != 0x80) + static_cast<std::size_t>(c >= 0xF0);
  return units;
}

// Matches exact names without a prefix. "hyperlinks" itself and names not listed give false.
bool ComesAfterHyperlinks(std::string_view local) {
  static const char* kAfter[] = {"printOptions", "pageMargins", "pageSetup", "headerFooter", "rowBreaks", "colBreaks",
                                 "customProperties", "cellWatches", "ignoredErrors", "smartTags", "drawing",
                                 "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects", "controls",
                                 "webPublishItems", "tableParts", "extLst",
                                 // Wraps oleObjects and controls in files the application writes.
                                 "AlternateContent"};
  for (const char* name : kAfter) {
    if (local == name) return true;
  }
  return false;
}

// Adds to the links already held, so it can be called once per element when a sheet has several.
void SheetHyperlinks::Load(std::string_view fragment, const std::string& partName) {
  pugi::xml_document doc;
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;
  pugi::xml_parse_result result = doc.load_buffer(fragment.data(), fragment.size(), options, pugi::encoding_utf8);
  if (!result) {
    throw FormatError(partName + ": its <hyperlinks> element is not well-formed XML (" + result.description() + ")");
  }
  pugi::xml_node container = doc.document_element();
  // The first fragment that has attributes supplies them; those of later fragments are not merged
  // in.
  if (containerAttrs_.empty()) {
    for (pugi::xml_attribute a : container.attributes()) containerAttrs_.emplace_back(a.name(), a.value());
  }
  for (pugi::xml_node node : container.children()) {
    if (node.type() != pugi::node_element || LocalName(node) != "hyperlink") continue;
    HyperlinkEntry entry;
    bool hasRef = false;
    for (pugi::xml_attribute a : node.attributes()) {
      std::string_view name = a.name();
      if (name == "ref") {
        auto rect = ParseRangeRef(a.value());
        if (!rect)
          throw FormatError(partName + " has a hyperlink on '" + std::string(a.value()) +
                            "', which is not a cell or range");
        entry.ref = *rect;
        hasRef = true;
      } else if (name == "location") {
        entry.location = a.value();
        // The has-flags keep an empty attribute apart from a missing one, so Serialize writes back
        // what was read.
        entry.hasLocation = true;
      } else if (name == "tooltip") {
        entry.tooltip = a.value();
        entry.hasTooltip = true;
      } else if (name == "display") {
        entry.display = a.value();
        // The relationship id is recognised by its local name under any prefix but xmlns, since
        // files may bind the namespace to a prefix other than "r". "xmlns:id" would be a
        // declaration and falls through to the other attributes.
        entry.hasDisplay = true;
      } else if (name.find(':') != std::string_view::npos && LocalName(name) == "id" && name.substr(0, 6) != "xmlns:") {
        entry.relId = a.value();
      } else {
        entry.otherAttributes.emplace_back(a.name(), a.value());
      }
    }
    if (!hasRef) throw FormatError(partName + " has a hyperlink without a cell reference");
    Append(std::move(entry));
  }
  // Append set this for each link, but reading is not an edit. Loading after an edit would lose
  // the mark of that edit.
  changed_ = false;
}

// Puts the link in exactly one of single_ and multi_. The entry must already be in links_ with its
// final ref and relId.
void SheetHyperlinks::IndexLink(std::uint32_t id) {
  const HyperlinkEntry& link = links_[id];
  if (link.ref.IsSingleCell()) {
    single_.emplace(Key(link.ref.first), id);
  } else {
    multi_.push_back(id);
  }
  CountRelUse(link.relId, 1);
}

// Finds the link by its current ref and relId, so it must run before either is changed.
void SheetHyperlinks::UnindexLink(std::uint32_t id) {
  const HyperlinkEntry& link = links_[id];
  if (link.ref.IsSingleCell()) {
    auto [first, last] = single_.equal_range(Key(link.ref.first));
    for (auto it = first; it != last; ++it) {
      // Several links can sit on one cell, so the id decides which pair goes. The loop stops there
      // because the erased iterator can't be advanced.
      if (it->second == id) {
        single_.erase(it);
        break;
      }
    }
  } else {
    std::erase(multi_, id);
  }
  CountRelUse(link.relId, -1);
}

// The new id is the position the entry is about to take. The caller's `alive` is overridden, and
// IndexLink reads the entry from links_, hence after the push.
std::uint32_t SheetHyperlinks::Append(HyperlinkEntry entry) {
  auto id = static_cast<std::uint32_t>(links_.size());
  entry.alive = true;
  links_.push_back(std::move(entry));
  IndexLink(id);
  ++alive_;
  changed_ = true;
  return id;
}

// An unknown id throws std::out_of_range; removing a link twice does nothing, so alive_ isn't
// lowered again.
void SheetHyperlinks::Remove(std::uint32_t id) {
  if (!links_.at(id).alive) return;
  UnindexLink(id);
  links_[id].alive = false;
  --alive_;
  changed_ = true;
}

// Expects a live link, as IndexLink would bring a dead one back into lookups. The order matters:
// once ref has changed, the old key can no longer be found.
void SheetHyperlinks::SetRef(std::uint32_t id, const CellRect& ref) {
  UnindexLink(id);
  links_.at(id).ref = ref;
  IndexLink(id);
  changed_ = true;
}

// The cell index doesn't depend on relId, so only the use counts move. Setting the same id again
// doesn't mark the sheet as changed.
void SheetHyperlinks::SetRelId(std::uint32_t id, const std::string& relId) {
  HyperlinkEntry& link = links_.at(id);
  if (link.relId == relId) return;
  CountRelUse(link.relId, -1);
  link.relId = relId;
  CountRelUse(relId, 1);
  changed_ = true;
}

void SheetHyperlinks::SetLocation(std::uint32_t id, const std::string& location, bool hasLocation) {
  HyperlinkEntry& link = links_.at(id);
  // With hasLocation false on both sides, the text passed in is ignored.
  if (link.hasLocation == hasLocation && (!hasLocation || link.location == location)) return;
  link.location = hasLocation ? location : std::string();
  link.hasLocation = hasLocation;
  changed_ = true;
}

// Does nothing until RelIdUses has made its first count, which then takes in the changes made so
// far. Links without a relationship are not counted.
void SheetHyperlinks::CountRelUse(const std::string& relId, int change) {
  if (!relUsesKept_ || relId.empty()) return;
  int& uses = relUses_[relId];
  uses += change;
  if (uses <= 0) relUses_.erase(relId);
}

// Const, but the first call fills mutable members, so threads sharing the object need their own
// locking. An empty id gives 0.
int SheetHyperlinks::RelIdUses(const std::string& relId) const {
  // Counted when first asked: a pass that only adds links never asks.
  if (!relUsesKept_) {
    for (const HyperlinkEntry& link : links_) {
      if (link.alive && !link.relId.empty()) ++relUses_[link.relId];
    }
    relUsesKept_ = true;
  }
  auto it = relUses_.find(relId);
  return it == relUses_.end() ? 0 : it->second;
}

std::vector<std::uint32_t> SheetHyperlinks::Covering(CellPos cell) const {
  std::vector<std::uint32_t> out;
  auto [first, last] = single_.equal_range(Key(cell));
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  for (std::uint32_t id : multi_) {
    if (links_[id].ref.Contains(cell)) out.push_back(id);
  }
  // The multimap returns equal keys in no promised order and multi_ hits come after them; sorting
  // ids restores document order.
  std::sort(out.begin(), out.end());
  return out;
}

// single_ can only be asked for one cell, so a larger rectangle scans every link. Ids are visited
// in ascending order and need no sort.
std::vector<std::uint32_t> SheetHyperlinks::Intersecting(const CellRect& rect) const {
  if (rect.IsSingleCell()) return Covering(rect.first);
  std::vector<std::uint32_t> out;
  for (std::uint32_t id = 0; id < links_.size(); ++id) {
    if (links_[id].alive && links_[id].ref.Intersects(rect)) out.push_back(id);
  }
  return out;
}

std::vector<std::uint32_t> SheetHyperlinks::All() const {
  std::vector<std::uint32_t> out;
  out.reserve(alive_);
  for (std::uint32_t id = 0; id < links_.size(); ++id) {
    if (links_[id].alive) out.push_back(id);
  }
  return out;
}

// With prefix "x:" and relAttr "r:id", a link on A1 is written as an x:hyperlink element with
// ref="A1" and then its r:id.
std::string SheetHyperlinks::Serialize(const std::string& prefix, const std::string& relAttr,
                                       const std::string& declaration) const {
  if (alive_ == 0) return {};
  std::string out;
  out.reserve(alive_ * 64 + 64);
  // Appended piece by piece: tens of thousands of links, and a temporary string for each
  // piece cost more than the writing.
  auto attribute = [&out](std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    AppendXmlEscapedAttribute(out, value);
    out += '"';
  };
  out += '<';
  out += prefix;
  out += "hyperlinks";
  if (!declaration.empty()) {
    out += ' ';
    out += declaration;
  }
  // Written after `declaration` without comparing the two. The caller must not pass a declaration
  // already among ContainerAttributes, as XML forbids repeating an attribute.
  for (const auto& [name, value] : containerAttrs_) attribute(name, value);
  out += '>';
  for (const HyperlinkEntry& link : links_) {
    if (!link.alive) continue;
    out += '<';
    out += prefix;
    out += "hyperlink ref=\"";
    out += FormatRangeRef(link.ref);
    out += '"';
    if (!link.relId.empty()) attribute(relAttr, link.relId);
    if (link.hasLocation) attribute("location", link.location);
    if (link.hasTooltip) attribute("tooltip", link.tooltip);
    if (link.hasDisplay) attribute("display", link.display);
    for (const auto& [name, value] : link.otherAttributes) attribute(name, value);
    out += "/>";
  }
  out += "</" + prefix + "hyperlinks>";
  return out;
}

}  // namespace kolvard::ooxml
