#pragma once

// Letter case and hexadecimal digits as the file formats define them: ASCII only and the
// same in every locale (zip entry names, URLs, registry exports), and numbers as messages
// show them.

#include <cstdint>
#include <string>
#include <string_view>

namespace kolvard {

// 'A' to 'Z' lowered; every other byte, UTF-8 ones included, left as it is.
char AsciiLower(char c);
std::string AsciiLower(std::string_view text);
// Whether `text` begins with `prefix`, ASCII letters of either case alike.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// 0 to 15 for '0'-'9', 'a'-'f' and 'A'-'F'; -1 for anything else.
int HexDigitValue(char c);
inline bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

enum class HexCase { Upper, Lower };
// Appends the two hexadecimal digits of `byte`.
void AppendHexByte(std::string& out, std::uint8_t byte, HexCase letters = HexCase::Upper);

// 1234567 as "1,234,567", the way messages show counts and limits.
std::string Thousands(std::int64_t n);

}  // namespace kolvard
