/*
 * Writes numbers, dates and upper-case names by the locale the environment names, through C
 * library locale handles rather than the process's global locale. The number, date and upper-case
 * functions at the end go through PosixLocale::User(), built once on first use. A date takes the
 * locale's own strftime form, which ExpandedForm rewrites and Formatted fills in; without a time
 * locale DateText uses a fixed English form. SameTextIgnoringCase stands apart: it folds case by
 * C.UTF-8 whatever the user's locale is.
 */
#include <langinfo.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <string_view>

#include "automation/locale_text.h"
#include "automation/ole_date.h"
#include "automation/posix_locale.h"
#include "base/utf8.h"

namespace kolvard::automation {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The encoding and modifier are cut first, so "C.UTF-8" counts as the C locale too; OpenCaseLocale
// still gets its tables by opening that name directly.
bool IsCLocaleName(const std::string& name) {
  const std::string base = name.substr(0, name.find_first_of(".@"));
  return base.empty() || base == "C" || base == "POSIX";
}

std::string EnvironmentLocale(const char* category) {
  // The first variable that is set and not empty wins, so LC_ALL overrides the category and LANG
  // is the last resort.
  for (const char* variable : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "C";
}

// A locale of the C library's, or null for the C locale and for one this system lacks.
locale_t OpenLocale(int mask, const std::string& name) {
  if (IsCLocaleName(name)) return nullptr;
  return ::newlocale(mask, name.c_str(), nullptr);
}

// Letter case needs the Unicode tables: the C locale's know ASCII only.
locale_t OpenCaseLocale(const std::string& name) {
  if (locale_t own = OpenLocale(LC_CTYPE_MASK, name)) return own;
  return ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
}

std::string FourDigitYear(int year) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d", year);
  return buf;
}

// A strftime form with its compound conversions spelled out, every year written with four
// digits (the locale's own may have two), and no time zone (a cell's time has none).
std::string ExpandedForm(locale_t locale, const std::string& form, const std::string& year, int depth = 0) {
  std::string out;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // A lone % at the end of the form starts no conversion and is copied as it stands.
    if (form[i] != '%' || i + 1 == form.size()) {
      out += form[i];
      continue;
    }
    // j moves past the flags, width and E or O modifier to the conversion letter, so that "%-d" or
    // "%Ey" is handled as one unit.
    std::size_t j = i + 1;
    while (j < form.size() && std::string_view("_-0^#").find(form[j]) != std::string_view::npos) ++j;
    while (j < form.size() && form[j] >= '0' && form[j] <= '9') ++j;
    if (j < form.size() && (form[j] == 'E' || form[j] == 'O')) ++j;
    if (j == form.size()) {
      out += form.substr(i);
      break;
    }
    const char conversion = form[j];
    const char* compound = conversion == 'D'   ? "%m/%d/%y"
                           : conversion == 'F' ? "%Y-%m-%d"
                           : conversion == 'T' ? "%H:%M:%S"
                           : conversion == 'R' ? "%H:%M"
                           : conversion == 'r' ? ::nl_langinfo_l(T_FMT_AMPM, locale)
                           : conversion == 'x' ? ::nl_langinfo_l(D_FMT, locale)
                           : conversion == 'X' ? ::nl_langinfo_l(T_FMT, locale)
                                               : nullptr;
    // The depth limit ends the recursion if a locale's form refers to itself; past it the
    // conversion is left for strftime to expand.
    if (compound && depth < 4) {
      out += ExpandedForm(locale, compound, year, depth + 1);
    } else if (conversion == 'y' || conversion == 'Y') {
      // The year goes in as plain digits, which strftime copies: for 2024, "%d.%m.%y" becomes
      // "%d.%m.2024". Flags and width are dropped with the conversion.
      out += year;
    } else if (conversion != 'Z' && conversion != 'z') {
      // "%%" is also kept whole here, so its second % is not taken for the start of another
      // conversion.
      out += form.substr(i, j + 1 - i);
    }
    i = j;
  }
  return out;
}

// Dropping a time zone from a form such as "%H:%M:%S %Z" leaves a space at the end, which is cut
// here.
std::string Trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(' ') + 1 - begin);
}

std::string Formatted(locale_t locale, nl_item item, const std::tm& tm, int year) {
  const std::string form = ExpandedForm(locale, ::nl_langinfo_l(item, locale), FourDigitYear(year));
  char buf[512];
  // strftime_l returns 0 when the text does not fit, and the result is then empty; the buffer's
  // contents are not read.
  const std::size_t length = ::strftime_l(buf, sizeof buf, form.c_str(), &tm, locale);
  return Trimmed(std::string(buf, length));
}

}  // namespace

PosixLocale::PosixLocale(const std::string& numeric, const std::string& time, const std::string& ctype)
    : time_(OpenLocale(LC_TIME_MASK, time)), ctype_(OpenCaseLocale(ctype)) {
  if (locale_t own = OpenLocale(LC_NUMERIC_MASK, numeric)) {
    decimalPoint_ = ::nl_langinfo_l(RADIXCHAR, own);
    ::freelocale(own);
  }
}

PosixLocale::~PosixLocale() {
  // Either handle can be null: time_ for the C locale or one that could not be opened, ctype_ when
  // C.UTF-8 is missing as well.
  if (time_) ::freelocale(time_);
  if (ctype_) ::freelocale(ctype_);
}

const PosixLocale& PosixLocale::User() {
  // Read once: later changes to the environment have no effect on this object.
  static const PosixLocale user(EnvironmentLocale("LC_NUMERIC"), EnvironmentLocale("LC_TIME"),
                                EnvironmentLocale("LC_CTYPE"));
  return user;
}

std::string PosixLocale::NumberText(double value) const {
  if (value == 0) return "0";  // also folds -0
  // As "%.15G" would write it in the C locale; snprintf itself follows the process locale,
  // which need not be the one asked for here.
  char buf[64];
  // Fifteen digits hide binary rounding, so 0.1 + 0.2 gives 0.3. The buffer has ample room for
  // them with sign, point and exponent, so the error code needs no check.
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string text(buf, result.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  const auto pos = text.find('.');
  // Replaced as a string because a locale's separator can take more than one byte in UTF-8.
  if (pos != std::string::npos) text.replace(pos, 1, decimalPoint_);
  return text;
}

std::string PosixLocale::DateText(double ole) const {
  // Negative automation dates count the time of day forwards from the day before.
  double fraction = std::fabs(ole - std::trunc(ole));
  std::int64_t seconds = std::llround(fraction * 86400.0);
  // Both branches cut towards zero: -1.25 is day -1 with 21600 seconds, 06:00:00, where floor
  // would give day -2.
  auto dayNumber = static_cast<std::int64_t>(ole < 0 ? std::ceil(ole) : std::floor(ole));
  if (seconds >= 86400) {
    seconds -= 86400;
    dayNumber += ole < 0 ? -1 : 1;
  }
  using namespace std::chrono;
  const sys_days day = kOleEpoch + days{dayNumber};
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  tm.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  // strftime does not work out the weekday or the day of the year itself, so both are filled in
  // for forms that use them. c_encoding counts from Sunday as 0, as tm_wday does.
  tm.tm_wday = static_cast<int>(weekday{day}.c_encoding());
  tm.tm_yday = static_cast<int>((day - sys_days{date.year() / January / 1}).count());
  tm.tm_hour = static_cast<int>(seconds / 3600);
  tm.tm_min = static_cast<int>(seconds / 60 % 60);
  tm.tm_sec = static_cast<int>(seconds % 60);

  std::string text;
  // 0.5 is a time alone and gives only 12:00:00, but 0 still gives the date of day 0, so the text
  // is not left empty.
  if (dayNumber != 0 || seconds == 0) {
    text = time_ ? Formatted(time_, D_FMT, tm, year)
                 : std::to_string(tm.tm_mday) + ' ' + kMonths[tm.tm_mon] + ' ' + FourDigitYear(year);
  }
  if (seconds != 0) {
    if (!text.empty()) text += ' ';
    if (time_) {
      text += Formatted(time_, T_FMT, tm, year);
    } else {
      char clock[16];
      std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
      text += clock;
    }
  }
  return text;
}

std::string PosixLocale::UpperCase(const std::string& text) const {
  std::string upper;
  upper.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t cp = 0;
    const std::size_t length = Utf8SequenceAt(text, i, &cp);
    // A byte that starts no readable sequence is copied unchanged, so damaged text keeps its
    // bytes.
    if (length == 0) {
      upper += text[i++];
      continue;
    }
    // The mapping is one code point to one, so ß does not become SS. Without a ctype locale the
    // text keeps its case.
    AppendUtf8(upper, ctype_ ? static_cast<std::uint32_t>(::towupper_l(static_cast<wint_t>(cp), ctype_)) : cp);
    i += length;
  }
  return upper;
}

std::string LocaleNumberText(double value) { return PosixLocale::User().NumberText(value); }
std::string LocaleDateText(double oleDate) { return PosixLocale::User().DateText(oleDate); }
std::string LocaleBooleanText(bool value) { return value ? "True" : "False"; }
std::string LocaleUpperCase(const std::string& text) { return PosixLocale::User().UpperCase(text); }

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  // Opened once and kept for the life of the process. If the system lacks it, fold changes nothing
  // and the comparison is exact.
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  // Lower case of upper case is Unicode's case folding but for the dotted and dotless i,
  // which folding keeps apart from i.
  const auto fold = [](std::uint32_t cp) -> std::uint32_t {
    if (!unicode || cp == 0x130 || cp == 0x131) return cp;
    // Going through upper case first joins letters that share a capital: σ and final ς both become
    // Σ, then σ.
    return static_cast<std::uint32_t>(::towlower_l(::towupper_l(static_cast<wint_t>(cp), unicode), unicode));
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    std::uint32_t ca = 0;
    std::uint32_t cb = 0;
    const std::size_t la = Utf8SequenceAt(a, i, &ca);
    const std::size_t lb = Utf8SequenceAt(b, j, &cb);
    if (la == 0 || lb == 0) {
      // Unreadable bytes match only the same unreadable byte at the same point of the other text.
      if (la != lb || a[i] != b[j]) return false;
      ++i;
      ++j;
      continue;
    }
    if (fold(ca) != fold(cb)) return false;
    // The two positions advance separately because equal letters can differ in length: the Kelvin
    // sign takes three bytes, k one.
    i += la;
    j += lb;
  }
  // Both texts must be used up, or "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

}  // namespace kolvard::automation
