#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QLocale>

#include "automation/errors.h"
#include "automation/locale_text.h"
#include "automation/value_text.h"
#include "tests/support/comma_locale.h"

namespace kolvard::automation {
namespace {

// Makes `locale` the user's locale for a block: the programs take the default locale, which
// is the system's unless set.
class UserLocale {
 public:
  explicit UserLocale(const QLocale& locale) { QLocale::setDefault(locale); }
  ~UserLocale() { QLocale::setDefault(QLocale::system()); }
  UserLocale(const UserLocale&) = delete;
  UserLocale& operator=(const UserLocale&) = delete;
};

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
  for (const auto& c : cases) {
    UserLocale user(c.locale);
    EXPECT_EQ(VariantToText(c.value), c.expected) << c.expected;
  }
}

// The process locale (Qt sets it from the environment) may differ from the user's locale
// as Qt reads it: only the latter counts.
TEST(VariantToText, IgnoresTheProcessLocale) {
  kolvard::test::CommaDecimalLocale process;
  ASSERT_TRUE(process.Active());
  {
    UserLocale user(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(VariantToText(Variant{1.5}), "1.5");
    EXPECT_EQ(VariantToText(Variant{1e-7}), "1E-07");
  }
  UserLocale user(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(VariantToText(Variant{1.5}), "1,5");
  EXPECT_EQ(VariantToText(Variant{1234567890123456789.0}), "1,23456789012346E+18");
}

// The locale the tests run under (scripts/test.sh: C.UTF-8, or de_DE.UTF-8 for the second
// run) is the user's locale when nothing sets another.
TEST(VariantToText, FollowsTheUserLocale) {
  const char* lcAll = std::getenv("LC_ALL");
  const bool german = lcAll && std::string(lcAll).rfind("de_", 0) == 0;
  const struct {
    Variant value;
    const char* expected;
  } cases[] = {
      {Variant{std::int32_t{7}}, "7"},
      {Variant{-1.25}, german ? "-1,25" : "-1.25"},
      {Variant{OleDate{45292.5}}, german ? "01.01.2024 12:00:00" : "1 Jan 2024 12:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(VariantToText(c.value), c.expected) << c.expected;
}

TEST(VariantToText, ValuesWithoutTextFormFail) {
  UserLocale user(QLocale::c());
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
      {"Code", "cODE", true}, {"Ärende-7", "ÄRENDE-7", true},
      {"ΟΔΟΣ", "οδος", true},  // a final sigma folds as the other one
      {"ΟΔΟΣ", "οδοσ", true}, {"Straße", "STRASSE", false},
      {"İ", "i", false},  // the dotted and dotless i are letters of their own
      {"ı", "I", false},      {"Code", "Cod", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace kolvard::automation
