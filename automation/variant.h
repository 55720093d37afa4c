#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace kolvard::automation {

// The standard "argument omitted" value: an error variant holding DISP_E_PARAMNOTFOUND.
struct Missing {
  static constexpr std::int32_t kCode = static_cast<std::int32_t>(0x80020004u);
  bool operator==(const Missing&) const = default;
};

// A cell error value such as #N/A; `text` is the form the spreadsheet shows.
struct CellError {
  std::string text;
  bool operator==(const CellError&) const = default;
};

// A date/time in the automation date form: days since 1899-12-30, fraction = time of day.
struct OleDate {
  double value = 0;
  bool operator==(const OleDate&) const = default;
};

// What Range.Value hands back, and what optional arguments carry.
// monostate is the empty cell; std::string is UTF-8 text.
using Variant = std::variant<std::monostate, double, bool, std::string, OleDate, CellError, std::int32_t, Missing>;

inline bool IsEmpty(const Variant& v) { return std::holds_alternative<std::monostate>(v); }
inline bool IsMissing(const Variant& v) { return std::holds_alternative<Missing>(v); }

}  // namespace kolvard::automation
