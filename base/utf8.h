#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolvard {

// Appends one Unicode code point to `out` as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// The length of the well-formed UTF-8 sequence that starts at text[at] (1 to 4), with its
// code point in *codePoint; 0 when the byte there starts none (an overlong form, a
// surrogate, a sequence cut short or past U+10FFFF).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t* codePoint = nullptr);

// The text with every byte that is not part of well-formed UTF-8 written as "\xNN" (two
// lowercase hexadecimal digits), so that a file name that is not UTF-8 (a file name is any
// bytes) shows what it holds in a message: "caf\xe9.xlsx".
std::string EscapeNonUtf8(std::string_view text);

}  // namespace kolvard
