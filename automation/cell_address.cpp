/*
 * Converts between column numbers and their letters, a base-26 notation whose digits run from 1 to
 * 26 and have no zero.
 */
#include "automation/cell_address.h"

namespace kolvard::automation {

namespace {
constexpr int kLetters = 26;
}  // namespace

std::optional<std::int32_t> ColumnFromLetters(std::string_view letters) {
  // Three letters reach past the last column; a fourth could only overflow.
  if (letters.empty() || letters.size() > 3) return std::nullopt;
  std::int32_t column = 0;
  for (char c : letters) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    column = column * kLetters + (c - 'A' + 1);
  }
  if (column > kMaxColumns) return std::nullopt;
  return column;
}

std::string ColumnLetters(std::int32_t column) {
  if (column < 1 || column > kMaxColumns) return {};
  std::string letters;
  while (column > 0) {
    // Taking 1 off first lets Z stand for 26: 52 gives digit 25, Z, then 51 / 26 = 1 gives A, so
    // the result is AZ.
    const int digit = (column - 1) % kLetters;
    letters.insert(letters.begin(), static_cast<char>('A' + digit));
    column = (column - 1) / kLetters;
  }
  return letters;
}

}  // namespace kolvard::automation
