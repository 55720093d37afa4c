// The locale texts through the system's own conversions (locale_text_windows.cpp) under the
// user's default locale, which the tests expect to be English (United States), as Wine's
// is by default. The expected texts are the ones Qt's locale data gives on Linux for
// en_US, except where a comment says otherwise.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "automation/locale_text.h"

namespace kolvard::automation {
namespace {

std::string UserLocaleName() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH];
  const int n = ::GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
  return n > 1 ? std::string(name, name + n - 1) : std::string();
}

class LocaleTextWindows : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(UserLocaleName(), "en-US") << "the expected texts are English (United States)"; }
};

TEST_F(LocaleTextWindows, NumbersDatesAndBooleans) {
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {LocaleNumberText(1.5), "1.5"},
      {LocaleNumberText(42.0), "42"},
      {LocaleNumberText(-0.0), "0"},
      {LocaleNumberText(-1.25), "-1.25"},
      {LocaleNumberText(0.1 + 0.2), "0.3"},  // 15 significant digits hide the binary error
      {LocaleNumberText(123456789012345.0), "123456789012345"},
      {LocaleNumberText(1234567890123456789.0), "1.23456789012346E+18"},
      {LocaleNumberText(1e-7), "1E-07"},
      {LocaleNumberText(0.000123), "0.000123"},
      {LocaleDateText(45292.0), "1/1/2024"},
      {LocaleDateText(45292.5), "1/1/2024 12:00:00 PM"},
      {LocaleDateText(0.25), "6:00:00 AM"},  // a time alone has no date part
      {LocaleDateText(0.75), "6:00:00 PM"},
      {LocaleDateText(1.0 / 86400), "12:00:01 AM"},
      {LocaleDateText(2.0), "1/1/1900"},
      {LocaleBooleanText(true), "True"},
      {LocaleBooleanText(false), "False"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST_F(LocaleTextWindows, UpperCase) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"straße", "STRAßE"},                                // one letter for one: Qt on Linux writes "STRASSE"
      {"ärende-7", "ÄRENDE-7"}, {"istanbul", "ISTANBUL"},  // English: no dotted capital I
      {"οδος", "ΟΔΟΣ"},         {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LocaleUpperCase(c.text), c.expected) << c.text;
}

TEST_F(LocaleTextWindows, LetterCaseIgnored) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Code", "cODE", true},
      {"Ärende-7", "ÄRENDE-7", true},
      // The system's upper-case table has no capital for a final sigma, unlike Qt's case
      // folding on Linux, which makes this pair the same.
      {"ΟΔΟΣ", "οδος", false},
      {"ΟΔΟΣ", "οδοσ", true},
      {"Straße", "STRASSE", false},
      {"İ", "i", false},  // the dotted and dotless i are letters of their own
      {"ı", "I", false},
      {"Code", "Cod", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(SameTextIgnoringCase(c.a, c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace kolvard::automation
