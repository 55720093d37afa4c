/*
 * Turns code points into UTF-8 and back. DecodeUtf8 holds the rules for what is well-formed;
 * EscapeInvalidUtf8 and Utf8SequenceAt both ask it, so a change there reaches them too.
 */
#include "base/utf8.h"

#include "base/text.h"

namespace kolvard {

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<std::uint32_t> DecodeUtf8(std::string_view text, std::size_t* at) {
  const std::size_t start = *at;
  if (start >= text.size()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(start);
  if (lead < 0x80) {
    *at = start + 1;
    return lead;
  }
  std::size_t length = 0;
  std::uint32_t cp = 0;
  // The smallest value that needs this length. C0 80 decodes to 0, which is below 0x80, and is
  // refused as overlong.
  std::uint32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (start + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(start + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(start + i) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  *at = start + length;
  return cp;
}

std::string EscapeInvalidUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t start = at;
    if (DecodeUtf8(bytes, &at)) {
      out.append(bytes.substr(start, at - start));
    } else {
      out += "\\x";
      // Only one byte is escaped before decoding is tried again, so a well-formed sequence right
      // after a bad byte is kept: 41 FF 42 gives "A\xFFB".
      AppendHexByte(out, static_cast<std::uint8_t>(bytes[at++]));
    }
  }
  return out;
}

}  // namespace kolvard

namespace kolvard {

std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t* codePoint) {
  // A copy, so that the distance it moved is the length; *codePoint is written only on success.
  std::size_t next = at;
  const std::optional<std::uint32_t> cp = DecodeUtf8(text, &next);
  if (!cp) return 0;
  if (codePoint) *codePoint = *cp;
  return next - at;
}

}  // namespace kolvard
