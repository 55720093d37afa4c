/*
 * Checks the conversion between column numbers and letters, at its edges and over the whole sheet.
 */
#include <gtest/gtest.h>

#include "automation/cell_address.h"

namespace kolvard::automation {
namespace {

// The letters grow after 26 and after 26 + 26 * 26 = 702; columns outside 1 to 16384 give empty
// text.
TEST(ColumnLetters, OnlyColumnsOfTheSheetHaveLetters) {
  const struct {
    std::int32_t column;
    const char* letters;
  } cases[] = {
      {1, "A"}, {26, "Z"}, {27, "AA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}, {0, ""}, {-1, ""}, {16385, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(ColumnLetters(c.column), c.letters);
  }
}

TEST(ColumnLetters, EveryColumnReadsBackAsItself) {
  for (std::int32_t column = 1; column <= kMaxColumns; ++column) {
    ASSERT_EQ(ColumnFromLetters(ColumnLetters(column)), column) << ColumnLetters(column);
  }
}

}  // namespace
}  // namespace kolvard::automation
