#pragma once

#include <cstdint>
#include <string>

namespace kolvard {

// Appends one Unicode code point to `out` as UTF-8.
void AppendUtf8(std::string& out, std::uint32_t codePoint);

}  // namespace kolvard
