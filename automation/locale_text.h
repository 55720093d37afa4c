#pragma once

// How the user's locale writes a cell's value and compares names: the one place where the
// platform's own conventions come in. On Windows these are the system's variant conversion
// and string functions (locale_text_windows.cpp); on Linux Qt's locale data for the user's
// locale (locale_text_qt.cpp).

#include <string>

namespace kolvard::automation {

// A number with up to 15 significant digits and the locale's decimal separator.
std::string LocaleNumberText(double value);
// An automation date from 1 January 100 to 31 December 9999 in the locale's short date form
// (always with a four-digit year), with the time of day in its long form added when it is
// not midnight; a time alone (no day part) has no date.
std::string LocaleDateText(double oleDate);
std::string LocaleBooleanText(bool value);

// Upper case as the user's locale writes it, for names the user's language compares that
// way (worksheet names).
std::string LocaleUpperCase(const std::string& text);

// Whether two texts are the same with letter case ignored, the same in every locale (the
// combo boxes' exact-string search).
bool SameTextIgnoringCase(const std::string& a, const std::string& b);

}  // namespace kolvard::automation
