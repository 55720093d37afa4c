#include <gtest/gtest.h>

#include "automation/errors.h"
#include "automation/value_text.h"
#include "tests/support/comma_locale.h"

namespace kolvard::automation {
namespace {

TEST(VariantToText, FollowsTheLocale) {
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const QLocale sweden(QLocale::Swedish, QLocale::Sweden);
  const QLocale germany(QLocale::German, QLocale::Germany);
  const struct {
    Variant value;
    const QLocale& locale;
    const char* expected;
  } cases[] = {
      {Variant{}, us, ""},
      {Variant{std::string("  text  ")}, us, "  text  "},
      {Variant{std::string("åäö")}, sweden, "åäö"},
      {Variant{42.0}, us, "42"},
      {Variant{-0.0}, us, "0"},
      {Variant{1.5}, us, "1.5"},
      {Variant{1.5}, germany, "1,5"},
      {Variant{-1.25}, sweden, "-1,25"},  // an ASCII minus: texts end up in addresses
      {Variant{0.1 + 0.2}, us, "0.3"},    // 15 significant digits hide the binary error
      {Variant{123456789012345.0}, us, "123456789012345"},
      {Variant{1234567890123456789.0}, us, "1.23456789012346E+18"},
      {Variant{1e-7}, us, "1E-07"},
      {Variant{std::int32_t{7}}, us, "7"},
      {Variant{true}, us, "True"},
      {Variant{false}, sweden, "False"},
      {Variant{OleDate{45292.0}}, us, "1/1/2024"},
      {Variant{OleDate{45292.0}}, sweden, "2024-01-01"},
      {Variant{OleDate{45292.5}}, sweden, "2024-01-01 12:00:00"},
      {Variant{OleDate{0.25}}, sweden, "06:00:00"},  // a time alone has no date part
      {Variant{OleDate{2.0}}, germany, "01.01.1900"},
  };
  for (const auto& c : cases) EXPECT_EQ(VariantToText(c.value, c.locale), c.expected) << c.expected;
}

// The process locale (Qt sets it from the environment) may differ from the one asked for:
// only the one asked for counts.
TEST(VariantToText, IgnoresTheProcessLocale) {
  kolvard::test::CommaDecimalLocale process;
  ASSERT_TRUE(process.Active());
  const QLocale us(QLocale::English, QLocale::UnitedStates);
  const QLocale germany(QLocale::German, QLocale::Germany);
  EXPECT_EQ(VariantToText(Variant{1.5}, us), "1.5");
  EXPECT_EQ(VariantToText(Variant{1.5}, germany), "1,5");
  EXPECT_EQ(VariantToText(Variant{1e-7}, us), "1E-07");
  EXPECT_EQ(VariantToText(Variant{1234567890123456789.0}, germany), "1,23456789012346E+18");
}

TEST(VariantToText, ValuesWithoutTextFormFail) {
  for (const Variant& v : {Variant{CellError{"#N/A"}}, Variant{Missing{}}, Variant{OleDate{1e12}}}) {
    SCOPED_TRACE(testing::Message() << "alternative " << v.index());
    try {
      VariantToText(v, QLocale::c());
      FAIL();
    } catch (const EVariantTypeCastError& e) {
      EXPECT_STREQ(e.what(), "Invalid variant type conversion");
    }
  }
}

}  // namespace
}  // namespace kolvard::automation
