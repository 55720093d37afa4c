#pragma once

#include <cstdint>
#include <string>

namespace kolvard {

// StrToIntDef(text, default): signed 32-bit; leading blanks skipped; optional +/- then decimal digits, or (no sign) a
// hex prefix $, x, X, 0x, 0X then hex digits, at most 32 bits, taken as signed; nothing may follow. Else default.
// Only the blank (code 32) is skipped, as Delphi's Val does: a leading tab or any other white space gives the default.
std::int32_t StrToIntDef(const std::string& text, std::int32_t def);

}  // namespace kolvard
