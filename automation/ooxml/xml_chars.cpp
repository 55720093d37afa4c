/*
 * Scans a part's bytes, handed over in pieces of any size, and throws when it meets a control
 * character, malformed UTF-8 or a reference to a character XML does not allow. Feed takes the
 * pieces in order and Finish follows the last one. Between calls carry_ holds a reference or
 * character that a piece boundary cut, and offset_ holds where the next piece starts. Each Feed
 * first completes the carried bytes, then goes through the rest by byte class.
 */
#include "automation/ooxml/xml_chars.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "automation/ooxml/format_error.h"
#include "base/utf8.h"

namespace kolvard::ooxml {

namespace {

// The longest character reference that can name a code point, "&#x0010FFFF;" and a few
// zeros more; a longer one is refused rather than buffered without end.
constexpr std::size_t kLongestReference = 16;

enum class ByteClass : unsigned char { kPlain, kControl, kAmpersand, kHigh };
// Tab, line feed and carriage return are set back to plain after the loop has marked them as
// control, so the order of these statements matters.
constexpr auto kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = ByteClass::kControl;
  classes['\t'] = classes['\n'] = classes['\r'] = ByteClass::kPlain;
  classes['&'] = ByteClass::kAmpersand;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = ByteClass::kHigh;
  return classes;
}();

std::string CodePointName(std::uint32_t cp) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(cp));
  return text;
}

}  // namespace

std::optional<Utf8Char> DecodeUtf8At(std::string_view text, std::size_t at) {
  std::uint32_t cp = 0;
  const std::size_t length = Utf8SequenceAt(text, at, &cp);
  if (length == 0) return std::nullopt;
  return Utf8Char{cp, length};
}

void XmlCharsCheck::Refuse(std::uint64_t at, const std::string& what) const {
  throw FormatError(partName_ + " would not be well-formed XML: " + what + " at byte " + std::to_string(at));
}

// Works out the number written in carry_ and refuses it when XML does not allow that character:
// "&#x1;" gives 1 and is refused, "&#65;" gives 65 and passes. Named references are left alone.
void XmlCharsCheck::CheckReference(std::uint64_t at) {
  // carry_ holds "&...;": only a character reference names a code point.
  if (carry_.size() < 4 || carry_[1] != '#') return;
  const bool hex = carry_[2] == 'x';
  std::uint64_t cp = 0;
  const std::size_t digits = hex ? 3 : 2;
  // What is not a character reference ("&" in a CDATA section) names no character.
  if (carry_.size() - 1 <= digits) return;
  for (std::size_t i = digits; i + 1 < carry_.size(); ++i) {
    const char c = carry_[i];
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    if (hex && c >= 'a' && c <= 'f') value = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') value = c - 'A' + 10;
    if (value < 0) return;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint64_t>(value);
    // Stopping here keeps a long run of digits from overflowing cp, whose value is already out of
    // range.
    if (cp > 0x10FFFF) break;
  }
  if (cp > 0x10FFFF || !IsXmlChar(static_cast<std::uint32_t>(cp))) {
    Refuse(at, "a reference to a character XML does not allow (" + carry_ + ")");
  }
}

void XmlCharsCheck::Feed(const char* bytes, std::size_t size) {
  std::size_t i = 0;
  // Finish what the last piece cut short, a byte at a time.
  while (!carry_.empty() && i < size) {
    carry_ += bytes[i++];
    if (carry_[0] == '&') {
      if (carry_.back() == ';') {
        // offset_ is still the start of this piece, so this is where the reference began: with
        // offset_ 100, "&#x" carried and "41;" fed, 100 + 3 - 6 = 97.
        CheckReference(offset_ + i - carry_.size());
        carry_.clear();
      } else if (carry_.size() > kLongestReference) {
        carry_.clear();
      }
    } else if (auto c = DecodeUtf8At(carry_, 0); c && c->length == carry_.size()) {
      if (!IsXmlChar(c->codePoint)) Refuse(offset_ + i - carry_.size(), CodePointName(c->codePoint));
      carry_.clear();
    } else if (carry_.size() >= 4) {
      Refuse(offset_ + i - carry_.size(), "bytes that are not UTF-8");
    }
  }
  const std::string_view text(bytes, size);
  while (i < size) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (kByteClasses[c]) {
      case ByteClass::kPlain: ++i; break;
      // Refuse does not return, so this case needs no break.
      case ByteClass::kControl: Refuse(offset_ + i, "the control character " + CodePointName(c));
      case ByteClass::kAmpersand: {
        const std::size_t end = text.substr(0, std::min(size, i + kLongestReference)).find(';', i);
        if (end == std::string_view::npos) {
          // With 16 or more bytes left and no ';' among them this is too long to be a reference,
          // so only the '&' is passed.
          if (size - i < kLongestReference) {
            carry_.assign(text.substr(i));  // perhaps a reference the next piece ends
            i = size;
          } else {
            ++i;
          }
          break;
        }
        carry_.assign(text.substr(i, end + 1 - i));
        CheckReference(offset_ + i);
        carry_.clear();
        i = end + 1;
        break;
      }
      case ByteClass::kHigh: {
        if (auto ch = DecodeUtf8At(text, i)) {
          if (!IsXmlChar(ch->codePoint)) Refuse(offset_ + i, CodePointName(ch->codePoint));
          i += ch->length;
        } else if (size - i < 4 && (c & 0xC0) == 0xC0) {
          carry_.assign(text.substr(i));  // perhaps a character the next piece ends
          i = size;
        } else {
          Refuse(offset_ + i, "bytes that are not UTF-8");
        }
        break;
      }
    }
  }
  // Moved on only after the whole piece, since the offsets above are counted from its start.
  offset_ += size;
}

void XmlCharsCheck::Finish() {
  // A '&' still waiting for its ';' is dropped without complaint, while a cut UTF-8 sequence is an
  // error.
  if (!carry_.empty() && carry_[0] != '&') Refuse(offset_ - carry_.size(), "bytes that are not UTF-8");
  carry_.clear();
}

}  // namespace kolvard::ooxml
