#include <gtest/gtest.h>

#include <string>

#include "automation/posix_locale.h"
#include "tests/support/comma_locale.h"

namespace kolvard::automation {
namespace {

// The locales made by scripts/make-test-locale.sh; a locale missing from the system reads
// as the C locale, which would make these cases fail rather than pass unseen.
TEST(PosixLocale, WritesNumbersAndDatesTheLocaleWay) {
  const PosixLocale c("C.UTF-8", "C.UTF-8", "C.UTF-8");
  const PosixLocale posix("POSIX", "POSIX", "POSIX");
  const PosixLocale unknown("xx_YY.UTF-8", "xx_YY.UTF-8", "xx_YY.UTF-8");
  const PosixLocale germany("de_DE.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8");
  const PosixLocale sweden("sv_SE.UTF-8", "sv_SE.UTF-8", "sv_SE.UTF-8");
  const PosixLocale us("en_US.UTF-8", "en_US.UTF-8", "en_US.UTF-8");
  const struct {
    double number;
    const PosixLocale& locale;
    const char* expected;
  } numbers[] = {
      {42.0, c, "42"},
      {-0.0, c, "0"},
      {1.5, c, "1.5"},
      {1.5, germany, "1,5"},
      {-1.25, sweden, "-1,25"},  // an ASCII minus: texts end up in addresses
      {0.1 + 0.2, c, "0.3"},     // 15 significant digits hide the binary error
      {123456789012345.0, c, "123456789012345"},
      {1234567890123456789.0, c, "1.23456789012346E+18"},
      {1234567890123456789.0, germany, "1,23456789012346E+18"},
      {1e-7, us, "1E-07"},
  };
  for (const auto& n : numbers) EXPECT_EQ(n.locale.NumberText(n.number), n.expected) << n.expected;
  const struct {
    double ole;
    const PosixLocale& locale;
    const char* expected;
  } dates[] = {
      {45292.0, c, "1 Jan 2024"},
      {45292.0, posix, "1 Jan 2024"},
      {45292.0, unknown, "1 Jan 2024"},
      {45292.5, c, "1 Jan 2024 12:00:00"},
      {0.25, c, "06:00:00"},               // a time alone has no date part
      {-1.25, c, "29 Dec 1899 06:00:00"},  // before day 0 the time counts forwards
      {-657434.0, c, "1 Jan 0100"},        // four digits for every year
      {2.0, germany, "01.01.1900"},
      {45292.75, germany, "01.01.2024 18:00:00"},
      {-657434.0, germany, "01.01.0100"},
      {45292.0, sweden, "2024-01-01"},
      {45292.5, sweden, "2024-01-01 12:00:00"},
      {45292.0, us, "01/01/2024"},
      {45292.75, us, "01/01/2024 06:00:00 PM"},
  };
  for (const auto& d : dates) EXPECT_EQ(d.locale.DateText(d.ole), d.expected) << d.expected;
}

// Each category is read by its own name, as LC_NUMERIC=C beside LANG=de_DE.UTF-8 asks.
TEST(PosixLocale, ReadsEachCategoryOnItsOwn) {
  const PosixLocale mixed("C", "de_DE.UTF-8", "C");
  EXPECT_EQ(mixed.NumberText(1.5), "1.5");
  EXPECT_EQ(mixed.DateText(45292.0), "01.01.2024");
}

// The process locale (set from the environment at start-up) may differ from the one asked
// for: only the one asked for counts.
TEST(PosixLocale, IgnoresTheProcessLocale) {
  kolvard::test::CommaDecimalLocale process;
  ASSERT_TRUE(process.Active());
  const PosixLocale c("C.UTF-8", "C.UTF-8", "C.UTF-8");
  const PosixLocale germany("de_DE.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8");
  EXPECT_EQ(c.NumberText(1.5), "1.5");
  EXPECT_EQ(germany.NumberText(1.5), "1,5");
  EXPECT_EQ(c.NumberText(1e-7), "1E-07");
  EXPECT_EQ(c.DateText(45292.0), "1 Jan 2024");
}

TEST(PosixLocale, UpperCaseKnowsEveryLetter) {
  for (const char* name : {"C", "C.UTF-8", "de_DE.UTF-8"}) {
    const PosixLocale locale(name, name, name);
    EXPECT_EQ(locale.UpperCase("Übersicht 2024-åß"), "ÜBERSICHT 2024-Åß") << name;
    EXPECT_EQ(locale.UpperCase("caf\xE9"), "CAF\xE9") << name;  // bytes that are not UTF-8 stay
  }
}

}  // namespace
}  // namespace kolvard::automation
