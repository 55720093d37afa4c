#pragma once

// Runs a block under a locale whose decimal separator is a comma, as the window does for
// a German user (Qt sets the C locale from the environment). Readers of workbook bytes
// must not notice.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace kolvard::test {

class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    const char* current = std::setlocale(LC_ALL, nullptr);
    saved_ = current ? current : "C";
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
      if (std::setlocale(LC_ALL, name)) {
        name_ = name;
        break;
      }
    }
  }
  ~CommaDecimalLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // False, with a failure saying how to get one, when the system has no such locale.
  bool Active() const {
    if (name_.empty()) {
      ADD_FAILURE() << "no comma-decimal locale on this system; generate one with "
                       "'localedef -i de_DE -f UTF-8 de_DE.UTF-8' (package 'locales')";
      return false;
    }
    EXPECT_STREQ(std::localeconv()->decimal_point, ",") << name_;
    return true;
  }

 private:
  std::string saved_;
  std::string name_;
};

}  // namespace kolvard::test
