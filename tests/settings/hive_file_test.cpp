/*
 * Pins down how registry settings travel between a Hive in memory, its text form and a file on
 * disk. The value tests compare FormatValue output with an exact line, then put the value through
 * FormatHive and ParseHive to see what comes back. The text tests go the other way, from
 * hand-written input to its normalized form or to an exact error message. The last tests run
 * HiveFile on real files in a temporary config home, where Update reads a hive, lets a callback
 * change it and writes it back. Environment variables and the fault hook belong to the whole
 * process, so the tests that change them also put them back.
 */
#include "settings/hive_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "tests/settings/temp_config_home.h"

namespace kolvard::settings {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// How regedit on the other platform saves an export.
std::string Utf16LeWithMark(std::u16string_view text) {
  // The mark FF FE comes first because it is what tells the reader that the text is UTF-16, low
  // byte first.
  std::string bytes = "\xFF\xFE";
  // Writes the low byte of each unit first, so U+00E5 becomes E5 00. A character beyond U+FFFF is
  // already two units here: U+1F600 is D83D DE00 and comes out as 3D D8 00 DE.
  for (char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// One value and the exact text expected for it. The name becomes part of the test's name, so it
// has to be unique in the suite and hold only letters and digits.
struct FormatCase {
  const char* name;
  HiveValue value;
  // The text carries no line end, as FormatValue returns the value alone and FormatHive adds what
  // stands around it.
  std::string line;
};

class FormatValueTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatValueTest, WritesTheLineAndReadsBackTheSameBytes) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatValue(c.value), c.line);

  // The round trip goes through a whole hive and not the bare line, because a value is only
  // accepted below a header and a key, and the header also decides how wide the characters of
  // hex(1) are.
  const Hive hive{{HiveKey{"HKEY_CURRENT_USER\\Software\\X", {c.value}}}};
  EXPECT_EQ(ParseHive(FormatHive(hive)), hive);
}

// Strings are quoted only if they end in a single NUL and hold no other NUL and no line break;
// otherwise they become hex(1), widened to UTF-16LE. So C3 9C 0A F0 9F 98 80 00 is written as
// dc,00 then 0a,00 then the pair 3d,d8,00,de then 00,00. The expand string keeps its bytes one for
// one. A dword needs exactly four bytes, lowest first: 5e 00 00 00 gives dword:0000005e, while one
// or five bytes fall back to hex(4). The empty name is written as @.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatValueTest,
    ::testing::Values(
        FormatCase{"PlainString", {"Link", REG_SZ, Bytes(std::string_view("http://\0", 8))}, R"("Link"="http://")"},
        FormatCase{"EmptyString", {"Erub", REG_SZ, {0}}, R"("Erub"="")"},
        FormatCase{"QuoteAndBackslashEscaped",
                   {"a\"b\\", REG_SZ, Bytes(std::string_view("C:\\\"x\"\0", 7))},
                   R"("a\"b\\"="C:\\\"x\"")"},
        FormatCase{
            "Utf8StaysText", {"F", REG_SZ, Bytes(std::string_view("Bj\xC3\xB6rk\0", 7))}, "\"F\"=\"Bj\xC3\xB6rk\""},
        FormatCase{"StringWithoutDataIsHex", {"F", REG_SZ, {}}, R"("F"=hex(1):)"},
        // hex(1) bytes are UTF-16LE under the header the file is written with, as regedit's.
        FormatCase{"StringWithoutNulIsHex", {"F", REG_SZ, Bytes("ab")}, R"("F"=hex(1):61,00,62,00)"},
        FormatCase{"StringWithInnerNulIsHex", {"F", REG_SZ, {'a', 0, 'b', 0}}, R"("F"=hex(1):61,00,00,00,62,00,00,00)"},
        FormatCase{"StringWithLineBreakIsHex", {"F", REG_SZ, {'a', '\n', 0}}, R"("F"=hex(1):61,00,0a,00,00,00)"},
        FormatCase{"Utf8StringWithLineBreakIsHex",
                   {"F", REG_SZ, Bytes(std::string_view("\xC3\x9C\n\xF0\x9F\x98\x80\0", 8))},
                   R"("F"=hex(1):dc,00,0a,00,3d,d8,00,de,00,00)"},
        FormatCase{"ExpandString", {"F", REG_EXPAND_SZ, {'%', 'A', '%', 0}}, R"("F"=hex(2):25,41,25,00)"},
        FormatCase{"Dword", {"WinTop", REG_DWORD, {0x5e, 0, 0, 0}}, R"("WinTop"=dword:0000005e)"},
        FormatCase{"NegativeDword", {"WinTop", REG_DWORD, {0xec, 0xff, 0xff, 0xff}}, R"("WinTop"=dword:ffffffec)"},
        FormatCase{"FiveByteDwordIsHex", {"WinTop", REG_DWORD, {1, 0, 0, 0, 0}}, R"("WinTop"=hex(4):01,00,00,00,00)"},
        FormatCase{"ShortDwordIsHex", {"WinTop", REG_DWORD, {5}}, R"("WinTop"=hex(4):05)"},
        FormatCase{"Binary", {"B", REG_BINARY, {0, 0xff}}, R"("B"=hex:00,ff)"},
        FormatCase{"NoneWithoutData", {"N", REG_NONE, {}}, R"("N"=hex(0):)"},
        FormatCase{"Qword", {"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}}, R"("Q"=hex(b):01,02,03,04,05,06,07,08)"},
        FormatCase{"UnknownType", {"U", 0x12345u, {7}}, R"("U"=hex(12345):07)"},
        FormatCase{"DefaultValue", {"", REG_SZ, {'d', 0}}, R"(@="d")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatValue, LongDataGoesOnOverLinesOfAtMost80Characters) {
  HiveValue value{"ExcelFile", REG_EXPAND_SZ, {}};
  // A hundred bytes take about 300 characters at two digits and a comma each, so they cannot fit
  // on one line. The bytes all differ, so one that is lost or swapped at a line break shows up in
  // the round trip below.
  for (int i = 0; i < 100; ++i) value.data.push_back(static_cast<std::uint8_t>(i));
  const std::string text = FormatValue(value);

  std::size_t lines = 0;
  std::size_t start = 0;
  // Walks over the lines by hand. The test is <= so that an empty last line, after a trailing
  // newline, would be looked at too.
  while (start <= text.size()) {
    // On the last line find returns npos, and min turns that into the text's size. start then
    // becomes size + 1, which ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line(text.data() + start, end - start);
    EXPECT_LE(line.size(), 80u) << line;
    // A continuation line is indented by two spaces, and a line that is followed by another ends
    // in a comma and a backslash. Without the backslash the parser would take the value as
    // finished.
    if (lines > 0) {
      EXPECT_TRUE(line.starts_with("  ")) << line;
    }
    if (end < text.size()) {
      EXPECT_TRUE(line.ends_with(",\\")) << line;
    }
    ++lines;
    start = end + 1;
  }
  // Guards the checks above, which would prove nothing about continuation if the text had stayed
  // on one line.
  EXPECT_GT(lines, 1u);
  const Hive hive{{HiveKey{"HKEY_CURRENT_USER\\K", {value}}}};
  EXPECT_EQ(ParseHive(FormatHive(hive)), hive);
}

// 8-bit text that is not UTF-8 is the other platform's ANSI code page: it is written as the
// same characters, and read back as them in UTF-8.
TEST(FormatValue, StringNotUtf8IsWrittenAsItsCharacters) {
  // E5 opens a three-byte UTF-8 sequence and 80 alone does not complete it, so the text is taken
  // as Windows-1252. There E5 is U+00E5, in UTF-8 C3 A5, and 80 is the euro sign U+20AC, in UTF-8
  // E2 82 AC.
  const HiveValue value{"F", REG_SZ, {0xE5, 0x80, 0}};
  EXPECT_EQ(FormatValue(value), "\"F\"=\"\xC3\xA5\xE2\x82\xAC\"");
  // A line break forces hex(1) here as well, and the units are those of the decoded characters: E5
  // becomes e5,00.
  EXPECT_EQ(FormatValue(HiveValue{"F", REG_SZ, {0xE5, '\n', 0}}), R"("F"=hex(1):e5,00,0a,00,00,00)");
  const Hive hive{{HiveKey{"HKEY_CURRENT_USER\\K", {value}}}};
  // The hives are not compared as a whole, because the data does change: three bytes go in and six
  // come back, two for the first character, three for the second and the NUL.
  EXPECT_EQ(ParseHive(FormatHive(hive)).keys.at(0).values.at(0).data,
            Bytes(std::string_view("\xC3\xA5\xE2\x82\xAC\0", 6)));
}

// String data with a line break can fall back to hex, but a name has no such second form.
// FormatValue throws and does not write a line that would read back as something else.
TEST(FormatValue, NameWithLineBreakCannotBeWritten) {
  EXPECT_THROW(FormatValue(HiveValue{"a\nb", REG_SZ, {0}}), std::invalid_argument);
}

// Texts a user or regedit may write, and the file they become once saved again.
struct NormalizeCase {
  const char* name;
  std::string text;
  std::string saved;
};

class ParseHiveTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(ParseHiveTest, ReadsWhatAUserMayWrite) {
  // Compares text and not hives, so that the order of entries, the spelling of names and the place
  // of comments are all checked.
  EXPECT_EQ(FormatHive(ParseHive(GetParam().text)), GetParam().saved);
  // What is written reads back as itself.
  EXPECT_EQ(FormatHive(ParseHive(GetParam().saved)), GetParam().saved);
}

// Shared result of several cases that differ only in how they are typed. dword:2a and dword:2A
// both come out padded to eight lower-case digits, and a blank line closes the key's block.
const std::string kOneValue =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:0000002a\n\n";

// Keys and value names match without regard to case. A repeated one merges into the first, which
// keeps its place and spelling while the later data wins: "V"="old" followed by "v"=dword:2a is
// saved as "V"=dword:0000002a in V's old position. Comments stay in front of the entry they
// preceded and follow it through a merge. The header decides the width of hex(1): dc,00 is one
// character under version 5.00, while under REGEDIT4 dc,62,00 is two characters and a NUL. The
// saved header is the version 5.00 one, whichever was read.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseHiveTest,
    ::testing::Values(
        NormalizeCase{"EmptyFile", "", "Windows Registry Editor Version 5.00\n\n"},
        NormalizeCase{"AsWritten", kOneValue, kOneValue},
        NormalizeCase{"WindowsLineEnds",
                      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"V\"=dword:2a\r\n",
                      kOneValue},
        NormalizeCase{"ByteOrderMark",
                      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:2A\n",
                      kOneValue},
        NormalizeCase{
            "Utf16FromTheOtherPlatform",
            Utf16LeWithMark(
                u"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\K]\r\n\"V\"=\"\u00e5\U0001F600\"\r\n"),
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"\xC3\xA5\xF0\x9F\x98\x80\"\n\n"},
        NormalizeCase{"OldHeaderCommentsAndBlanks",
                      "REGEDIT4\n; written by hand\n\n  [HKEY_CURRENT_USER\\K]  \n  \"V\" = dword:2a\n;end\n",
                      "Windows Registry Editor Version 5.00\n\n; written by hand\n[HKEY_CURRENT_USER\\K]\n"
                      "\"V\"=dword:0000002a\n\n;end\n"},
        NormalizeCase{"CommentsStayWhereTheyStood",
                      "Windows Registry Editor Version 5.00\n\n; about K\n[HKEY_CURRENT_USER\\K]\n"
                      "; about V\n;  second line\n\"V\"=dword:2a\n\"W\"=\"w\"\n\n; about Other\n"
                      "[HKEY_CURRENT_USER\\Other]\n\n; at the end\n",
                      "Windows Registry Editor Version 5.00\n\n; about K\n[HKEY_CURRENT_USER\\K]\n"
                      "; about V\n;  second line\n\"V\"=dword:0000002a\n\"W\"=\"w\"\n\n; about Other\n"
                      "[HKEY_CURRENT_USER\\Other]\n\n; at the end\n"},
        NormalizeCase{"CommentsOfMergedEntriesGoWithThem",
                      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"old\"\n"
                      "; again\n[HKEY_CURRENT_USER\\K]\n; new V\n\"v\"=dword:2a\n",
                      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n; again\n; new V\n"
                      "\"V\"=dword:0000002a\n\n"},
        NormalizeCase{"OnlyComments", "Windows Registry Editor Version 5.00\n;a\n\n;b\n",
                      "Windows Registry Editor Version 5.00\n\n;a\n;b\n"},
        // A carriage return inside a comment splits it; blanks before it are not kept, as
        // they would not be read back.
        NormalizeCase{"CommentWithACarriageReturnInside", "REGEDIT4\n;a \rb\n; c\xed\n",
                      "Windows Registry Editor Version 5.00\n\n;a\n;b\n; c\xed\n"},
        // regedit writes a string that cannot be quoted as hex(1), in UTF-16LE like hex(2).
        NormalizeCase{"StringHexIsUtf16UnderVersion5",
                      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n"
                      "\"V\"=hex(1):dc,00,62,00,65,00,72,00,73,00,69,00,63,00,68,00,74,00,00,00\n",
                      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"\xC3\x9C"
                      "bersicht\"\n\n"},
        NormalizeCase{"StringHexWithLineBreakStaysUtf16",
                      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n"
                      "\"V\"=hex(1):dc,00,0a,00,00,00\n",
                      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n"
                      "\"V\"=hex(1):dc,00,0a,00,00,00\n\n"},
        NormalizeCase{"StringHexIs8BitUnderRegedit4", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"V\"=hex(1):dc,62,00\n",
                      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"\xC3\x9C"
                      "b\"\n\n"},
        NormalizeCase{
            "HexOverSeveralLines",
            "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"V\"=hex(2):41,\\\n    42,\\\n  43,00\n",
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"V\"=hex(2):41,42,43,00\n\n"},
        NormalizeCase{
            "RepeatedKeyAndValueMergeIntoTheFirst",
            "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"old\"\n\"W\"=\"w\"\n"
            "[HKEY_CURRENT_USER\\Other]\n[hkey_current_user\\k]\n\"v\"=dword:2a\n",
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\"V\"=dword:0000002a\n\"W\"=\"w\"\n\n"
            "[HKEY_CURRENT_USER\\Other]\n\n"},
        NormalizeCase{"BracketInsideKeyName", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\a]b]\n",
                      "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\a]b]\n\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A corpus of hand edits gone wrong, one defect each, with the message the user sees.
struct BrokenCase {
  const char* name;
  std::string text;
  std::string message;
};

class BrokenHiveTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHiveTest, SaysWhichLineIsWrongAndWhy) {
  try {
    ParseHive(GetParam().text);
    // Without this line a text that parses would pass the test, since the only other check sits in
    // the handler.
    ADD_FAILURE() << "parsed";
  } catch (const EHiveParseError& e) {
    // The message is compared whole, line number included, so a change of wording in the parser
    // has to be made here too.
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

const std::string kStart = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n";

INSTANTIATE_TEST_SUITE_P(
    Defects, BrokenHiveTest,
    ::testing::Values(
        BrokenCase{"NoHeader", "\n[HKEY_CURRENT_USER\\K]\n",
                   "line 2: the first line is not \"Windows Registry Editor Version 5.00\""},
        BrokenCase{"ValueBeforeKey", "Windows Registry Editor Version 5.00\n\"V\"=\"x\"\n",
                   "line 2: a value comes before the first key \"[...]\""},
        BrokenCase{"KeyNotClosed", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K\n",
                   "line 2: the key \"[HKEY_CURRENT_USER\\K\" has no closing \"]\""},
        BrokenCase{"TextAfterKey", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K] x\n",
                   "line 2: text follows the closing \"]\" of the key \"[HKEY_CURRENT_USER\\K] x\""},
        BrokenCase{"EmptyKeyName", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\\\K]\n",
                   "line 2: the key \"[HKEY_CURRENT_USER\\\\K]\" has an empty name in its path"},
        BrokenCase{"CarriageReturnInKeyName", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K\rX]\n",
                   "line 2: the key \"[HKEY_CURRENT_USER\\K\rX]\" holds a line break"},
        BrokenCase{"CarriageReturnInValueName", kStart + "\"V\rW\"=dword:1\n",
                   "line 4: the value name \"V\rW\" holds a line break"},
        BrokenCase{"KeyDeletion", "Windows Registry Editor Version 5.00\n[-HKEY_CURRENT_USER\\K]\n",
                   "line 2: deleting a key (\"[-...]\") is not supported here"},
        BrokenCase{
            "UnknownLine", kStart + "WinTop=5\n",
            "line 4: \"WinTop=5\" is neither a key \"[...]\", a value \"\\\"Name\\\"=...\" nor a comment \";...\""},
        BrokenCase{"NameNotClosed", kStart + "\"WinTop=dword:1\n",
                   "line 4: the value name \"WinTop=dword:1 has no closing '\"'"},
        BrokenCase{"NoEquals", kStart + "\"WinTop\" dword:1\n",
                   "line 4: the value \"\"WinTop\" dword:1\" has no \"=\" after its name"},
        BrokenCase{"TextNotClosed", kStart + "\"Link\"=\"http://\n", "line 4: the text \"http:// has no closing '\"'"},
        BrokenCase{"UnknownEscape", kStart + "\"Link\"=\"C:\\temp\"\n",
                   "line 4: the text \"\"C:\\t\" has a \"\\\" that is not followed by \"\\\" or '\"'"},
        BrokenCase{"TextAfterText", kStart + "\"Link\"=\"a\" b\n",
                   "line 4: text follows the closing '\"' of the value \"Link\""},
        BrokenCase{"ValueDeletion", kStart + "\"Link\"=-\n", "line 4: deleting a value (\"=-\") is not supported here"},
        BrokenCase{"DwordNotHex", kStart + "\"WinTop\"=dword:5g\n",
                   "line 4: the value \"WinTop\" has \"dword:5g\", but a dword is 1 to 8 hexadecimal digits"},
        BrokenCase{"DwordTooLong", kStart + "\"WinTop\"=dword:123456789\n",
                   "line 4: the value \"WinTop\" has \"dword:123456789\", but a dword is 1 to 8 hexadecimal digits"},
        BrokenCase{"DwordEmpty", kStart + "@=dword:\n",
                   "line 4: the value @ has \"dword:\", but a dword is 1 to 8 hexadecimal digits"},
        BrokenCase{"HexByteNotHex", kStart + "\"B\"=hex:01,zz\n",
                   "line 4: the hex data of the value \"B\" has \"zz\", but a byte is two hexadecimal digits"},
        BrokenCase{"HexTrailingComma", kStart + "\"B\"=hex:01,\n",
                   "line 4: the hex data of the value \"B\" has \"\", but a byte is two hexadecimal digits"},
        BrokenCase{"HexTypeNotHex", kStart + "\"B\"=hex(sz):00\n",
                   "line 4: the value \"B\" has \"hex(sz)\", but a type is hex(1 to 8 hexadecimal digits):"},
        BrokenCase{"HexGoesPastTheEnd", kStart + "\"B\"=hex:01,\\\n",
                   "line 4: the hex data of the value \"B\" goes on past the end of the file"},
        BrokenCase{
            "UnknownData", kStart + "\"WinTop\"=94\n",
            "line 4: the value \"WinTop\" has the data \"94\", which is none of \"text\", dword:, hex: or hex(type):"},
        BrokenCase{"Utf16LoneSurrogate", Utf16LeWithMark(u"W\n\xD800x"), "line 2: the text is not valid UTF-16"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PathCase {
  const char* name;
  // nullopt means the variable is unset, which is a different case from set but empty, although
  // both lead to the same path.
  std::optional<std::string> xdgConfigHome;
  std::string path;
};

// Runs each case with a known HOME and puts the values found at the start back afterwards, because
// the environment is shared with the other tests in the process.
class HiveFilePathTest : public ::testing::TestWithParam<PathCase> {
 protected:
  void SetUp() override {
    // The values are copied into strings at once, as the pointer from getenv may no longer hold
    // after the setenv below.
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
    ::setenv("HOME", "/home/ulla", 1);
  }
  // The variable is removed first and then set again only if a value was saved. If it was unset
  // before the test, it ends up unset and does not keep the case's value.
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  // Holds name and value of just those variables that were set when the test began.
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_P(HiveFilePathTest, FollowsTheXdgRules) {
  if (GetParam().xdgConfigHome) {
    ::setenv("XDG_CONFIG_HOME", GetParam().xdgConfigHome->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  // The cases change the environment within one process, so HiveFilePath has to look at it on each
  // call; a path remembered from an earlier case would fail a later one.
  EXPECT_EQ(HiveFilePath(), std::filesystem::path(GetParam().path));
}

INSTANTIATE_TEST_SUITE_P(
    Environment, HiveFilePathTest,
    ::testing::Values(PathCase{"ConfigHomeSet", "/srv/cfg", "/srv/cfg/Tavrenik/registry.reg"},
                      PathCase{"ConfigHomeUnset", std::nullopt, "/home/ulla/.config/Tavrenik/registry.reg"},
                      PathCase{"ConfigHomeEmpty", "", "/home/ulla/.config/Tavrenik/registry.reg"},
                      PathCase{"ConfigHomeRelative", "cfg", "/home/ulla/.config/Tavrenik/registry.reg"}),
    [](const auto& info) { return std::string(info.param.name); });

using HiveFileTest = testing::TempConfigHome;

// A file that does not exist is the normal state before the first save, so Read returns an empty
// hive and does not throw.
TEST_F(HiveFileTest, MissingFileIsAnEmptyHive) { EXPECT_EQ(HiveFile(HivePath()).Read(), Hive{}); }

TEST_F(HiveFileTest, UpdateCreatesAPrivateFileInAPrivateFolder) {
  const HiveFile file(HivePath());
  file.CreateFolder();
  // There is no file yet, so the callback starts from an empty hive, and the saved text holds
  // nothing but the header and the key it adds.
  file.Update([](Hive& hive) { hive.AddKey("HKEY_CURRENT_USER\\K"); });

  struct stat st {};
  ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps just the permission bits. 0700 and 0600
  // leave group and others without access to folder and file.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(HivePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadHive(), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\n");
}

TEST_F(HiveFileTest, LinkedFileStaysALink) {
  const std::filesystem::path elsewhere = Home() / "dotfiles" / "registry.reg";
  // Only the target's folder is made, not the target, so the link dangles and Update has to create
  // the file at its far end.
  std::filesystem::create_directories(elsewhere.parent_path());
  std::filesystem::create_directories(Folder());
  std::filesystem::create_symlink(elsewhere, HivePath());

  HiveFile(HivePath()).Update([](Hive& hive) { hive.AddKey("HKEY_CURRENT_USER\\K"); });

  // Renaming a new file over the path would replace the link itself. is_symlink does not follow
  // the link, so it would notice that.
  EXPECT_TRUE(std::filesystem::is_symlink(HivePath()));
  EXPECT_EQ(ReadHive(), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\n");
}

// The file kept elsewhere is the user's: it keeps its permissions, as the link stays a link.
TEST_F(HiveFileTest, LinkedFileKeepsItsTargetsPermissions) {
  const std::filesystem::path elsewhere = Home() / "dotfiles" / "registry.reg";
  std::filesystem::create_directories(elsewhere.parent_path());
  // The temporary stream is closed at the end of this statement, so the file exists with its
  // content before its mode is set.
  std::ofstream(elsewhere) << testing::kHeader;
  ::chmod(elsewhere.c_str(), 0644);
  std::filesystem::create_directories(Folder());
  std::filesystem::create_symlink(elsewhere, HivePath());

  HiveFile(HivePath()).Update([](Hive& hive) { hive.AddKey("HKEY_CURRENT_USER\\K"); });

  struct stat st {};
  // Looks at the target by its own path. A newly created hive file gets 0600, so 0644 here shows
  // that the mode was taken over from the file that was replaced.
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(HivePath()));
  EXPECT_EQ(ReadHive(), "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\K]\n\n");
}

// Opening a named pipe for reading waits for a writer; the hive file's never does.
TEST_F(HiveFileTest, NamedPipeIsRefusedWithoutWaiting) {
  std::filesystem::create_directories(Folder());
  ASSERT_EQ(::mkfifo(HivePath().c_str(), 0600), 0);
  ::alarm(60);  // a hang ends the test program instead of the run
  const std::string message = "Cannot read settings file '" + HivePath().string() +
                              "': it is a named pipe, not a regular file";
  // Both ways in are tried, since Update has to read before it writes and must be refused with the
  // same message as Read.
  for (const bool update : {false, true}) {
    try {
      if (update) {
        HiveFile(HivePath()).Update([](Hive& hive) { hive.AddKey("HKEY_CURRENT_USER\\K"); });
      } else {
        HiveFile(HivePath()).Read();
      }
      ADD_FAILURE() << "read";
    } catch (const EHiveFileFormatError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  ::alarm(0);
  // The pipe has to be there still after the refused Update, not replaced by a regular file.
  EXPECT_EQ(std::filesystem::status(HivePath()).type(), std::filesystem::file_type::fifo);
}

TEST_F(HiveFileTest, BrokenTextNamesTheFile) {
  WriteHive("[HKEY_CURRENT_USER\\K]\n");
  try {
    HiveFile(HivePath()).Read();
    ADD_FAILURE() << "read";
  } catch (const EHiveFileFormatError& e) {
    // The parser's own message knows only the line. HiveFile puts the path in front of it and
    // reports it as an EHiveFileFormatError.
    EXPECT_EQ(std::string(e.what()), "Cannot read settings file '" + HivePath().string() +
                                         "': line 1: the first line is not \"Windows Registry Editor Version 5.00\"");
  }
}

// Makes one step of the save fail at a time and checks three things after each: the error's
// wording, the old content, and that no other file is left in the folder.
TEST_F(HiveFileTest, AFailureAtEachStepOfTheReplaceKeepsTheOldFile) {
  struct StepCase {
    app::FileStep step;
    std::string message;  // after "Cannot ", before " settings file '"
  };
  // Failures up to and including the sync are reported as a write error; only the last step, which
  // puts the new file in place, speaks of renaming.
  const StepCase cases[] = {{app::FileStep::kCreate, "write"},
                            {app::FileStep::kAttributes, "write"},
                            {app::FileStep::kWrite, "write"},
                            {app::FileStep::kSync, "write"},
                            {app::FileStep::kReplace, "rename"}};
  const std::string old = std::string(testing::kHeader) + "[HKEY_CURRENT_USER\\Old]\n\n";
  for (const StepCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    WriteHive(old);
    // The hook is asked at each step and returns an errno value, where 0 lets the step go ahead.
    // EIO is the code whose system text is "Input/output error", which is looked for below.
    SetHiveFileFaultHook([&](app::FileStep step) { return step == c.step ? EIO : 0; });
    try {
      HiveFile(HivePath()).Update([](Hive& hive) { hive.AddKey("HKEY_CURRENT_USER\\New"); });
      ADD_FAILURE() << "written";
    } catch (const EHiveFileError& e) {
      // rfind with position 0 can match only at the very start, so this asks whether the message
      // begins with the given text. What follows the path is left open.
      EXPECT_EQ(std::string(e.what()).rfind("Cannot " + c.message + " settings file '" + HivePath().string(), 0), 0u)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(": Input/output error"), std::string::npos) << e.what();
    }
    // The hook outlives the HiveFile and refers to variables of this test, so it has to be cleared
    // before they go away and before other tests save files.
    SetHiveFileFaultHook(nullptr);
    EXPECT_EQ(ReadHive(), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder())) names.push_back(entry.path().filename());
    // The list must hold the hive file alone: a temporary file left by the failed save would
    // appear as a second name.
    EXPECT_EQ(names, std::vector<std::string>{"registry.reg"});
  }
}

}  // namespace
}  // namespace kolvard::settings
