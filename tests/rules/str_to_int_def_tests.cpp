/*
 * Holds StrToIntDef to one table of texts, each with the default passed in and the number that
 * must come back. The function has no other way to report a refusal, so a text that is no number
 * is recognised by the default being returned. The rows cover signs, blanks, hexadecimal prefixes
 * and the limits of 32 bits.
 */
#include "base/str_to_int_def.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace kolvard {
namespace {

// The heading-row number falls back to 1, so most rows use that default.
constexpr std::int32_t kRowDefault = 1;

struct IntCase {
  const char* name;
  std::string text;
  std::int32_t def;
  // Equals def where the text must be refused. A row for an accepted text needs a number other
  // than its default, or it would pass even if the text were refused.
  std::int32_t expected;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }

class StrToIntDefTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntDefTest, ReadsTheNumberOrGivesTheDefault) {
  const IntCase& c = GetParam();
  EXPECT_EQ(StrToIntDef(c.text, c.def), c.expected) << "text: \"" << c.text << "\"";
}

// Hexadecimal digits fill 32 bits that are then read as signed: $FFFFFFFF is -1 and $80000000 the
// smallest number, while a ninth significant digit gives the default. 0XAbC is 10*256 + 11*16 + 12
// = 2748. Decimal texts must fit the signed range instead, so 2147483648 is refused. The no-break
// space stands in a literal of its own because "\xA012" would be read as one escape. The last
// row's default of -7 catches a default of 1 built into the function.
const IntCase kIntCases[] = {
    // Decimal
    {"Digits", "12", kRowDefault, 12},
    {"Zero", "0", kRowDefault, 0},
    {"PlusSign", "+7", kRowDefault, 7},
    {"MinusSign", "-5", kRowDefault, -5},
    {"MinusZero", "-0", kRowDefault, 0},
    {"LeadingZerosDoNotCount", "00000000000000000042", kRowDefault, 42},
    {"LargestInt32", "2147483647", kRowDefault, std::numeric_limits<std::int32_t>::max()},
    {"SmallestInt32", "-2147483648", kRowDefault, std::numeric_limits<std::int32_t>::min()},
    {"OneAboveInt32", "2147483648", kRowDefault, kRowDefault},
    {"OneBelowInt32", "-2147483649", kRowDefault, kRowDefault},
    {"FarTooManyDigits", "99999999999999999999999999", kRowDefault, kRowDefault},

    // Blanks
    {"LeadingBlanksSkipped", "   12", kRowDefault, 12},
    {"TrailingBlank", "12 ", kRowDefault, kRowDefault},
    {"BlanksAlone", "   ", kRowDefault, kRowDefault},
    {"LeadingTabIsNotABlank", "\t12", kRowDefault, kRowDefault},
    {"LeadingNoBreakSpaceIsNotABlank",
     "\xC2\xA0"
     "12",
     kRowDefault, kRowDefault},
    {"BlankBetweenSignAndDigits", "- 5", kRowDefault, kRowDefault},

    // Hexadecimal prefixes, digits of either case
    {"DollarPrefix", "$1A", kRowDefault, 26},
    {"LowerXPrefix", "x10", kRowDefault, 16},
    {"UpperXPrefix", "X10", kRowDefault, 16},
    {"ZeroLowerXPrefix", "0xff", kRowDefault, 255},
    {"ZeroUpperXPrefix", "0XAbC", kRowDefault, 2748},
    {"HexAfterBlanks", "  $10", kRowDefault, 16},
    {"AllThirtyTwoBitsAreMinusOne", "$FFFFFFFF", kRowDefault, -1},
    {"HighBitAloneIsSmallestInt32", "$80000000", kRowDefault, std::numeric_limits<std::int32_t>::min()},
    {"HexLeadingZerosDoNotCount", "$0000000000FF", kRowDefault, 255},
    {"MoreThanThirtyTwoBits", "$100000000", kRowDefault, kRowDefault},
    {"MinusBeforeHexPrefix", "-$10", kRowDefault, kRowDefault},
    {"PlusBeforeHexPrefix", "+0x10", kRowDefault, kRowDefault},
    {"ZeroXWithoutDigits", "0x", kRowDefault, kRowDefault},
    {"DollarWithoutDigits", "$", kRowDefault, kRowDefault},
    {"XWithoutDigits", "x", kRowDefault, kRowDefault},
    {"NotAHexDigit", "$1G", kRowDefault, kRowDefault},
    {"DoubledZeroBeforeX", "00x10", kRowDefault, kRowDefault},
    {"HexDigitsWithoutPrefix", "1A", kRowDefault, kRowDefault},

    // Other text
    {"Empty", "", kRowDefault, kRowDefault},
    {"LoneMinus", "-", kRowDefault, kRowDefault},
    {"DecimalSeparator", "1.5", kRowDefault, kRowDefault},
    {"ThousandsSeparator", "1,000", kRowDefault, kRowDefault},
    {"Word", "row", kRowDefault, kRowDefault},
    {"OtherDefaultIsReturned", "abc", -7, -7},
};

INSTANTIATE_TEST_SUITE_P(Table, StrToIntDefTest, ::testing::ValuesIn(kIntCases),
                         [](const ::testing::TestParamInfo<IntCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvard
