#pragma once

// The tag reader under the hand-written scanners of the large parts: a pull tokenizer over
// a window of the part's bytes. The window is either the whole text, or a stretch of a
// streamed part that is refilled as the reader moves forward and dropped behind it, so a
// sheet of a million rows is read in a few hundred kilobytes. Offsets are always counted
// from the start of the part; asking for bytes the window has dropped inflates the part
// again from its start.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "automation/ooxml/package.h"

namespace kolvard::ooxml {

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
  std::string_view NameOf(const Tag& tag) { return View(tag.nameStart, tag.nameEnd); }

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
