/*
 * Picks the text form of a cell value by the type it holds, leaving numbers, booleans and dates to
 * the locale helpers; dates pass a range check first.
 */
#include "automation/value_text.h"

#include <cmath>

#include "automation/errors.h"
#include "automation/locale_text.h"
#include "automation/ole_date.h"

namespace kolvard::automation {

namespace {

std::string DateText(double ole) {
  // Automation dates run from 1 January 100 to 31 December 9999.
  constexpr double kFirstDay = OleDaysFromCivil(100, 1, 1);
  // The first day past the range, so a time during 31 December 9999, such as 18:00, still passes.
  constexpr double kPastLastDay = OleDaysFromCivil(10000, 1, 1);
  // NaN compares false with both bounds, so only the isfinite test stops it.
  if (!std::isfinite(ole) || ole < kFirstDay || ole >= kPastLastDay) throw EVariantTypeCastError();
  return LocaleDateText(ole);
}

}  // namespace

std::string VariantToText(const Variant& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(double d) const { return LocaleNumberText(d); }
    std::string operator()(std::int32_t i) const { return LocaleNumberText(i); }
    // Without this overload a bool would promote to int32_t and come out as a number.
    std::string operator()(bool b) const { return LocaleBooleanText(b); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const OleDate& d) const { return DateText(d.value); }
    std::string operator()(const CellError&) const { throw EVariantTypeCastError(); }
    std::string operator()(const Missing&) const { throw EVariantTypeCastError(); }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace kolvard::automation
