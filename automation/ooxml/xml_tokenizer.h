#pragma once

// The one reader of XML bytes under the hand-written scanners of the large parts (rows,
// cells, string items): a pull tokenizer over a window of the part's bytes, and the rules
// it reads by - names, tag ends, attributes, white space - for bytes already at hand. The
// window is either the whole text, or a stretch of a streamed part that is refilled as the
// reader moves forward and dropped behind it, so a sheet of a million rows is read in a few
// hundred kilobytes. Offsets are always counted from the start of the part; asking for
// bytes the window has dropped inflates the part again from its start.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/ooxml/package.h"

namespace kolvard::ooxml {

constexpr bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a byte is to a name, looked up once per byte: every tag and attribute a reader
// takes from the bytes passes through here.
inline constexpr unsigned char kXmlNameStart = 1;  // may start an XML name
inline constexpr unsigned char kXmlNameChar = 2;   // may be in one
inline constexpr unsigned char kXmlNameEnd = 4;    // ends a tag's name: white space, '>', '/'
inline constexpr auto kXmlNameBytes = [] {
  std::array<unsigned char, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
    const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
    const bool end = IsXmlSpace(static_cast<char>(c)) || c == '>' || c == '/';
    bytes[c] = static_cast<unsigned char>((start ? kXmlNameStart | kXmlNameChar : 0) | (other ? kXmlNameChar : 0) |
                                          (end ? kXmlNameEnd : 0));
  }
  return bytes;
}();

// Where the name that starts at text[from] ends: at white space, '>', '/' or the end of the
// text.
inline std::size_t NameEnd(std::string_view text, std::size_t from) {
  while (from < text.size() && !(kXmlNameBytes[static_cast<unsigned char>(text[from])] & kXmlNameEnd)) ++from;
  return from;
}

// Whether a name is written as XML names are: ASCII letters, digits, '_', ':', '-', '.' and
// the bytes of characters past ASCII, not starting with a digit, '-' or '.'.
inline bool IsXmlName(std::string_view name) {
  if (name.empty() || !(kXmlNameBytes[static_cast<unsigned char>(name[0])] & kXmlNameStart)) return false;
  for (char c : name) {
    if (!(kXmlNameBytes[static_cast<unsigned char>(c)] & kXmlNameChar)) return false;
  }
  return true;
}

// Walks the attributes of a start tag taken raw from the bytes ("<c r=\"A1\" s='2'>"),
// calling visit(name, valueBegin, valueEnd) with the value's offsets in `tag` (inside the
// quotes, still escaped) until visit returns true. Stops quietly at a malformed attribute.
// Returns whether every attribute walked is written as XML has it (white space before it,
// an XML name, a quoted value without '<'): a reader that takes a tag's attributes straight
// from the bytes does so only then, and leaves any other tag to the parser and its errors.
template <typename Visit>
bool ForEachTagAttribute(std::string_view tag, Visit&& visit) {
  std::size_t i = NameEnd(tag, 1);  // past the element name
  bool wellFormed = true;
  while (i < tag.size()) {
    const std::size_t gap = i;
    bool slash = false;
    for (; i < tag.size() && (IsXmlSpace(tag[i]) || tag[i] == '/'); ++i) slash = slash || tag[i] == '/';
    if (i >= tag.size() || tag[i] == '>') return wellFormed;
    if (i == gap || slash) wellFormed = false;
    const std::size_t nameStart = i;
    while (i < tag.size() && tag[i] != '=' && !IsXmlSpace(tag[i]) && tag[i] != '>') ++i;
    const std::string_view name = tag.substr(nameStart, i - nameStart);
    if (!IsXmlName(name)) wellFormed = false;
    while (i < tag.size() && IsXmlSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return false;
    ++i;
    while (i < tag.size() && IsXmlSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return false;
    const char quote = tag[i++];
    const std::size_t valueStart = i;
    for (; i < tag.size() && tag[i] != quote; ++i) wellFormed = wellFormed && tag[i] != '<';
    if (i >= tag.size()) return false;
    if (visit(name, valueStart, i)) return wellFormed;
    ++i;
  }
  return wellFormed;
}

class XmlTokenizer {
 public:
  static constexpr std::uint64_t npos = ~std::uint64_t{0};

  enum class TagKind { kStart, kEmpty, kEnd, kComment, kPi, kCdata };
  struct Tag {
    TagKind kind;
    std::uint64_t start;      // '<'
    std::uint64_t nameStart;  // the element name, for start, empty and end tags
    std::uint64_t nameEnd;
    std::uint64_t end;  // just after the closing '>'
  };

  // The whole text at hand.
  XmlTokenizer(std::string text, std::string partName);
  // A streamed part; `open` starts reading it from its first byte, and is called again
  // when a reader goes back behind the window.
  XmlTokenizer(std::function<std::unique_ptr<PartStream>()> open, std::string partName,
               std::size_t chunk = kDefaultChunk);

  static constexpr std::size_t kDefaultChunk = 256u << 10;

  const std::string& PartName() const { return partName_; }

  // Makes the bytes up to (not including) `end` available; false when the part is shorter.
  bool Available(std::uint64_t end) {
    while (base_ + data_.size() < end) {
      if (!Refill()) return false;
    }
    return true;
  }
  // The byte at `pos`, which the caller has made available.
  char At(std::uint64_t pos) const { return data_[static_cast<std::size_t>(pos - base_)]; }
  // The first `c` at or after `from`; npos at the end of the part.
  std::uint64_t FindChar(char c, std::uint64_t from);
  std::uint64_t FindText(std::string_view text, std::uint64_t from);
  // [start, end) of the part, going back for it when the window has moved past `start`.
  // Valid until the window next moves.
  std::string_view View(std::uint64_t start, std::uint64_t end);

  // The markup that starts with the '<' at `lt`. Throws FormatError at a truncated tag, a
  // tag without a name, a '<' inside a tag, and at a document type declaration.
  Tag ReadTag(std::uint64_t lt);
  // The end of the element whose start tag is `start`. `keepIt` holds its bytes in the
  // window; otherwise they may be dropped as the reader passes them.
  std::uint64_t SkipElement(const Tag& start, bool keepIt = true);
  // The end of an element that holds none of its own name (a row, a cell, a string item):
  // just after the first end tag of its name, found without reading the tags between. When
  // markup that could hide that end tag comes first, the element is walked tag by tag.
  // npos when no end tag of its name starts before `limit`.
  std::uint64_t ElementEnd(const Tag& start, std::uint64_t limit = npos);
  std::string_view NameOf(const Tag& tag) { return View(tag.nameStart, tag.nameEnd); }

  // The same rules for bytes already at hand, where a reader that holds a whole row, cell
  // or string item reads it without the window; offsets are into `text`.
  enum class TagRead { kTag, kMarkup, kCut, kNoName, kLessThan };
  // The start, empty or end tag whose '<' is at text[lt], into `tag`. Anything else says
  // why: kMarkup for a comment, CDATA section, processing instruction or declaration, kCut
  // when the text ends first, kNoName for a tag without a name, kLessThan for a '<' inside
  // the tag (its offset in tag.end).
  static TagRead ReadTagIn(std::string_view text, std::uint64_t lt, Tag& tag);
  static std::string_view NameIn(std::string_view text, const Tag& tag) {
    return text.substr(tag.nameStart, tag.nameEnd - tag.nameStart);
  }
  // ElementEnd over bytes at hand, the element's content starting at text[from]; npos when
  // the end tag is not in `text` or markup that could hide it comes first.
  static std::uint64_t ElementEndIn(std::string_view text, std::uint64_t from, std::string_view name);
  // Whether the text holds a comment, CDATA section or processing instruction, whose text
  // may look like an end tag. (No attribute value may hold a '<'.)
  static bool MayHideEndTag(std::string_view text);

  // Bytes before `from` may be dropped at the next refill.
  void KeepFrom(std::uint64_t from) { keep_ = from; }
  // Also keep the bytes from `from` while the window stays within `limit` bytes; past that
  // they are let go, and a reader that wants them back pays for inflating the part again.
  void HoldFrom(std::uint64_t from, std::size_t limit);
  // Reads to the end of the part (a streamed part checks its checksum there); true at once
  // for a whole text.
  void ReadToEnd();
  // The whole part as a string of its own (streamed parts are inflated again for it).
  std::string WholeText();

  [[noreturn]] void Truncated() const;
  // What the markup starting with '<' at the front of `from` is, from its first bytes (up
  // to nine); kDeclaration is any other "<!", such as a document type declaration.
  enum class Markup { kElement, kEndTag, kPi, kComment, kCdata, kDeclaration };
  static Markup MarkupAt(std::string_view from);
  static bool IsDoctype(std::string_view from) { return from.substr(0, 9) == "<!DOCTYPE"; }
  // No workbook part has a document type declaration; refusing one keeps entity tricks out.
  [[noreturn]] static void RefuseDoctype(const std::string& partName);

  // The whole part, when the window holds all of it; valid until the window next moves.
  std::optional<std::string_view> Whole() const {
    if (base_ == 0 && eof_) return std::string_view(data_);
    return std::nullopt;
  }

  std::uint64_t WindowStart() const { return base_; }
  std::size_t WindowSize() const { return data_.size(); }

 private:
  bool Refill();
  void Restart(std::uint64_t at);
  // Bytes from `pos` on are wanted by the caller now.
  void Need(std::uint64_t pos) {
    if (keep_ > pos) keep_ = pos;
  }

  std::string partName_;
  std::function<std::unique_ptr<PartStream>()> open_;
  std::unique_ptr<PartStream> stream_;
  std::size_t chunk_;
  std::string data_;
  std::uint64_t base_ = 0;  // offset of data_[0] in the part
  bool eof_ = false;
  std::uint64_t keep_ = 0;
  std::uint64_t hold_ = npos;
  std::size_t holdLimit_ = 0;
};

}  // namespace kolvard::ooxml
