#include "automation/ole_date.h"

namespace kolvard::automation {

namespace {

// Serial 0 of the 1904 date system is 1 January 1904.
constexpr double kDate1904Epoch = static_cast<double>(OleDaysFromCivil(1904, 1, 1));
// The 1900 date system counts a 29 February 1900 that never was, as this serial: the days
// before it are one behind the automation dates, the days after it agree with them.
constexpr double kPhantomLeapDay = 60;

}  // namespace

Variant SerialToOleDate(double serial, bool date1904) {
  if (date1904) return OleDate{serial + kDate1904Epoch};
  // The time-only range below serial 1 stays as it is.
  if (serial < 0) return serial;
  if (serial >= 1 && serial < kPhantomLeapDay) return OleDate{serial + 1};
  return OleDate{serial};
}

}  // namespace kolvard::automation
