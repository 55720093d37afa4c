#include <gtest/gtest.h>

#include "automation/ole_date.h"

namespace kolvard::automation {
namespace {

TEST(OleDates, CivilDatesCountFromTheLastDaysOf1899) {
  const struct {
    int year;
    unsigned month, day;
    std::int64_t days;
  } cases[] = {
      {1899, 12, 30, 0},      {1899, 12, 29, -1},   {1900, 1, 1, 2},     {1900, 2, 28, 60},   {1900, 3, 1, 61},
      {1904, 1, 1, 1462},     {2024, 2, 29, 45351}, {2024, 3, 1, 45352}, {2100, 3, 1, 73110}, {100, 1, 1, -657434},
      {10000, 1, 1, 2958466}, {0, 1, 1, -693959},  // before the first March of year 0, where the calendar's count turns
      {2021, 2, 31, 44258},                        // a day past the end of February is 3 March
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    EXPECT_EQ(OleDaysFromCivil(c.year, c.month, c.day), c.days);
  }
}

TEST(OleDates, SerialsOfBothDateSystems) {
  const struct {
    double serial;
    bool date1904;
    Variant expected;
  } cases[] = {
      {0.25, false, OleDate{0.25}},                       // a time of day alone
      {1, false, OleDate{2}},                             // 1 January 1900
      {59, false, OleDate{60}},                           // 28 February 1900
      {60, false, OleDate{60}},                           // the 29 February 1900 that never was
      {61, false, OleDate{61}},                           // 1 March 1900: from here the two counts agree
      {45000, false, OleDate{45000}}, {-1, false, -1.0},  // no date: a number
      {0, true, OleDate{1462}},                           // 1 January 1904
      {1.5, true, OleDate{1463.5}},   {-1, true, OleDate{1461}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.serial) + (c.date1904 ? " (1904)" : " (1900)"));
    EXPECT_EQ(SerialToOleDate(c.serial, c.date1904), c.expected);
  }
}

}  // namespace
}  // namespace kolvard::automation
