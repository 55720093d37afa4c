/*
 * Runs small tables of edge values through the text helpers: hex digits read and written,
 * ASCII-only case handling, commas between thousands, and escapes for bytes that are not UTF-8.
 * Each test keeps its own table and shares no state with the others, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"

namespace kolvard {
namespace {

TEST(HexDigits, OnlyTheSixteenDigitsOfEitherCaseHaveAValue) {
  const struct {
    char c;
    int value;
  } cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      // The neighbours of each run of digits.
      {'/', -1},
      {':', -1},
      {'`', -1},
      {'g', -1},
      {'@', -1},
      {'G', -1},
      {'\0', -1},
      {'\xC4', -1},
  };
  for (const auto& c : cases) {
    // Through unsigned char the trace shows \xC4 as 196, where a signed char would give -60.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.c)));
    EXPECT_EQ(HexDigitValue(c.c), c.value);
    // '0' is a digit with the value 0, so the bound is >= 0; only -1 means no digit.
    EXPECT_EQ(IsHexDigit(c.c), c.value >= 0);
  }
}

TEST(HexDigits, ABytesTwoDigitsInTheCaseAskedFor) {
  const struct {
    std::uint8_t byte;
    const char* upper;
    const char* lower;
  } cases[] = {{0x00, "00", "00"}, {0x0F, "0F", "0f"}, {0xA5, "A5", "a5"}, {0xFF, "FF", "ff"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upper);
    // Text already there must stay: 0x0F turns "%" into "%0F", with its leading zero.
    std::string upper = "%";
    AppendHexByte(upper, c.byte);
    EXPECT_EQ(upper, std::string("%") + c.upper);
    std::string lower;
    AppendHexByte(lower, c.byte, HexCase::Lower);
    EXPECT_EQ(lower, c.lower);
  }
}

TEST(AsciiCase, OnlyAsciiLettersChange) {
  // '@' and '[' stand just outside 'A'..'Z'; UTF-8 bytes are never letters here.
  EXPECT_EQ(AsciiLower("AZaz@[`{ \xC3\x84Xl"), "azaz@[`{ \xC3\x84xl");
  // In the last row Ä (C3 84) and ä (C3 A4) differ only in case, yet do not match.
  const struct {
    const char* text;
    const char* prefix;
    bool starts;
  } cases[] = {
      {"FILE:///x", "file:", true}, {"file:", "FILE:", true}, {"fil", "file:", false},
      {"hex(2):00", "hex(", true},  {"", "", true},           {"\xC3\x84x", "\xC3\xA4", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.prefix);
    EXPECT_EQ(StartsWithNoCase(c.text, c.prefix), c.starts);
  }
}

TEST(Thousands, CommasBetweenGroupsOfThree) {
  // The minus sign belongs to no group, so -999 gets no comma. The lowest value has no positive
  // counterpart in 64 bits: negating it as a signed number would overflow.
  const struct {
    std::int64_t n;
    const char* text;
  } cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {-1000, "-1,000"},
      {-999, "-999"},
      {1048576, "1,048,576"},
      {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Thousands(c.n), c.text);
  }
}

// A file name is any bytes; a message shows those that are not UTF-8 as escapes.
TEST(EscapeNonUtf8, WritesEachByteThatIsNotUtf8AsAnEscape) {
  // The literal after a\xFF is split because b is a hex digit too and would join the escape.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"plain.xlsx", "plain.xlsx"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80.xlsx", "caf\xC3\xA9 \xF0\x9F\x98\x80.xlsx"},
      {"caf\xE9.xlsx", "caf\\xe9.xlsx"},
      {"\xC3", "\\xc3"},                             // cut short
      {"\xC0\xAF", "\\xc0\\xaf"},                    // overlong
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"a\xFF"
       "b\xC3\xA9",
       "a\\xffb\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeNonUtf8(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace kolvard
