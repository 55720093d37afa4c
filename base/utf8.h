#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvard {

// Appends one Unicode code point to `out` as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

// The code point of the well-formed UTF-8 sequence at `*at` (no overlong form, no
// surrogate, nothing past U+10FFFF), moving `*at` past it; nothing, and `*at` unmoved,
// when the bytes there are not one.
std::optional<std::uint32_t> DecodeUtf8(std::string_view text, std::size_t* at);

// `bytes` for a message: well-formed UTF-8 as it is, every other byte as "\xHH". File
// names on Linux are bytes, and a terminal or a JSON reader needs text.
std::string EscapeInvalidUtf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at text[at] (1 to 4), with its
// code point in *codePoint; 0 when the byte there starts none.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t* codePoint = nullptr);

}  // namespace kolvard
