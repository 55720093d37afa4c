#include "automation/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "automation/errors.h"
#include "automation/ole_date.h"

namespace kolvard::automation {

namespace {

std::string NumberText(double value, const QLocale& locale) {
  if (value == 0) return "0";  // also folds -0
  // As "%.15G" would write it in the C locale; snprintf itself follows the process locale,
  // which need not be the one asked for here.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string text(buf, result.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  const QString point = locale.decimalPoint();
  if (point != QStringLiteral(".")) {
    const auto pos = text.find('.');
    if (pos != std::string::npos) text.replace(pos, 1, point.toStdString());
  }
  return text;
}

// The locale's short date form, but never with a two-digit year: a link built from a
// date must not lose its century.
QString DateFormat(const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::ShortFormat);
  if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
  return format;
}

QString TimeFormat(const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  // The long form may name the time zone; a cell's time has none.
  format.remove(QLatin1Char('t'));
  format = format.trimmed();
  return format;
}

std::string DateText(double ole, const QLocale& locale) {
  // Automation dates run from 1 January 100 to 31 December 9999.
  constexpr double kFirstDay = OleDaysFromCivil(100, 1, 1);
  constexpr double kPastLastDay = OleDaysFromCivil(10000, 1, 1);
  if (!std::isfinite(ole) || ole < kFirstDay || ole >= kPastLastDay) throw EVariantTypeCastError();
  const double days = std::floor(ole);
  // Negative automation dates count the time of day forwards from the day before.
  double fraction = std::fabs(ole - std::trunc(ole));
  qint64 seconds = static_cast<qint64>(std::llround(fraction * 86400.0));
  qint64 dayNumber = static_cast<qint64>(ole < 0 ? std::ceil(ole) : days);
  if (seconds >= 86400) {
    seconds -= 86400;
    dayNumber += ole < 0 ? -1 : 1;
  }
  const QDate date = QDate(1899, 12, 30).addDays(dayNumber);
  const QTime time = QTime(0, 0).addSecs(static_cast<int>(seconds));
  QString text;
  if (dayNumber != 0 || seconds == 0) text = locale.toString(date, DateFormat(locale));
  if (seconds != 0) {
    if (!text.isEmpty()) text += QLatin1Char(' ');
    text += locale.toString(time, TimeFormat(locale));
  }
  return text.toStdString();
}

}  // namespace

std::string VariantToText(const Variant& value, const QLocale& locale) {
  struct Visitor {
    const QLocale& locale;
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(double d) const { return NumberText(d, locale); }
    std::string operator()(std::int32_t i) const { return NumberText(i, locale); }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const OleDate& d) const { return DateText(d.value, locale); }
    std::string operator()(const CellError&) const { throw EVariantTypeCastError(); }
    std::string operator()(const Missing&) const { throw EVariantTypeCastError(); }
  };
  return std::visit(Visitor{locale}, value);
}

}  // namespace kolvard::automation
