/*
 * Turns hive text into keys and values and back again. ParseHive settles the encoding first,
 * converting UTF-16 to UTF-8, and hands the text to a Parser, which walks numbered lines, puts
 * values into the current key and carries pending comments to whatever follows them. FormatHive
 * goes the other way through FormatValue and writes under the newer header, whichever header was
 * read. REG_SZ data is 8-bit text in memory but UTF-16LE in hex form under that header, so both
 * directions pass through the conversion functions at the end. Parse errors carry a line number,
 * while an unwritable name raises std::invalid_argument when formatting.
 */
#include "settings/hive_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "base/text.h"
#include "base/utf8.h"

namespace kolvard::settings {

namespace {

// Shared by reading and writing: the parser compares the first non-blank line with it exactly,
// case included, and FormatHive puts it at the top of its output.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
// Accepted on reading only. It sets oldHeader_, which changes how the bytes of hex string types
// are understood.
constexpr std::string_view kOldHeader = "REGEDIT4";
// regedit keeps the lines of long hex data within this width.
constexpr std::size_t kLineWidth = 80;

// Strips blanks and tabs only, so a stray carriage return stays in the text and can still be
// caught by HasLineBreak.
std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// Adds quotes without escaping anything, which suits error messages. Text that has to be read back
// goes through EscapeQuoted instead.
std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// 1 to `maxDigits` hexadecimal digits and nothing else.
std::optional<std::uint32_t> ParseHexNumber(std::string_view s, std::size_t maxDigits) {
  // The callers pass a limit of 8 or 2 digits. Eight digits fill exactly 32 bits, so the sum below
  // cannot overflow; a higher limit would need a wider type.
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : s) {
    const int d = HexDigitValue(c);
    if (d < 0) return std::nullopt;
    n = n * 16 + static_cast<std::uint32_t>(d);
  }
  return n;
}

// Defined below with the code page's table.
std::string Windows1252ToUtf8(std::string_view text);

// regedit on the other platform saves its exports as UTF-16; a user may copy one here.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  // Counted while converting, because the text has not been split into lines yet and an error must
  // still name one.
  int line = 1;
  auto bad = [&line]() { return EHiveParseError(line, "the text is not valid UTF-16"); };
  // An even size is also what lets unit() read bytes i and i + 1 without a check of its own.
  if (bytes.size() % 2 != 0) throw bad();
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<std::uint8_t>(bytes[i]);
    const auto b = static_cast<std::uint8_t>(bytes[i + 1]);
    return static_cast<std::uint32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 2 >= bytes.size()) throw bad();
      const std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) throw bad();
      // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
      // = 0x1F600. The extra step of i below skips the low half, which would otherwise be refused
      // as a lone one.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      throw bad();
    }
    if (cp == '\n') ++line;
    AppendUtf8(out, cp);
  }
  return out;
}

// Decides how 8-bit text is understood: callers take text that passes as UTF-8 and convert the
// rest from Windows-1252. It must therefore be strict, since EightBitToUtf16Le decodes whatever
// passes here without further checks.
bool IsValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence is at i + extra, so a sequence cut off by the end of the text
    // is refused before the loop reads past it.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<std::uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point that needs 1, 2 or 3 extra bytes; entry 0 is not reached, as ASCII has
    // already gone on. C0 80 decodes to 0, below 0x80, and is refused as overlong; ED A0 80
    // decodes to the surrogate D800 and is refused too.
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// A REG_SZ can be written as "text" only when reading that text back gives the same bytes:
// one final NUL and no other, nothing that would break the line, valid UTF-8.
bool FitsQuotedString(const std::vector<std::uint8_t>& data) {
  // Empty data fails here, so a REG_SZ of no bytes is written as hex(1) and stays different from
  // "", which reads back as a single NUL.
  if (data.empty() || data.back() != 0) return false;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size() - 1);
  for (char c : text) {
    const auto u = static_cast<std::uint8_t>(c);
    // This catches an inner NUL as well as line breaks. A tab is let through because the parser
    // keeps it inside quotes.
    if (u < 0x20 && c != '\t') return false;
  }
  return IsValidUtf8(text);
}

// Escapes just the two characters that ParseQuoted accepts after a backslash; escaping any other
// would make the written line unreadable.
std::string EscapeQuoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// One line of the text with its number, for messages.
struct Line {
  int number;
  std::string_view text;
};

// The lines are views into `text`, which must outlive them. Numbers start at 1 and blank lines
// count, so they match what an editor shows. Text that ends in a newline gives no extra empty
// line.
std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  int number = 1;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // One carriage return is dropped, for "\r\n" line ends. Any other stays in the line, and names
    // are checked for it later.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back({number++, line});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Reads one text in a single pass. Parse picks the kind of each line, and ParseHex may take
// further lines by moving next_. The name indexes hold positions in the hive being built, so an
// instance serves one call of Parse.
class Parser {
 public:
  explicit Parser(std::string_view text) : lines_(SplitLines(text)) {}

  Hive Parse() {
    Hive hive;
    bool headerSeen = false;
    // A position rather than a pointer, because hive.keys may move its elements when a later
    // section is added.
    std::optional<std::size_t> key;
    for (next_ = 0; next_ < lines_.size();) {
      const Line& line = lines_[next_++];
      const std::string_view body = Trim(line.text);
      if (body.empty()) continue;
      if (!headerSeen) {
        // Blank lines may come before the header but comments may not. Text with nothing but blank
        // lines never gets here and gives an empty hive.
        if (body != kHeader && body != kOldHeader)
          throw EHiveParseError(line.number, "the first line is not " + Quoted(kHeader));
        oldHeader_ = body == kOldHeader;
        headerSeen = true;
        continue;
      }
      if (body.front() == ';') {
        // Held until the next value or new key takes them. What is still waiting at the end of the
        // text becomes endComments.
        comments_.emplace_back(body);
        continue;
      }
      if (body.front() == '[') {
        key = OpenSection(hive, line.number, body);
      } else if (body.front() == '"' || body.front() == '@') {
        if (!key) throw EHiveParseError(line.number, "a value comes before the first key \"[...]\"");
        HiveValue value = ParseValue(line.number, body);
        value.comments = std::move(comments_);
        comments_.clear();
        SetValue(hive.keys[*key], valueIndex_[*key], std::move(value));
      } else {
        throw EHiveParseError(line.number, Quoted(body) +
                                               " is neither a key \"[...]\", a value \"\\\"Name\\\"=...\" "
                                               "nor a comment \";...\"");
      }
    }
    // With no key or value after them, the remaining comments belong to the end of the file.
    hive.endComments = std::move(comments_);
    return hive;
  }

 private:
  // A file may hold tens of thousands of values; looking each name up in a list would make
  // reading grow with the square of the file.
  using NameIndex = std::unordered_map<std::string, std::size_t>;

  static void SetValue(HiveKey& key, NameIndex& index, HiveValue value) {
    // The position is worked out before the value is added, so it is that of the new element. When
    // the name is known, try_emplace leaves the index alone and `at` gives the first position.
    const auto [at, added] = index.try_emplace(AsciiLower(value.name), key.values.size());
    if (added) {
      key.values.push_back(std::move(value));
    } else {
      // The name keeps the spelling it already had, as the registry keeps it.
      HiveValue& kept = key.values[at->second];
      kept.type = value.type;
      kept.data = std::move(value.data);
      kept.comments.insert(kept.comments.end(), value.comments.begin(), value.comments.end());
    }
  }

  std::size_t OpenSection(Hive& hive, int number, std::string_view body) {
    // Searching from the right lets a key name hold a "]" itself: "[a]b]" gives the path "a]b".
    const std::size_t close = body.rfind(']');
    if (close == std::string_view::npos)
      throw EHiveParseError(number, "the key " + Quoted(body) + " has no closing \"]\"");
    if (!Trim(body.substr(close + 1)).empty())
      throw EHiveParseError(number, "text follows the closing \"]\" of the key " + Quoted(body));
    const std::string_view path = body.substr(1, close - 1);
    if (!path.empty() && path.front() == '-')
      throw EHiveParseError(number, "deleting a key (\"[-...]\") is not supported here");
    if (path.empty() || path.front() == '\\' || path.back() == '\\' || path.find("\\\\") != std::string_view::npos)
      throw EHiveParseError(number, "the key " + Quoted(body) + " has an empty name in its path");
    // A lone carriage return inside a line: the writer could not write the name back.
    if (HasLineBreak(path)) throw EHiveParseError(number, "the key " + Quoted(body) + " holds a line break");
    // Names are folded to lower case for the lookup only; the key keeps the spelling of its first
    // section. For sections A, B and then a, the last one returns position 0 and its values join
    // those of A.
    const auto [at, added] = keyIndex_.try_emplace(AsciiLower(path), hive.keys.size());
    if (added) {
      // hive.keys, keyIndex_ and valueIndex_ must grow together, as one position is used in all
      // three.
      hive.keys.push_back(HiveKey{std::string(path), {}, std::move(comments_)});
      comments_.clear();
      valueIndex_.emplace_back();
    }
    // A later section of the same key is merged into the first: the comments above it stay
    // with the values that follow them.
    return at->second;
  }

  // A quoted name or text starting at s[0] == '"'; `rest` receives what follows it.
  static std::string ParseQuoted(int number, std::string_view s, std::string_view& rest, const char* what) {
    // Undoes EscapeQuoted. `rest` is set only on success; the other ways out throw.
    std::string out;
    for (std::size_t i = 1; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '"') {
        rest = s.substr(i + 1);
        return out;
      }
      if (c == '\\') {
        // Takes the escaped character and steps over it, so an escaped quote does not end the
        // text.
        if (i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
          out += s[++i];
          continue;
        }
        // Shows the text up to and including the character after the backslash; substr stops by
        // itself when the backslash is the last one.
        throw EHiveParseError(number, std::string("the ") + what + " " + Quoted(s.substr(0, i + 2)) +
                                          " has a \"\\\" that is not followed by \"\\\" or '\"'");
      }
      out += c;
    }
    throw EHiveParseError(number, std::string("the ") + what + " " + std::string(s) + " has no closing '\"'");
  }

  // Reads the name, the "=" and then the data by its prefix. A name written as "" comes out empty
  // just like "@", so both mean the key's default value.
  HiveValue ParseValue(int number, std::string_view body) {
    HiveValue value;
    std::string_view rest;
    if (body.front() == '@') {
      rest = body.substr(1);
    } else {
      value.name = ParseQuoted(number, body, rest, "value name");
      if (HasLineBreak(value.name))
        throw EHiveParseError(number, "the value name " + Quoted(value.name) + " holds a line break");
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=')
      throw EHiveParseError(number, "the value " + Quoted(body) + " has no \"=\" after its name");
    const std::string_view data = TrimLeft(rest.substr(1));
    const std::string shown = value.name.empty() ? std::string("@") : Quoted(value.name);

    if (!data.empty() && data.front() == '"') {
      std::string_view after;
      const std::string text = ParseQuoted(number, data, after, "text");
      if (!Trim(after).empty()) throw EHiveParseError(number, "text follows the closing '\"' of the value " + shown);
      value.type = REG_SZ;
      value.data.assign(text.begin(), text.end());
      // The quoted form leaves out the final NUL that REG_SZ data carries, so it is put back: "ab"
      // becomes 61 62 00. FitsQuotedString relies on the same rule when writing.
      value.data.push_back(0);
      return value;
    }
    // Refused explicitly, so that a file meant to delete something is not half applied.
    if (data == "-") throw EHiveParseError(number, "deleting a value (\"=-\") is not supported here");
    if (StartsWithNoCase(data, "dword:")) {
      // Nothing is trimmed after the colon, so a blank there makes the value an error.
      const auto n = ParseHexNumber(data.substr(6), 8);
      if (!n)
        throw EHiveParseError(
            number, "the value " + shown + " has " + Quoted(data) + ", but a dword is 1 to 8 hexadecimal digits");
      value.type = REG_DWORD;
      // Stored low byte first, whatever the machine: dword:5e becomes 5e 00 00 00. FormatValue
      // puts the bytes together in the same order.
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<std::uint8_t>(*n >> (8 * i)));
      return value;
    }
    if (StartsWithNoCase(data, "hex:") || StartsWithNoCase(data, "hex(")) {
      // The conversions below depend on the type that ParseHex finds, so they have to come after
      // it. Other types keep their bytes as they were read.
      value = ParseHex(number, std::move(value), shown, data);
      if (oldHeader_ && (value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ))
        value.data = EightBitToUtf16Le(
            std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size()));
      // Under the new header every string type's bytes are UTF-16LE; a REG_SZ is held as 8-bit text.
      if (!oldHeader_ && value.type == REG_SZ) value.data = Utf16LeToEightBit(value.data);
      return value;
    }
    throw EHiveParseError(number, "the value " + shown + " has the data " + Quoted(data) +
                                      ", which is none of \"text\", dword:, hex: or hex(type):");
  }

  // Collects the whole byte list before splitting it, since it may run over several lines. Errors
  // name the line the value starts on, even when the bad byte is on a later one.
  HiveValue ParseHex(int number, HiveValue value, const std::string& shown, std::string_view data) {
    std::string_view bytes;
    if (StartsWithNoCase(data, "hex:")) {
      value.type = REG_BINARY;
      bytes = data.substr(4);
    } else {
      // In "hex(2):25,00" the ")" is at 5, so the type is the one character from 4 and the bytes
      // start at 7.
      const std::size_t close = data.find("):");
      const auto type = close == std::string_view::npos ? std::nullopt : ParseHexNumber(data.substr(4, close - 4), 8);
      if (!type)
        throw EHiveParseError(number, "the value " + shown + " has " + Quoted(data.substr(0, data.find(':'))) +
                                          ", but a type is hex(1 to 8 hexadecimal digits):");
      value.type = *type;
      bytes = data.substr(close + 2);
    }
    // Long data goes on over lines that end in "\".
    std::string joined;
    std::string_view part = TrimRight(bytes);
    while (!part.empty() && part.back() == '\\') {
      // The pieces are joined with nothing between them, so the comma has to stand before the "\":
      // "25,\" and then "00" give "25,00".
      joined += part.substr(0, part.size() - 1);
      if (next_ >= lines_.size())
        throw EHiveParseError(number, "the hex data of the value " + shown + " goes on past the end of the file");
      // Moves the position that Parse also uses, so Parse goes on after the last continuation line
      // and does not take one for a new entry.
      part = Trim(lines_[next_++].text);
    }
    joined += part;

    const std::string_view list = Trim(joined);
    // "hex:" with nothing after it is a valid value of zero bytes.
    if (list.empty()) return value;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = list.find(',', start);
      // After a trailing comma, start equals the size of the list; substr then gives an empty
      // item, which is refused below as not being two digits.
      const std::string_view item = Trim(list.substr(start, comma == std::string_view::npos ? comma : comma - start));
      const auto byte = item.size() == 2 ? ParseHexNumber(item, 2) : std::nullopt;
      if (!byte)
        throw EHiveParseError(number, "the hex data of the value " + shown + " has " + Quoted(item) +
                                          ", but a byte is two hexadecimal digits");
      value.data.push_back(static_cast<std::uint8_t>(*byte));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    return value;
  }

  // Views into the text given to the constructor, which must stay alive until Parse returns. The
  // hive itself gets copies.
  std::vector<Line> lines_;
  // The next line to read, shared by Parse and ParseHex.
  std::size_t next_ = 0;
  // Set from the header before any value is read, because ParseValue needs it to tell 8-bit string
  // bytes from UTF-16LE ones.
  bool oldHeader_ = false;
  std::vector<std::string> comments_;  // read since the last value or key
  // Lower-cased path to the key's position in hive.keys.
  NameIndex keyIndex_;
  std::vector<NameIndex> valueIndex_;  // one per key, as hive.keys
};

}  // namespace

bool SameRegistryName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Looks through the values one by one. The pointer goes into `values` and may dangle once a value
// is added.
HiveValue* HiveKey::FindValue(std::string_view name) {
  for (HiveValue& v : values)
    if (SameRegistryName(v.name, name)) return &v;
  return nullptr;
}

const HiveValue* HiveKey::FindValue(std::string_view name) const { return const_cast<HiveKey*>(this)->FindValue(name); }

// Unlike the parser's merge, replacing here drops the comments of the incoming value and leaves
// those already in place.
void HiveKey::SetValue(HiveValue value) {
  if (HiveValue* existing = FindValue(value.name)) {
    // The name keeps the spelling it already had, as the registry keeps it.
    existing->type = value.type;
    existing->data = std::move(value.data);
  } else {
    values.push_back(std::move(value));
  }
}

HiveKey* Hive::FindKey(std::string_view path) {
  for (HiveKey& k : keys)
    if (SameRegistryName(k.path, path)) return &k;
  return nullptr;
}

const HiveKey* Hive::FindKey(std::string_view path) const { return const_cast<Hive*>(this)->FindKey(path); }

bool Hive::KeyExists(std::string_view path) const {
  for (const HiveKey& k : keys) {
    if (SameRegistryName(k.path, path)) return true;
    // The backslash check keeps a mere common beginning from counting: a section "Root\Soft\App"
    // makes "Root\Soft" exist, but "Root\Software" does not.
    if (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
        SameRegistryName(std::string_view(k.path).substr(0, path.size()), path))
      return true;
  }
  return false;
}

// The reference points into `keys`, so adding another key may leave it dangling; finish with one
// key before adding the next.
HiveKey& Hive::AddKey(std::string_view path) {
  if (HiveKey* existing = FindKey(path)) return *existing;
  keys.push_back(HiveKey{std::string(path), {}});
  return keys.back();
}

EHiveParseError::EHiveParseError(int line, const std::string& problem)
    : std::runtime_error("line " + std::to_string(line) + ": " + problem), line_(line) {}

Hive ParseHive(std::string_view text) {
  // Declared out here because the parser's lines are views into it; it must live until Parse has
  // returned.
  std::string converted;
  if (text.starts_with("\xEF\xBB\xBF")) {
    text.remove_prefix(3);
  } else if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    // The two marks differ in their first byte, FE meaning big-endian. The mark itself is cut off
    // so that it does not end up before the header.
    converted = Utf16ToUtf8(text.substr(2), text[0] == '\xFE');
    text = converted;
  }
  return Parser(text).Parse();
}

std::string FormatValue(const HiveValue& value) {
  if (HasLineBreak(value.name))
    throw std::invalid_argument("the value name " + Quoted(value.name) + " holds a line break");
  std::string line = value.name.empty() ? std::string("@") : EscapeQuoted(value.name);
  line += '=';

  // A REG_SZ is 8-bit text: UTF-8, or else the other platform's ANSI code page, which is
  // written as the same characters (it reads back as them in UTF-8).
  std::vector<std::uint8_t> text;
  if (value.type == REG_SZ) {
    const std::string_view bytes(reinterpret_cast<const char*>(value.data.data()), value.data.size());
    // The check covers the final NUL and any inner ones too, since NUL is valid UTF-8. Valid text
    // is copied byte for byte.
    if (IsValidUtf8(bytes)) {
      text = value.data;
    } else {
      const std::string converted = Windows1252ToUtf8(bytes);
      text.assign(converted.begin(), converted.end());
    }
  }
  if (value.type == REG_SZ && FitsQuotedString(text)) {
    // Leaves out the final NUL, which FitsQuotedString has made sure is there and which ParseValue
    // adds again.
    line += EscapeQuoted(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() - 1));
    return line;
  }
  // The dword form holds exactly four bytes. A REG_DWORD of another size falls through to hex(4),
  // which keeps its bytes and length.
  if (value.type == REG_DWORD && value.data.size() == 4) {
    const std::uint32_t n = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                            static_cast<std::uint32_t>(value.data[3]) << 24;
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", n);
    return line + "dword:" + digits;
  }
  // A REG_SZ that cannot be written as text goes as hex(1), in UTF-16LE like hex(2) and hex(7).
  const std::vector<std::uint8_t> utf16 = value.type == REG_SZ
                                              ? EightBitToUtf16Le(std::string_view(
                                                    reinterpret_cast<const char*>(text.data()), text.size()))
                                              : std::vector<std::uint8_t>();
  // Bound by reference so that large binary data is not copied. Only a REG_SZ uses the converted
  // bytes.
  const std::vector<std::uint8_t>& data = value.type == REG_SZ ? utf16 : value.data;
  if (value.type == REG_BINARY) {
    line += "hex:";
  } else {
    char type[16];
    std::snprintf(type, sizeof type, "%x", value.type);
    line += std::string("hex(") + type + "):";
  }
  std::string out;
  out.reserve(data.size() * 3 + data.size() / 24 * 4 + line.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const bool last = i + 1 == data.size();
    // Two digits, plus a comma except after the last byte.
    const std::size_t tokenLength = last ? 2 : 3;
    // Room is kept for the "\" that ends a line which goes on.
    const bool lineHasBytes = line.back() == ',';
    // A line ends in "," only when it already holds a byte, so a long name does not cause a break
    // before the first one. A full continuation line has 2 blanks and 25 tokens of 3, 77
    // characters; one more token and the "\" would make 81, over 80, so it ends there.
    if (lineHasBytes && line.size() + tokenLength + 1 > kLineWidth) {
      out += line;
      out += "\\\n";
      line.assign("  ");
    }
    AppendHexByte(line, data[i], HexCase::Lower);
    if (!last) line += ',';
  }
  return out + line;
}

// Builds the whole text in memory, so a name that cannot be written throws before the caller has
// any of it.
std::string FormatHive(const Hive& hive) {
  std::string out(kHeader);
  out += "\n\n";
  auto comments = [&out](const std::vector<std::string>& lines) {
    for (const std::string& comment : lines) {
      // Only a comment line read from a file is kept, but one made otherwise must not
      // break the file.
      std::string_view rest = comment;
      // One stored comment may hold several lines, and each gets its own ";": "a\nb" is written as
      // ";a" and ";b". Without it the second line would be read as an entry and refused.
      while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\r\n");
        // Blanks at a line's end are not read back: none are written.
        const std::string_view one = TrimRight(rest.substr(0, end));
        out += one.starts_with(';') ? "" : ";";
        out += one;
        out += '\n';
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
    }
  };
  for (const HiveKey& key : hive.keys) {
    if (HasLineBreak(key.path)) throw std::invalid_argument("the key name " + Quoted(key.path) + " holds a line break");
    comments(key.comments);
    out += "[" + key.path + "]\n";
    for (const HiveValue& value : key.values) {
      comments(value.comments);
      out += FormatValue(value) + "\n";
    }
    out += "\n";
  }
  comments(hive.endComments);
  return out;
}

namespace {

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined stand for the C1
// controls of the same number, as browsers read them.
constexpr std::uint16_t kWindows1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string Windows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    // Bytes from 0xA0 up have the same number in Unicode, so only 0x80 to 0x9F need the table.
    // Every byte gives a character, so the result is valid UTF-8 for any input.
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b);
  }
  return out;
}

std::string Utf16LeValueToUtf8(const std::vector<std::uint8_t>& data) {
  std::string out;
  const std::size_t units = data.size() / 2;
  auto unit = [&](std::size_t i) { return static_cast<std::uint32_t>(data[2 * i] | data[2 * i + 1] << 8); };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t cp = unit(i);
    // Stops at the first NUL because this text is for use as a string; Utf16LeToEightBit keeps
    // going, as it has to preserve the data.
    if (cp == 0) break;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(++i) - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> EightBitToUtf16Le(std::string_view text) {
  // After this the text is known to be valid UTF-8, which is why the loop below can take the
  // length from the first byte and read the rest unchecked.
  const std::string utf8 = IsValidUtf8(text) ? std::string(text) : Windows1252ToUtf8(text);
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size() * 2);
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3F);
    i += length;
    if (cp >= 0x10000) {
      // Splits a code point into a pair: 0x1F600 less 0x10000 is 0xF600, whose high bits 0x3D and
      // low ten bits 0x200 give D83D DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

// Keeps NULs so that the final one survives: 41 00 00 00 becomes 41 00, which FormatValue can then
// write as quoted text.
std::vector<std::uint8_t> Utf16LeToEightBit(const std::vector<std::uint8_t>& data) {
  std::string out;
  out.reserve(data.size());
  const std::size_t units = data.size() / 2;
  auto unit = [&](std::size_t i) { return static_cast<std::uint32_t>(data[2 * i] | data[2 * i + 1] << 8); };
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // ++i consumes the low half here, and the loop's own step then moves past the pair.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(++i) - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return {out.begin(), out.end()};
}

std::string StringValueText(const HiveValue& value) {
  // Only this type is decoded as UTF-16LE; data of any other type is taken as 8-bit text, so
  // callers should pass string values.
  if (value.type == REG_EXPAND_SZ) return Utf16LeValueToUtf8(value.data);
  std::string_view text(reinterpret_cast<const char*>(value.data.data()), value.data.size());
  // Cutting before the check means bytes after the first NUL have no say in which encoding is
  // chosen. Without a NUL the whole data is used.
  text = text.substr(0, text.find('\0'));
  return IsValidUtf8(text) ? std::string(text) : Windows1252ToUtf8(text);
}

}  // namespace kolvard::settings
