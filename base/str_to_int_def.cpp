#include "base/str_to_int_def.h"

#include "base/text.h"

namespace kolvard {
namespace {

int DigitValue(char c, bool hex) {
  if (hex) return HexDigitValue(c);
  return c >= '0' && c <= '9' ? c - '0' : -1;
}

}  // namespace

std::int32_t StrToIntDef(const std::string& text, std::int32_t def) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;

  bool negative = false;
  bool hex = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    // A sign is followed by decimal digits only: "-$10" is not a number.
    negative = text[i] == '-';
    ++i;
  } else if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == n) return def;  // nothing, a lone sign or a prefix without digits

  // Decimal may reach 2^31 for "-2147483648"; hexadecimal may fill all 32 bits.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : 0x80000000ull;
  std::uint64_t value = 0;
  for (; i < n; ++i) {
    const int digit = DigitValue(text[i], hex);
    if (digit < 0) return def;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > limit) return def;
  }

  if (hex) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
  if (negative) return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  if (value > 0x7FFFFFFFull) return def;
  return static_cast<std::int32_t>(value);
}

}  // namespace kolvard
