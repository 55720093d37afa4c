#pragma once

// Helpers shared by the part readers: safe parsing, prefix-blind element names,
// escaping, and the _xHHHH_ escapes of SpreadsheetML text.

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace kolvard::ooxml {

// Parses a whole part. Throws FormatError naming the part when it is UTF-16 text, when the
// XML is malformed or has no root element, or when it carries a document type declaration
// (no part of a workbook has one; refusing it keeps entity tricks out); std::bad_alloc when
// memory runs out. External entities are never resolved: pugixml has no such feature.
void ParsePart(pugi::xml_document& doc, const std::string& xml, const std::string& partName);

// The element name without its namespace prefix ("x:row" -> "row").
std::string_view LocalName(const pugi::xml_node& node);
std::string_view LocalName(std::string_view qualifiedName);
// The attribute name without prefix.
std::string_view LocalAttrName(const pugi::xml_attribute& attr);

// First child element with the given local name, or an empty node.
pugi::xml_node ChildByLocalName(const pugi::xml_node& parent, std::string_view local);
// An attribute by local name; prefer the unprefixed one.
pugi::xml_attribute AttrByLocalName(const pugi::xml_node& node, std::string_view local);

// The namespace URI an element's prefix is bound to (looked up on it and its ancestors).
std::string NamespaceOf(const pugi::xml_node& node);

// The prefix of a qualified name, with its colon ("x:" for "x:row", "" for "row").
std::string PrefixOf(std::string_view qualifiedName);

// Escapes text for an attribute value in double quotes.
std::string XmlEscapeAttribute(std::string_view text);
// The same, appended to `out`; and the size the escaped text takes.
void AppendXmlEscapedAttribute(std::string& out, std::string_view text);
std::size_t XmlEscapedAttributeSize(std::string_view text);

// Decodes the _xHHHH_ escapes that SpreadsheetML uses for characters XML cannot carry.
std::string DecodeXEscapes(std::string_view text);

// Serialises a document as the part's new bytes (UTF-8, declaration kept, no reformatting).
std::string SerializePart(const pugi::xml_document& doc);

// Decodes the five predefined entities and character references of an attribute value
// taken raw from the bytes.
std::string DecodeXmlText(std::string_view raw);

// Whether `text` holds any byte of the few in `set`. string_view::find_first_of looks each
// byte of the text up in the set with a call of its own, which the hot path that checks
// every shared string felt.
inline bool HasAnyByteOf(std::string_view text, std::string_view set) {
  for (char c : text) {
    for (char s : set) {
      if (c == s) return true;
    }
  }
  return false;
}

}  // namespace kolvard::ooxml
