/*
 * Converts file names between raw bytes and the text that widgets hold, so that names that are not
 * UTF-8 survive the round trip. Undecodable bytes become lone low surrogates, which the way back
 * turns into the same bytes. Names already decoded by Qt have lost those bytes, so they are
 * recovered by reading the folders along the path.
 */
#include "ui/file_name_text.h"

#include <dirent.h>

#include <QFile>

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
      // Byte 0xE9 becomes U+DCE9, and decoding resumes at the very next byte.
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
    // Pairs are tested before escapes because a real pair's low half can lie in the escape range:
    // U+1F480 is D83D DC80.
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      AppendUtf8(bytes, QChar::surrogateToUcs4(unit, text[++i].unicode()));
    } else if (unit >= kFirstEscape && unit <= kLastEscape) {
      bytes += static_cast<char>(unit - 0xDC00);
    } else if (QChar::isSurrogate(unit)) {
      AppendUtf8(bytes, 0xFFFD);
    } else {
      AppendUtf8(bytes, unit);
    }
  }
  return bytes;
}

std::string DialogNameToFileName(const QString& name) {
  if (!name.contains(QChar::ReplacementCharacter)) return TextToFileName(name);
  const QStringList parts = name.split(QLatin1Char('/'));
  std::string path;
  for (qsizetype p = 0; p < parts.size(); ++p) {
    if (p > 0) path += '/';
    const QString& part = parts[p];
    std::string bytes = TextToFileName(part);
    if (part.contains(QChar::ReplacementCharacter)) {
      // Earlier parts are already restored in path, so the folder opens by its real bytes.
      const std::string folder = path.empty() ? std::string(".") : path;
      if (DIR* dir = ::opendir(folder.c_str())) {
        int found = 0;
        std::string match;
        while (const dirent* entry = ::readdir(dir)) {
          if (QFile::decodeName(QByteArray(entry->d_name)) == part) {
            ++found;
            match = entry->d_name;
          }
        }
        ::closedir(dir);
        // With two matches the choice would be a guess, so the converted text stays.
        if (found == 1) bytes = match;
      }
    }
    path += bytes;
  }
  return path;
}

}  // namespace kolvard
