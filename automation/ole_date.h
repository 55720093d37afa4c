#pragma once

// Automation dates (OleDate) from civil dates and from the serial numbers of spreadsheets.

#include <chrono>
#include <cstdint>

#include "automation/variant.h"

namespace kolvard::automation {

// Day 0 of automation dates.
inline constexpr std::chrono::sys_days kOleEpoch{std::chrono::year{1899} / std::chrono::December / 30};

// Days from the automation epoch to a civil date of the proleptic Gregorian calendar. A day
// past the end of its month counts on into the next: 2021-02-31 is 3 March.
constexpr std::int64_t OleDaysFromCivil(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return (sys_days{year{y} / month{m} / day{d}} - kOleEpoch).count();
}

// A spreadsheet serial number as an automation date, in the workbook's date system (1900,
// or 1904 when `date1904`). A negative serial of the 1900 system is no date: it stays a
// number.
Variant SerialToOleDate(double serial, bool date1904);

}  // namespace kolvard::automation
