#pragma once

// The C library's side of the locale texts (automation/locale_text.h): one locale's
// conventions, read once. The C locale (and one this system does not have) writes dates as
// "1 Jan 2024" and times as "13:05:00"; every other locale uses its own date and time forms
// (D_FMT, T_FMT) and decimal point, but always a four-digit year, so that a link built from
// a date keeps its century.

#include <locale.h>

#include <string>

namespace kolvard::automation {

class PosixLocale {
 public:
  // Locale names as the environment gives them ("de_DE.UTF-8", "C"), for numbers, for
  // dates and times, and for letter case.
  PosixLocale(const std::string& numeric, const std::string& time, const std::string& ctype);
  // The locales that the environment names: LC_ALL, else the category's own variable, else
  // LANG, else C.
  static const PosixLocale& User();

  PosixLocale(const PosixLocale&) = delete;
  PosixLocale& operator=(const PosixLocale&) = delete;
  ~PosixLocale();

  std::string NumberText(double value) const;
  // `oleDate` within 1 January 100 to 31 December 9999 (automation/value_text.h checks).
  std::string DateText(double oleDate) const;
  std::string UpperCase(const std::string& text) const;

 private:
  std::string decimalPoint_ = ".";
  locale_t time_ = nullptr;   // null: the C locale's forms
  locale_t ctype_ = nullptr;  // null: ASCII letters only
};

}  // namespace kolvard::automation
