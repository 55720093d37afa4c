/*
 * Parses and writes the XML parts of a workbook, with the lookups, escapes and decodings needed in
 * between. Parsing turns down marked UTF-16 text and document types before pugixml sees the bytes,
 * then keeps white space and the declaration so that serialising can give them back. Lookups go by
 * the name after the colon, since a part may bind a namespace to whatever prefix it likes.
 * Appending and measuring an escaped attribute drive one shared walker, so their results agree.
 * Nothing is kept between calls.
 */
#include "automation/ooxml/xml_util.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <sstream>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_chars.h"
#include "automation/ooxml/xml_tokenizer.h"
#include "base/text.h"
#include "base/utf8.h"

namespace kolvard::ooxml {

namespace {

// Steps over processing instructions and comments, one '<' at a time, until a declaration or other
// markup settles the answer. An unclosed instruction or comment gives false and is left for the
// parser to report.
bool HasDoctype(const std::string& xml) {
  // A declaration can only come before the root element, so looking at the prolog is enough.
  std::size_t pos = 0;
  while (true) {
    pos = xml.find('<', pos);
    if (pos == std::string::npos || pos + 1 >= xml.size()) return false;
    switch (XmlTokenizer::MarkupAt(std::string_view(xml).substr(pos, 9))) {
      // The whole end mark is searched for because a '<' inside an instruction or comment is not
      // markup. pos stops on the mark, which holds no '<' itself, so the next find moves on.
      case XmlTokenizer::Markup::kPi: pos = xml.find("?>", pos); break;
      case XmlTokenizer::Markup::kComment: pos = xml.find("-->", pos); break;
      case XmlTokenizer::Markup::kDeclaration: return XmlTokenizer::IsDoctype(std::string_view(xml).substr(pos));
      default: return false;
    }
    if (pos == std::string::npos) return false;
  }
}

// Reads "_xHHHH_" at text[pos]; returns the code unit or -1.
int XEscapeAt(std::string_view text, std::size_t pos) {
  // The length test comes first: it keeps the fixed offsets below in range, and lets a caller pass
  // a position at the very end of the text.
  if (pos + 7 > text.size() || text[pos] != '_' || text[pos + 1] != 'x' || text[pos + 6] != '_') {
    return -1;
  }
  int value = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    int h = HexDigitValue(text[i]);
    if (h < 0) return -1;
    // "_x000D_" gives 0, 0, 0, then 13, a carriage return.
    value = value * 16 + h;
  }
  return value;
}

}  // namespace

void ParsePart(pugi::xml_document& doc, const std::string& xml, const std::string& partName) {
  if (xml.size() >= 2 && ((xml[0] == '\xFF' && xml[1] == '\xFE') || (xml[0] == '\xFE' && xml[1] == '\xFF'))) {
    throw FormatError(partName + " is not UTF-8 text");
  }
  // This has to come before the parse: with the options below pugixml skips a document type
  // without reporting it.
  if (HasDoctype(xml)) XmlTokenizer::RefuseDoctype(partName);
  // Without parse_ws_pcdata, text made only of spaces would be lost; without parse_declaration,
  // the XML declaration would not be in the document to be saved again.
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;
  pugi::xml_parse_result result = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
  // Tested before the general failure, so that a lack of memory is not reported as a malformed
  // part.
  if (result.status == pugi::status_out_of_memory) throw std::bad_alloc();
  if (!result) {
    throw FormatError(partName + " is not well-formed XML (" + result.description() + " at byte " +
                      std::to_string(result.offset) + ")");
  }
  if (!doc.document_element()) throw FormatError(partName + " has no root element");
}

// The view points into the name it was given, so it lives only as long as that name does.
std::string_view LocalName(std::string_view qualifiedName) {
  std::size_t colon = qualifiedName.find(':');
  return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

std::string_view LocalName(const pugi::xml_node& node) { return LocalName(std::string_view(node.name())); }

std::string_view LocalAttrName(const pugi::xml_attribute& attr) { return LocalName(std::string_view(attr.name())); }

pugi::xml_node ChildByLocalName(const pugi::xml_node& parent, std::string_view local) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && LocalName(child) == local) return child;
  }
  return {};
}

pugi::xml_attribute AttrByLocalName(const pugi::xml_node& node, std::string_view local) {
  // pugixml wants a terminated string, which a view need not be, hence the copy.
  if (pugi::xml_attribute plain = node.attribute(std::string(local).c_str())) return plain;
  for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
    std::string_view name(attr.name());
    // A namespace declaration is no match: "xmlns:id" would otherwise pass for "id" and hide a
    // real "r:id" after it.
    if (name.substr(0, 6) == "xmlns:") continue;
    if (LocalName(name) == local) return attr;
  }
  return {};
}

// For "x:row" this looks for "xmlns:x", for "row" plain "xmlns". The walk goes upwards from the
// node itself, so the nearest binding wins as XML scoping requires; an unbound prefix gives an
// empty string.
std::string NamespaceOf(const pugi::xml_node& node) {
  std::string_view name(node.name());
  std::size_t colon = name.find(':');
  std::string attr = colon == std::string_view::npos ? "xmlns" : "xmlns:" + std::string(name.substr(0, colon));
  for (pugi::xml_node n = node; n; n = n.parent()) {
    if (pugi::xml_attribute a = n.attribute(attr.c_str())) return a.value();
  }
  return {};
}

std::string PrefixOf(std::string_view qualifiedName) {
  std::size_t colon = qualifiedName.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(qualifiedName.substr(0, colon + 1));
}

namespace {

// The escape of a character an attribute value in double quotes cannot carry as it is;
// nullptr for the others.
constexpr const char* AttributeEscape(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    // Parsers turn a raw line break or tab in an attribute value into a space; only a character
    // reference brings it back unchanged.
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    case '\t': return "&#9;";
    default: return nullptr;
  }
}

// Whether a byte may need more than copying: an entity or reference above, a control
// character, or the start of a character that XML might not allow. Looked up once per
// byte: a pass writes an address and an id for every link.
constexpr auto kAttributeEscaped = [] {
  std::array<bool, 256> escaped{};
  for (int c = 0; c < 256; ++c) escaped[c] = c < 0x20 || c >= 0x80 || AttributeEscape(static_cast<char>(c)) != nullptr;
  return escaped;
}();

// Calls keep(from, to) for the runs of `text` written as they are and escape(text) for each
// escape between them. A character XML cannot hold (U+0001, U+FFFE) is written as the
// "_xHHHH_" escape of SpreadsheetML, which readers decode; bytes that are not UTF-8 are
// refused, as no escape can carry them.
template <typename Keep, typename Escape>
void WalkAttribute(std::string_view text, Keep&& keep, Escape&& escape) {
  // Start of the bytes passed over but not yet handed to keep. For "a&b" the calls are keep(0, 1),
  // escape("&amp;"), keep(2, 3).
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // The cast matters where char is signed: a byte such as 0xC3 would index below the array.
    if (!kAttributeEscaped[static_cast<unsigned char>(c)]) {
      ++i;
      continue;
    }
    if (const char* entity = AttributeEscape(c)) {
      keep(run, i);
      escape(std::string_view(entity));
      run = ++i;
      continue;
    }
    const std::optional<Utf8Char> ch = DecodeUtf8At(text, i);
    if (!ch) throw FormatError("a text to be written holds bytes that are not UTF-8");
    if (!IsXmlChar(ch->codePoint)) {
      // Seven characters and the terminator. Four digits are enough, as the characters XML 1.0
      // excludes all lie below U+10000; U+0001 becomes "_x0001_".
      char code[8];
      std::snprintf(code, sizeof code, "_x%04X_", static_cast<unsigned>(ch->codePoint));
      keep(run, i);
      escape(std::string_view(code, 7));
      run = i + ch->length;
    }
    // A valid character beyond ASCII stays in the current run; only the position moves, by its
    // whole length.
    i += ch->length;
  }
  keep(run, text.size());
}

}  // namespace

// The runs go out as the walk proceeds, so when it throws, `out` may already hold the beginning of
// the text.
void AppendXmlEscapedAttribute(std::string& out, std::string_view text) {
  // Addresses and ids rarely need an escape: copy the runs between escapes whole.
  WalkAttribute(
      text, [&](std::size_t from, std::size_t to) { out.append(text.data() + from, to - from); },
      [&](std::string_view escape) { out.append(escape); });
}

// Counts exactly what AppendXmlEscapedAttribute would write, and throws on the same input: "a&b"
// takes 1 + 5 + 1 = 7 bytes.
std::size_t XmlEscapedAttributeSize(std::string_view text) {
  std::size_t size = 0;
  WalkAttribute(
      text, [&](std::size_t from, std::size_t to) { size += to - from; },
      [&](std::string_view escape) { size += escape.size(); });
  return size;
}

std::string XmlEscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendXmlEscapedAttribute(out, text);
  return out;
}

std::string DecodeXEscapes(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    int unit = text[i] == '_' ? XEscapeAt(text, i) : -1;
    if (unit < 0) {
      out += text[i++];
      continue;
    }
    // What has been decoded is not read again: "_x005F_x000D_" yields an underscore and then the
    // plain text "x000D_".
    i += 7;
    unsigned cp = static_cast<unsigned>(unit);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int low = XEscapeAt(text, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // An escape holds one UTF-16 unit, so a character above U+FFFF takes two: D83D and DE00
        // give 0x10000 + 0xF400 + 0x200 = U+1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00);
        i += 7;
      } else {
        // Only the first escape is used up here; the one after it, if there is one, is decoded on
        // its own in the next round.
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

std::string SerializePart(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw, pugi::encoding_utf8);
  return std::move(out).str();
}

std::string DecodeXmlText(std::string_view raw) {
  if (raw.find('&') == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    std::size_t semi = raw.find(';', i);
    // A '&' with no ';' close behind is kept as plain text. Twelve leaves room for the longest
    // code point, "&#x10FFFF;", and some leading zeros.
    if (semi == std::string_view::npos || semi - i > 12) {
      out += raw[i++];
      continue;
    }
    std::string_view name = raw.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (!name.empty() && name[0] == '#') {
      unsigned cp = 0;
      bool ok = name.size() > 1;
      if (name.size() > 1 && (name[1] == 'x' || name[1] == 'X')) {
        ok = name.size() > 2;
        for (std::size_t k = 2; k < name.size() && ok; ++k) {
          int h = HexDigitValue(name[k]);
          // Testing cp before it grows keeps the product within 32 bits. A bad digit spoils cp
          // too, but ok is then false and cp is replaced below.
          ok = h >= 0 && cp < 0x110000;
          cp = cp * 16 + static_cast<unsigned>(h);
        }
      } else {
        for (std::size_t k = 1; k < name.size() && ok; ++k) {
          ok = name[k] >= '0' && name[k] <= '9' && cp < 0x110000;
          cp = cp * 10 + static_cast<unsigned>(name[k] - '0');
        }
      }
      // Zero, surrogates and values past U+10FFFF are no characters XML can hold, so the
      // replacement character stands in for them.
      if (!ok || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      AppendUtf8(out, cp);
    } else {
      // An entity nobody declared: keep it as written, never resolve it.
      out.append(raw.substr(i, semi - i + 1));
    }
    // Each reference is decoded once: "&amp;lt;" becomes "&lt;" and not "<".
    i = semi + 1;
  }
  return out;
}

}  // namespace kolvard::ooxml
