/*
 * Turns the content of a cell element into a Variant, choosing the conversion by its t attribute.
 * Missing or blank content mostly becomes an empty value, while content that does not fit the type
 * throws a FormatError naming the cell. The shared string table is asked for only when a cell
 * needs it, through the context's callback. PlainSharedStringIndex is a shortcut that works on raw
 * bytes and declines whatever it is not sure of, so a caller must be ready to parse the cell and
 * call CellValueOf instead.
 */
#include "automation/ooxml/cell_value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "automation/ole_date.h"
#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_tokenizer.h"
#include "automation/ooxml/xml_util.h"

namespace kolvard::ooxml {

using automation::CellError;
using automation::OleDate;
using automation::SerialToOleDate;
using automation::Variant;

namespace {

// Joins the direct text and CDATA children, since a parser may split one value into several nodes;
// nested elements add nothing.
std::string TextOf(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node part : node.children()) {
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) out += part.value();
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Reads the whole text as one finite number, whatever the process locale; "12abc" is refused
// because the parse must end at the last character.
std::optional<double> ParseNumber(std::string_view text) {
  text = Trim(text);
  // from_chars accepts a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ptr != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Writers that keep 16 significant digits write the largest double as
    // 1.797693134862316e+308, a hair past it; the spreadsheet application reads that as
    // the largest number it has, and so does the engine. Anything further out is no number
    // a workbook can hold; a magnitude too small for a double rounds as the double does.
    long double wide = 0;
    if (std::from_chars(text.data(), text.data() + text.size(), wide).ec != std::errc()) return std::nullopt;
    constexpr long double kLargest = std::numeric_limits<double>::max();
    // out_of_range is reported at both ends of the scale, so the magnitude tells them apart: below
    // 1 the number was too small, not too large.
    if (std::fabs(wide) < 1) return static_cast<double>(wide);
    // The slack of 1e-15 lets 1.797693134862316e308 through, which is less than 2 parts in 10^16
    // above the largest double; 1.8e308 is refused.
    if (std::fabs(wide) > kLargest * (1 + 1e-15L)) return std::nullopt;
    return std::signbit(wide) ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
  }
  // from_chars also reads "inf" and "nan", which are no cell numbers.
  if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Reads exactly count digits at pos, so Digits("2021-03-04", 5, 2, out) gives 3. On failure out
// may hold a partial number and must not be used.
bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::string CellName(const pugi::xml_node& cell) {
  std::string r = cell.attribute("r").value();
  return r.empty() ? std::string("a cell") : "cell " + r;
}

}  // namespace

// Both halves are optional, and pos tracks how far the text has been read. "10:20" has no date, so
// days stays 0 and the result is 37200 / 86400, about 0.43; a date alone gives a whole number.
std::optional<double> IsoToOleDate(std::string_view text) {
  text = Trim(text);
  double days = 0;
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0;
  if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
    if (!Digits(text, 0, 4, y) || !Digits(text, 5, 2, mo) || !Digits(text, 8, 2, d)) return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    days = static_cast<double>(automation::OleDaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)));
    pos = 10;
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) ++pos;
  }
  if (pos < text.size() && text[pos] != 'Z' && text[pos] != '+' && text[pos] != '-') {
    int h = 0, mi = 0, s = 0;
    if (!Digits(text, pos, 2, h) || pos + 2 >= text.size() || text[pos + 2] != ':' || !Digits(text, pos + 3, 2, mi)) {
      return std::nullopt;
    }
    pos += 5;
    double seconds = 0;
    if (pos < text.size() && text[pos] == ':') {
      if (!Digits(text, pos + 1, 2, s)) return std::nullopt;
      seconds = s;
      pos += 3;
      if (pos < text.size() && text[pos] == '.') {
        std::size_t start = pos;
        ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        // from_chars, not stod: the process locale (set from the user's environment)
        // may want a comma for the decimal point.
        std::string fraction = "0" + std::string(text.substr(start, pos - start)) + "0";
        // The zeros on both sides make ".5" read as "0.50" and a bare "." as "0.0", so a point
        // without digits still parses.
        double part = 0;
        auto [end, ec] = std::from_chars(fraction.data(), fraction.data() + fraction.size(), part);
        if (ec != std::errc() || end != fraction.data() + fraction.size()) return std::nullopt;
        seconds += part;
      }
    }
    // Hour 24 is accepted, so "24:00" adds one full day, and second 60 runs on into the next
    // minute as a leap second does.
    if (h > 24 || mi > 59 || seconds >= 61) return std::nullopt;
    days += (h * 3600.0 + mi * 60.0 + seconds) / 86400.0;
  }
  // A zone designator is accepted and ignored: cells hold wall-clock dates.
  if (pos < text.size() && text[pos] != 'Z' && text[pos] != '+' && text[pos] != '-') return std::nullopt;
  // Nothing was read: the text is empty or starts with a zone designator, as "Z" does.
  if (pos == 0) return std::nullopt;
  return days;
}

Variant CellValueOf(const pugi::xml_node& cell, const CellValueContext& context) {
  std::string_view type = cell.attribute("t").value();
  pugi::xml_node v = ChildByLocalName(cell, "v");
  bool hasValue = static_cast<bool>(v);
  std::string raw = hasValue ? TextOf(v) : std::string();

  if (type == "inlineStr") {
    // An inline string lives in its own child element; a v element is used only when that child is
    // absent.
    if (pugi::xml_node is = ChildByLocalName(cell, "is")) return StringItemText(is);
    if (hasValue) return DecodeXEscapes(raw);
    return std::monostate{};
  }
  // Applies to the remaining types: a cell that only carries a format is empty, whatever its t
  // says.
  if (!hasValue) return std::monostate{};
  if (type == "s") {
    std::string_view text = Trim(raw);
    if (text.empty()) return std::monostate{};
    std::uint64_t index = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    // Both checks are needed: the first catches text that is no number or too large a one, the
    // second an index followed by something else, as in "12x".
    if (ec != std::errc() || ptr != text.data() + text.size()) {
      throw FormatError(CellName(cell) + " has the shared string index '" + raw + "'");
    }
    const SharedStrings& table = context.sharedStrings();
    const std::string* s = table.At(index);
    if (!s) {
      throw FormatError(CellName(cell) + " refers to shared string " + std::to_string(index) + ", but the table has " +
                        std::to_string(table.Size()));
    }
    return *s;
  }
  // Not trimmed, unlike the other types, because spaces are part of the text.
  if (type == "str") return DecodeXEscapes(raw);
  if (type == "b") {
    std::string_view text = Trim(raw);
    if (text == "1" || text == "true") return true;
    if (text == "0" || text == "false") return false;
    throw FormatError(CellName(cell) + " is a boolean holding '" + raw + "'");
  }
  // The error text is passed on as it stands, without a check against known error names.
  if (type == "e") return CellError{std::string(Trim(raw))};
  if (type == "d") {
    if (Trim(raw).empty()) return std::monostate{};
    auto date = IsoToOleDate(raw);
    if (!date) throw FormatError(CellName(cell) + " is a date holding '" + raw + "'");
    return OleDate{*date};
  }
  if (type.empty() || type == "n") {
    if (Trim(raw).empty()) return std::monostate{};
    auto number = ParseNumber(raw);
    if (!number) throw FormatError(CellName(cell) + " is a number holding '" + raw + "'");
    std::string_view s = cell.attribute("s").value();
    // A missing or unreadable s attribute leaves 0, so format 0 decides whether the number is a
    // date.
    std::int64_t xf = 0;
    if (!s.empty()) std::from_chars(s.data(), s.data() + s.size(), xf);
    if (context.styles && context.styles->IsDateXf(xf)) return SerialToOleDate(*number, context.date1904);
    return *number;
  }
  throw FormatError(CellName(cell) + " has the unknown type '" + std::string(type) + "'");
}

// Checks the shape from the outside in: start tag, attributes, the markup around the value, then
// the digits. The index is not compared with the table; the caller does that.
std::optional<std::uint64_t> PlainSharedStringIndex(std::string_view cell, std::size_t tagLength) {
  // The start tag as the row walk read it; here only its name and that it has content.
  if (tagLength > cell.size() || tagLength < 3 || cell[1] != 'c' || NameEnd(cell, 1) != 2 ||
      cell[tagLength - 1] != '>' || cell[tagLength - 2] == '/') {
    return std::nullopt;
  }
  const std::string_view tag = cell.substr(0, tagLength);
  // One t, "s"; attributes written as XML has them. Anything else (references, a second t,
  // stray text) is left to the parser and its errors.
  int types = 0;
  // Set again at each t attribute, so a second one turns it back to false because types is then 2.
  bool shared = false;
  const bool wellFormed = ForEachTagAttribute(tag, [&](std::string_view name, std::size_t begin, std::size_t end) {
    if (name == "t") shared = ++types == 1 && tag.substr(begin, end - begin) == "s";
    return false;
  });
  if (!wellFormed || !shared) return std::nullopt;
  std::string_view body = cell.substr(tagLength);
  constexpr std::string_view kOpen = "<v>";
  constexpr std::string_view kClose = "</v></c>";
  // The size must exceed both markers together, so at least one character lies between them and an
  // empty value is declined.
  if (body.size() <= kOpen.size() + kClose.size() || body.substr(0, kOpen.size()) != kOpen ||
      body.substr(body.size() - kClose.size()) != kClose) {
    return std::nullopt;
  }
  const std::string_view digits = body.substr(kOpen.size(), body.size() - kOpen.size() - kClose.size());
  std::uint64_t index = 0;
  // from_chars skips no spaces and takes no sign here, so " 12" is declined and left to
  // CellValueOf, which trims it.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return index;
}

}  // namespace kolvard::ooxml
