// The locale texts on Linux: Qt's locale data (CLDR) for the user's locale, the conventions
// the window and kolvard-cli have always written values and compared names by.

#include <charconv>
#include <cmath>

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include "automation/locale_text.h"

namespace kolvard::automation {

namespace {

// The default locale is the system's: the programs never set another; the tests do, to
// compare several locales' forms in one run.
QLocale UserLocale() { return QLocale(); }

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

}  // namespace

std::string LocaleNumberText(double value) {
  if (value == 0) return "0";  // also folds -0
  // As "%.15G" would write it in the C locale; snprintf itself follows the process locale,
  // which need not be the user's locale as Qt reads it.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  std::string text(buf, result.ptr);
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  const QString point = UserLocale().decimalPoint();
  if (point != QStringLiteral(".")) {
    const auto pos = text.find('.');
    if (pos != std::string::npos) text.replace(pos, 1, point.toStdString());
  }
  return text;
}

std::string LocaleDateText(double ole) {
  const QLocale locale = UserLocale();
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

std::string LocaleBooleanText(bool value) { return value ? "True" : "False"; }

std::string LocaleUpperCase(const std::string& text) {
  return UserLocale().toUpper(QString::fromStdString(text)).toStdString();
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace kolvard::automation
