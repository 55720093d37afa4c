/*
 * Converts file names between bytes and QString, carrying each byte that does not decode as UTF-8
 * as a lone low surrogate, so 0xE9 becomes 0xDCE9 and turns back into 0xE9.
 */
#include "core/file_name_text.h"

#include "base/utf8.h"

namespace kolvard {

namespace {

constexpr char16_t kFirstEscape = 0xDC80;
constexpr char16_t kLastEscape = 0xDCFF;

}  // namespace

QString FileNameToText(const std::string& bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (std::size_t i = 0; i < bytes.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = Utf8SequenceAt(bytes, i, &cp);
    if (length == 0) {
      text += QChar(static_cast<char16_t>(0xDC00 + static_cast<std::uint8_t>(bytes[i])));
      ++i;
      continue;
    }
    text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1);
    i += length;
  }
  return text;
}

std::string TextToFileName(const QString& text) {
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(text.size()));
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i].unicode();
    // Pairs are tested before escapes because a pair's low half can lie in the escape range:
    // U+1F480 is 0xD83D 0xDC80.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text[++i].unicode()));
    } else if (unit >= kFirstEscape && unit <= kLastEscape) {
      bytes += static_cast<char>(unit - 0xDC00);
    } else if (QChar::isSurrogate(unit)) {
      // Other lone surrogates have no UTF-8 form, so they do not survive the conversion.
      AppendUtf8(bytes, 0xFFFD);
    } else {
      AppendUtf8(bytes, unit);
    }
  }
  return bytes;
}

}  // namespace kolvard
