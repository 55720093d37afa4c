#pragma once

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

}  // namespace kolvard
