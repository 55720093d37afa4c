#pragma once

// The size of a worksheet and the letters that name its columns, as both servers and the
// command line read and write them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvard::automation {

inline constexpr std::int32_t kMaxRows = 1048576;
inline constexpr std::int32_t kMaxColumns = 16384;  // XFD

// "A" -> 1 ... "XFD" -> 16384, letters of either case; nothing for anything else.
std::optional<std::int32_t> ColumnFromLetters(std::string_view letters);
// 1 -> "A", 16384 -> "XFD"; the empty text for numbers outside 1..16384.
std::string ColumnLetters(std::int32_t column);

}  // namespace kolvard::automation
