#pragma once

// The per-user hive: every key and value this user's registry stand-in holds, kept in one
// text file in the style of a regedit export so that a user can read and fix it by hand.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Tavrenik\kolvard]
//   "WinTop"=dword:0000005e
//   "Link"="http://"
//   "Odd"=hex(2):25,00
//
// Each value keeps its type code and its exact bytes, whatever their size, so a value that
// the settings store cannot use is still shown, reported and kept as it was.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kolvard::settings {

// Registry type codes, as the files and the registry functions number them.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t REG_LINK = 6;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_QWORD = 11;

// The data is held as the registry holds it: REG_EXPAND_SZ and REG_MULTI_SZ text in UTF-16LE,
// which is also how hex(2) and hex(7) bytes are written under the "Windows Registry Editor
// Version 5.00" header. A file under the old "REGEDIT4" header has them as 8-bit text; they
// are converted when it is read, so they mean the same when written under the new header.
// REG_SZ text is held as 8-bit text (UTF-8), as the registry's ANSI functions give it; its
// hex(1) bytes are UTF-16LE under the new header and 8-bit text under the old one, and are
// converted when the file is read and written.
struct HiveValue {
  std::string name;  // "" is the key's default value, written "@"
  std::uint32_t type = REG_NONE;
  std::vector<std::uint8_t> data;
  // The comment lines (";...") that stood right above the value, written back there.
  std::vector<std::string> comments{};

  bool operator==(const HiveValue&) const = default;
};

struct HiveKey {
  std::string path;  // full path from the root, e.g. HKEY_CURRENT_USER\Software\Tavrenik\kolvard
  std::vector<HiveValue> values;
  // The comment lines that stood right above the key's "[...]" line.
  std::vector<std::string> comments{};

  // Value names compare as the registry compares them: ASCII letters in either case.
  HiveValue* FindValue(std::string_view name);
  const HiveValue* FindValue(std::string_view name) const;
  // Replaces a value of the same name where it stands, whatever its type; appends otherwise.
  void SetValue(HiveValue value);

  bool operator==(const HiveKey&) const = default;
};

struct Hive {
  std::vector<HiveKey> keys;  // in file order
  // The comment lines after the last value or key, at the end of the file.
  std::vector<std::string> endComments{};

  HiveKey* FindKey(std::string_view path);
  const HiveKey* FindKey(std::string_view path) const;
  // A key exists when it has a section of its own or when a key below it has one: a hand
  // edited file need not list every key above the one it sets.
  bool KeyExists(std::string_view path) const;
  // The key's section, added at the end of the file when it has none yet.
  HiveKey& AddKey(std::string_view path);

  bool operator==(const Hive&) const = default;
};

// Registry names (keys and values) compare without regard to the case of ASCII letters.
bool SameRegistryName(std::string_view a, std::string_view b);

// A hive text that cannot be read. what() is "line N: <what is wrong>".
class EHiveParseError : public std::runtime_error {
 public:
  EHiveParseError(int line, const std::string& problem);
  int Line() const { return line_; }

 private:
  int line_;
};

// Reads a hive text: UTF-8 (a byte order mark is allowed) or UTF-16 with its byte order
// mark, as regedit writes it. Comment lines (";") are kept with the value or key that
// follows them (at the end of the file, with the file). Later sections of the same key and
// later values of the same name are merged into the first, as importing the file would do;
// their comments go with them. An empty file is an empty hive. Throws EHiveParseError.
Hive ParseHive(std::string_view text);

// The text of a hive in the regedit export style, UTF-8 with "\n" line ends, its comments
// where they stood.
std::string FormatHive(const Hive& hive);

// The text of one value line (with continuation lines for long hex data, no final "\n").
// Throws std::invalid_argument when the name cannot be written (it holds a line break).
std::string FormatValue(const HiveValue& value);

// The text of a string value (REG_SZ or REG_EXPAND_SZ data) in UTF-8, cut at its first NUL.
// REG_EXPAND_SZ data is UTF-16LE; a lone surrogate becomes U+FFFD and an odd last byte is
// left out. 8-bit text that is not UTF-8 comes from the other platform's ANSI code page and
// is read as Windows-1252, every byte one character, so nothing of it is lost and it is
// written back as the same characters in UTF-8.
std::string StringValueText(const HiveValue& value);

// 8-bit text (UTF-8, or Windows-1252 when it is not UTF-8) as UTF-16LE, unit for unit.
std::vector<std::uint8_t> EightBitToUtf16Le(std::string_view text);
// UTF-16LE as UTF-8, unit for unit with every NUL kept; a lone surrogate becomes U+FFFD and
// an odd last byte is left out.
std::vector<std::uint8_t> Utf16LeToEightBit(const std::vector<std::uint8_t>& data);

}  // namespace kolvard::settings
