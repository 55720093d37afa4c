#include "core/link_template.h"

#include <cstdint>
#include <optional>

namespace kolvard {
namespace {

// The cell text is the one and only argument.
constexpr std::int64_t kArgumentCount = 1;
constexpr std::int64_t kInt32Max = 2147483647;
// Digit runs stop growing here; anything above kInt32Max is already "too large" for every use.
constexpr std::int64_t kNumberCeiling = kInt32Max + 1;
// The error box shows at most this many characters of the failing specifier.
constexpr std::size_t kMaxSpecifierInMessage = 31;

// Byte length of the UTF-8 character at `pos`. A malformed or cut sequence counts as one character, so that any
// byte string can be scanned without stalling or reading past its end.
std::size_t CharLength(const std::string& s, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  std::size_t len = 1;
  if ((lead & 0xE0) == 0xC0) len = 2;
  else if ((lead & 0xF0) == 0xE0) len = 3;
  else if ((lead & 0xF8) == 0xF0) len = 4;
  if (pos + len > s.size()) return 1;
  for (std::size_t i = 1; i < len; ++i)
    if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) return 1;
  return len;
}

std::size_t CountChars(const std::string& s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); pos += CharLength(s, pos)) ++count;
  return count;
}

// Bytes taken by the first `maxChars` characters of `s` (all of it when it is shorter).
std::size_t PrefixBytes(const std::string& s, std::size_t maxChars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < maxChars && pos < s.size(); ++n) pos += CharLength(s, pos);
  return pos;
}

class Formatter {
 public:
  Formatter(const std::string& linkTemplate, const std::string& text) : tpl_(linkTemplate), text_(text) {}

  std::string Run() {
    while (pos_ < tpl_.size()) {
      const std::size_t percent = tpl_.find('%', pos_);
      if (percent == std::string::npos) {
        out_.append(tpl_, pos_, std::string::npos);
        break;
      }
      out_.append(tpl_, pos_, percent - pos_);
      pos_ = percent + 1;
      // The end of the template anywhere inside a specifier ends the address with what is written so far.
      if (!Specifier(percent)) break;
    }
    return std::move(out_);
  }

 private:
  bool AtEnd() const { return pos_ >= tpl_.size(); }

  // Moves past the current character; false when that was the template's last one.
  bool Advance() {
    ++pos_;
    return !AtEnd();
  }

  // A number in place of an index, width or precision: digits, or '*' for the next argument. No digits at all
  // means 0 and consumes nothing. nullopt when the template ends inside the number.
  std::optional<std::int64_t> Number() {
    if (tpl_[pos_] == '*') {
      // The argument is text, not an integer, so it stands for 0. When none is left the '*' still means 0
      // and uses nothing; the specifier then fails at its letter unless an index points back to the text.
      if (argIndex_ < kArgumentCount) ++argIndex_;
      if (!Advance()) return std::nullopt;
      return 0;
    }
    std::int64_t value = 0;
    while (tpl_[pos_] >= '0' && tpl_[pos_] <= '9') {
      value = value * 10 + (tpl_[pos_] - '0');
      if (value > kNumberCeiling) value = kNumberCeiling;
      if (!Advance()) return std::nullopt;
    }
    return value;
  }

  // Handles the specifier whose '%' is at `percent` (pos_ is just after it). False when the template ended.
  bool Specifier(std::size_t percent) {
    if (AtEnd()) return false;
    if (tpl_[pos_] == '%') {
      out_ += '%';
      ++pos_;
      return true;
    }

    bool leftAlign = false;
    std::int64_t width = 0;
    // Index, minus, width; after an index with its colon the minus and width (or another index) may follow.
    for (;;) {
      leftAlign = tpl_[pos_] == '-';
      if (leftAlign && !Advance()) return false;
      const auto number = Number();
      if (!number) return false;
      if (tpl_[pos_] != ':') {
        width = *number;
        break;
      }
      argIndex_ = *number;
      if (!Advance()) return false;
    }

    std::int64_t precision = -1;
    if (tpl_[pos_] == '.') {
      if (!Advance()) return false;
      const auto number = Number();
      if (!number) return false;
      precision = *number;
    }

    // tpl_[pos_] is the conversion character; the specifier runs from the '%' through it.
    const char conversion = tpl_[pos_];
    pos_ += CharLength(tpl_, pos_);
    const std::string specifier = tpl_.substr(percent, pos_ - percent);

    // The argument is looked up before its type is checked, so "%d" with no argument left is a missing
    // argument rather than an invalid specifier.
    if (argIndex_ >= kArgumentCount) Fail("No argument for format '", specifier, "'");
    if (conversion != 's' && conversion != 'S') Fail("Format '", specifier, "' invalid or incompatible with argument");
    if (width > static_cast<std::int64_t>(kLinkTemplateMaxWidth) || precision > kInt32Max)
      Fail("Format '", specifier, "' invalid or incompatible with argument");
    ++argIndex_;

    std::size_t bytes = text_.size();
    std::size_t chars = CountChars(text_);
    if (precision >= 0 && static_cast<std::size_t>(precision) < chars) {
      chars = static_cast<std::size_t>(precision);
      bytes = PrefixBytes(text_, chars);
    }
    const std::size_t padding = static_cast<std::size_t>(width) > chars ? static_cast<std::size_t>(width) - chars : 0;
    if (!leftAlign) out_.append(padding, ' ');
    out_.append(text_, 0, bytes);
    if (leftAlign) out_.append(padding, ' ');
    return true;
  }

  [[noreturn]] static void Fail(const char* before, const std::string& specifier, const char* after) {
    throw ELinkTemplateError(before + specifier.substr(0, PrefixBytes(specifier, kMaxSpecifierInMessage)) + after);
  }

  const std::string& tpl_;
  const std::string& text_;
  std::size_t pos_ = 0;
  // The argument the next specifier without an index takes.
  std::int64_t argIndex_ = 0;
  std::string out_;
};

}  // namespace

std::string FormatLinkTemplate(const std::string& linkTemplate, const std::string& text) {
  return Formatter(linkTemplate, text).Run();
}

}  // namespace kolvard
