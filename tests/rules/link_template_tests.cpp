/*
 * Holds FormatLinkTemplate to two tables of literal cases. A row of the first pairs a template and
 * a text with the exact address that must come out; a row of the second holds a template that must
 * end in an ELinkTemplateError with an exact message, with ABC-12 as the text throughout.
 * GoogleTest turns the rows into separate tests named after them, so a further rule is pinned by
 * adding a row, not a test body. Small helpers build the expected messages and paddings.
 */
#include "core/link_template.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kolvard {
namespace {

// Starts with the quote that closes the specifier, so Invalid("%d") gives "Format '%d' invalid or
// incompatible with argument". It must stay above kErrorCases: that table calls Invalid while the
// globals are initialised, which happens in the order they are written.
const std::string kInvalidSuffix = "' invalid or incompatible with argument";

std::string Invalid(const std::string& specifier) { return "Format '" + specifier + kInvalidSuffix; }
std::string NoArgument(const std::string& specifier) { return "No argument for format '" + specifier + "'"; }
std::string Blanks(std::size_t n) { return std::string(n, ' '); }

// ---------------------------------------------------------------------------------------------------------------
// Templates that give an address

struct AddressCase {
  const char* name;
  std::string linkTemplate;
  std::string text;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AddressCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class LinkTemplateAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LinkTemplateAddressTest, BuildsTheAddress) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(FormatLinkTemplate(c.linkTemplate, c.text), c.expected)
      << "template: \"" << c.linkTemplate << "\", text: \"" << c.text << "\"";
}

// Width pads by characters: "a%20sb" reads %20s as width 20, so the six characters of ABC-12 get
// 14 blanks before them and the b follows. Precision cuts before width pads: %6.2s makes AB, then
// puts four blanks in front. An unfinished specifier at the end drops out and what was built
// before it stays, so "a%5." gives "a".
const AddressCase kAddressCases[] = {
    // The text goes in for %s or %S, unchanged and unencoded
    {"LowerS", "https://tracker.example/issue/%s", "ABC-12", "https://tracker.example/issue/ABC-12"},
    {"CapitalS", "id=%S;", "ABC-12", "id=ABC-12;"},
    {"TextNotEncoded", "q=%s", "a b&c%20", "q=a b&c%20"},
    {"NoBreakSpacesKept", "[%s]", "\xC2\xA0\xC2\xA0", "[\xC2\xA0\xC2\xA0]"},
    {"EmptyText", "<%s>", "", "<>"},

    // Templates without a specifier
    {"NoSpecifierGivesTheTemplate", "https://tracker.example/", "ABC-12", "https://tracker.example/"},
    {"EmptyTemplate", "", "ABC-12", ""},

    // Argument index
    {"IndexZeroTwice", "%0:s/%0:s", "ABC-12", "ABC-12/ABC-12"},
    {"PlainThenIndexZero", "%s+%0:s", "ab", "ab+ab"},
    {"StarAsIndexCountsZero", "%*:s", "ab", "ab"},
    {"StarWithNoArgumentLeftStillCountsZero", "%s%*:s", "ab", "abab"},
    {"IndexGivenTwiceLastOneCounts", "%1:0:s", "ab", "ab"},

    // Minus and width
    {"WidthPadsLeft", "[%6s]", "ab", "[    ab]"},
    {"MinusPadsRight", "%-5s|", "ab", "ab   |"},
    {"WidthBelowLengthDoesNothing", "%2s", "ABC-12", "ABC-12"},
    {"PercentTwentyThenSPadsToTwenty", "a%20sb", "ABC-12", "a" + Blanks(14) + "ABC-12b"},
    {"MinusAfterIndex", "%0:-5s|", "ab", "ab   |"},
    {"MinusBeforeIndexIsForgotten", "%-0:5s|", "ab", "   ab|"},
    {"WidthCountsCharactersNotBytes", "%4s", "\xC3\xA4\xC3\xB6", "  \xC3\xA4\xC3\xB6"},
    {"LargestWidth", "%65536s", "", Blanks(kLinkTemplateMaxWidth)},

    // Precision
    {"PrecisionCuts", "%.2s", "ABC-12", "AB"},
    {"PrecisionAboveLength", "%.10s", "ABC-12", "ABC-12"},
    {"PrecisionZero", "(%.0s)", "ABC-12", "()"},
    {"FullStopWithoutDigitsIsPrecisionZero", "(%.s)", "ABC-12", "()"},
    {"WidthWithPrecision", "%6.2s", "ABC-12", "    AB"},
    {"MinusWidthWithPrecision", "%-6.2s|", "ABC-12", "AB    |"},
    {"PrecisionCountsCharactersNotBytes", "%.1s", "\xC3\xA4\xC3\xB6", "\xC3\xA4"},
    {"LargestPrecision", "%.2147483647s", "ab", "ab"},

    // Percent signs
    {"TwoPercentSignsGiveOne", "100%%/%s", "ab", "100%/ab"},
    {"OnlyTwoPercentSigns", "%%", "ab", "%"},
    {"TrailingPercentDropped", "abc%", "ab", "abc"},
    {"TrailingPercentAfterSpecifier", "%s%", "ab", "ab"},

    // A specifier cut short by the end of the template ends the address there
    {"CutAfterWidth", "https://x.example/q?%20", "ab", "https://x.example/q?"},
    {"CutAfterMinus", "a%s-%-", "ab", "aab-"},
    {"CutAfterIndexColon", "a%0:", "ab", "a"},
    {"CutAfterFullStop", "a%5.", "ab", "a"},
    {"CutAfterPrecision", "a%.3", "ab", "a"},
    {"CutAfterStar", "a%*", "ab", "a"},
};

INSTANTIATE_TEST_SUITE_P(Table, LinkTemplateAddressTest, ::testing::ValuesIn(kAddressCases),
                         [](const ::testing::TestParamInfo<AddressCase>& info) {
                           // The name ends up in the test's name, so it must be unique within its
                           // table and hold nothing but letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------------------------------------------
// Templates that the rule refuses

struct ErrorCase {
  const char* name;
  std::string linkTemplate;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class LinkTemplateErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(LinkTemplateErrorTest, FailsWithTheMessage) {
  const ErrorCase& c = GetParam();
  // The address is kept so that a template wrongly accepted shows what it became. An exception of
  // another type is not caught here, and GoogleTest reports it as a failure.
  try {
    const std::string address = FormatLinkTemplate(c.linkTemplate, "ABC-12");
    ADD_FAILURE() << "template \"" << c.linkTemplate << "\" gave \"" << address << "\"";
  } catch (const ELinkTemplateError& e) {
    EXPECT_EQ(std::string(e.what()), c.message) << "template: \"" << c.linkTemplate << "\"";
  }
}

// A plain s takes the next argument, and there is just one: in "%s/%s" the first takes the text
// and the second finds none. A star uses up an argument too, so "%*s" has nothing left for its s.
// A missing argument is reported before a wrong letter: "%d" alone is invalid, but in "%s%d" it
// has no argument. Width 65536 passes in the address table and 65537 fails here; for precision the
// border lies between 2147483647 and 2147483648.
const ErrorCase kErrorCases[] = {
    // A conversion character other than s or S
    {"IntegerConversion", "https://x.example/%d", Invalid("%d")},
    {"PercentTwentyThenLetter", "https://x.example/a%20b", Invalid("%20b")},
    {"PercentTwentyThenX", "%20x", Invalid("%20x")},
    {"BlankAfterPercent", "50% off", Invalid("% ")},
    {"WholeSpecifierNamed", "%0:-3.1f", Invalid("%0:-3.1f")},
    {"PercentAfterWidth", "%5%", Invalid("%5%")},
    {"MinusAfterWidth", "%5-s", Invalid("%5-")},
    {"NonAsciiConversionCharacter", "%\xC3\xA9", Invalid("%\xC3\xA9")},

    // No argument left
    {"PlainSTwiceNamesTheSecond", "%s/%s", NoArgument("%s")},
    {"IndexZeroThenPlainS", "%0:s%s", NoArgument("%s")},
    {"IndexBeyondTheText", "%1:s", NoArgument("%1:s")},
    {"StarWidthUsesUpTheText", "%*s", NoArgument("%*s")},
    {"StarPrecisionUsesUpTheText", "%.*s", NoArgument("%.*s")},
    {"SecondIndexOutOfRange", "%0:1:s", NoArgument("%0:1:s")},
    {"MissingArgumentBeforeWrongLetter", "%s%d", NoArgument("%d")},
    {"HugeIndex", "%99999999999:s", NoArgument("%99999999999:s")},

    // The failing specifier is cut to 31 characters, counted as characters
    {"LongSpecifierCut", "%000000000000000000000000000000000000000000005x", Invalid("%000000000000000000000000000000")},
    {"CutKeepsAWholeCharacter", "%00000000000000000000000000000\xC3\xA9",
     Invalid("%00000000000000000000000000000\xC3\xA9")},

    // Numbers too large to honour
    {"WidthAboveLargest", "%65537s", Invalid("%65537s")},
    {"HundredMillionWidth", "%99999999s", Invalid("%99999999s")},
    {"PrecisionBeyondInt32", "%.2147483648s", Invalid("%.2147483648s")},
};

INSTANTIATE_TEST_SUITE_P(Table, LinkTemplateErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvard
