#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "automation/errors.h"
#include "automation/locale_text.h"
#include "automation/value_text.h"

namespace kolvard::automation {
namespace {

// The locale the tests run under (scripts/test.sh: C.UTF-8, or de_DE.UTF-8 for the second
// run) decides how numbers and dates read; texts, booleans and empty cells read the same in
// every locale.
TEST(VariantToText, FollowsTheUserLocale) {
  const char* lcAll = std::getenv("LC_ALL");
  const bool german = lcAll && std::string(lcAll).rfind("de_", 0) == 0;
  const struct {
    Variant value;
    const char* expected;
  } cases[] = {
      {Variant{}, ""},
      {Variant{std::string("  text  ")}, "  text  "},
      {Variant{std::string("åäö")}, "åäö"},
      {Variant{std::int32_t{7}}, "7"},
      {Variant{true}, "True"},
      {Variant{false}, "False"},
      {Variant{-1.25}, german ? "-1,25" : "-1.25"},
      {Variant{OleDate{45292.5}}, german ? "01.01.2024 12:00:00" : "1 Jan 2024 12:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(VariantToText(c.value), c.expected) << c.expected;
}

TEST(VariantToText, ValuesWithoutTextFormFail) {
  for (const Variant& v : {Variant{CellError{"#N/A"}}, Variant{Missing{}}, Variant{OleDate{1e12}},
                           Variant{OleDate{-657435.0}}, Variant{OleDate{2958466.0}}}) {
    SCOPED_TRACE(testing::Message() << "alternative " << v.index());
    try {
      VariantToText(v);
      FAIL();
    } catch (const EVariantTypeCastError& e) {
      EXPECT_STREQ(e.what(), "Invalid variant type conversion");
    }
  }
}

TEST(SameTextIgnoringCase, FoldsLetterCaseOnly) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Code", "cODE", true},
      {"Ärende-7", "ÄRENDE-7", true},
      {"ΟΔΟΣ", "οδος", true},  // a final sigma folds as the other one
      {"ΟΔΟΣ", "οδοσ", true},
      {"Straße", "STRASSE", false},
      {"İ", "i", false},  // the dotted and dotless i are letters of their own
      {"ı", "I", false},
      {"Code", "Cod", false},
      {"", "", true},
      {"caf\xE9", "caf\xE9", true},  // bytes that are not UTF-8 compare as they are
      {"caf\xE9", "CAF\xC9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace kolvard::automation
