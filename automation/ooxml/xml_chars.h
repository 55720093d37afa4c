#pragma once

// The characters an XML 1.0 part may hold, and a check of a part's bytes against them.
// Cell texts carry what XML cannot (the spreadsheet application writes U+0001 as
// "_x0001_" and the reader decodes it), so anything the engine writes from them must be
// escaped or encoded on the way out, and a part that still holds such a character is never
// saved: no reader opens it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvard::ooxml {

// Whether XML 1.0 allows the code point in a document (as itself or as a reference).
constexpr bool IsXmlChar(std::uint32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

struct Utf8Char {
  std::uint32_t codePoint;
  std::size_t length;
};
// The character whose UTF-8 form starts at text[at]; nothing for a byte that does not start
// a well-formed sequence (a stray continuation, an overlong form, a surrogate, past U+10FFFF,
// cut short).
std::optional<Utf8Char> DecodeUtf8At(std::string_view text, std::size_t at);

// Checks bytes handed in pieces: well-formed UTF-8 holding only characters XML allows,
// raw or as character references. Throws FormatError naming the part and the byte offset.
class XmlCharsCheck {
 public:
  explicit XmlCharsCheck(std::string partName) : partName_(std::move(partName)) {}
  void Feed(const char* bytes, std::size_t size);
  // At the end of the part: nothing may be left cut short.
  void Finish();

 private:
  [[noreturn]] void Refuse(std::uint64_t at, const std::string& what) const;
  void CheckReference(std::uint64_t at);

  std::string partName_;
  std::uint64_t offset_ = 0;  // of the next byte fed
  std::string carry_;         // a character or reference cut by the end of the last piece
};

}  // namespace kolvard::ooxml
