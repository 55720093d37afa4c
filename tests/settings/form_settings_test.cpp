/*
 * Checks LoadSettings and SaveSettings against the text file registry.reg in a configuration
 * folder made for the test. Most tests write the file, call one or both functions, and compare the
 * FormSettings, the messages and the file's text exactly. Trouble comes out in three ways that the
 * tests keep apart: a message returned by loading, an ERegistryException thrown by saving, or
 * silence when the key cannot be opened. The rest covers what must survive a save (other keys,
 * comments, links, permissions) and, with forked processes, copies of the program that save one
 * after another or at once.
 */
#include "settings/form_settings.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <set>

#include "tests/settings/temp_config_home.h"

namespace kolvard::settings {

// Stands outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup in
// the namespace of FormSettings, which does not reach into an unnamed namespace inside it.
void PrintTo(const FormSettings& s, std::ostream* os) {
  *os << "{ExcelFile \"" << s.excelFile << "\", ExcelSheet \"" << s.excelSheet << "\", ExcelHeaders \""
      << s.excelHeaders << "\", ExcelHeaderRow \"" << s.excelHeaderRow << "\", WinTop " << s.winTop << ", WinLeft "
      << s.winLeft << ", EmptyLimit " << s.emptyLimit << ", Link \"" << s.link << "\"}";
}

namespace {

using testing::kHeader;
using testing::kKolvardKey;

std::string Hive(std::string_view body) { return std::string(kHeader) + std::string(body); }
// The values must each end their own line; the newline added here makes the blank line that closes
// the key. With no values the result is the key line and that blank line, which is what a first
// start leaves behind.
std::string KolvardHive(std::string_view values) { return Hive(std::string(kKolvardKey) + std::string(values) + "\n"); }

// The files of a folder and everything below it, with their contents, to see that nothing changed.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string content;
    // Other kinds of entry are listed with empty content: a folder has none to read, and opening a
    // named pipe would block.
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Keyed by path, so that an entry that appeared or vanished makes two snapshots differ just as
    // changed content does.
    files[entry.path().string()] = content;
  }
  return files;
}

// ---- Loading ----

struct LoadCase {
  const char* name;
  std::optional<std::string> values;  // the lines under the key; no key at all when absent
  // Fields a row does not name keep the defaults of FormSettings, so each row also checks that the
  // values it leaves out were not touched.
  FormSettings expected;
  // Compared as a whole and in order, so an extra message fails a row as much as a missing one.
  std::vector<std::string> messages;
};

class LoadSettingsTest : public testing::TempConfigHome, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadSettingsTest, LoadsWhatIsStoredAndReportsWhatIsNotUsable) {
  // Without values no file is written at all, which is different from a file whose key is empty.
  if (GetParam().values) WriteHive(KolvardHive(*GetParam().values));
  FormSettings loaded;
  EXPECT_EQ(LoadSettings("kolvard", loaded), GetParam().messages);
  EXPECT_EQ(loaded, GetParam().expected);
}

// Numbers: ffffffec is -20 as signed 32 bits, and the short dword 2c,01 is 0x012c = 300, low byte
// first. For a number, data of more than four bytes gives "Failed to get data", and a wrong type
// that fits gives "Invalid data type": "abc" with its null takes four bytes and "abcd" five. A
// refused value leaves its field as it was, and the others still load. Messages follow the loading
// order, not the file's: in the last row Link stands first in the file and is reported last.
INSTANTIATE_TEST_SUITE_P(
    StoredValues, LoadSettingsTest,
    ::testing::Values(
        LoadCase{"AbsentKey", std::nullopt, {}, {}}, LoadCase{"EmptyKey", "", {}, {}},
        LoadCase{"OnlyLink", "\"Link\"=\"https://crm.example/c?id=%s\"\n", {.link = "https://crm.example/c?id=%s"}, {}},
        LoadCase{"AllEight",
                 "\"WinTop\"=dword:ffffffec\n\"WinLeft\"=dword:000005dc\n\"EmptyLimit\"=dword:00000005\n"
                 "\"ExcelFile\"=\"/data/orders.xlsx\"\n\"ExcelSheet\"=\"Orders\"\n\"ExcelHeaders\"=\"Customer no.\"\n"
                 "\"ExcelHeaderRow\"=\"3\"\n\"Link\"=\"https://crm.example/c?id=%s\"\n",
                 {"/data/orders.xlsx", "Orders", "Customer no.", "3", -20, 1500, 5, "https://crm.example/c?id=%s"},
                 {}},
        LoadCase{"EmptyStringsReplaceDefaults",
                 "\"ExcelHeaders\"=\"\"\n\"ExcelHeaderRow\"=\"\"\n\"Link\"=\"\"\n",
                 {.excelHeaders = "", .excelHeaderRow = "", .link = ""},
                 {}},
        LoadCase{"ExtremeNumbers",
                 "\"WinTop\"=dword:80000000\n\"WinLeft\"=dword:7fffffff\n\"EmptyLimit\"=dword:00000000\n",
                 {.winTop = INT_MIN, .winLeft = INT_MAX, .emptyLimit = 0},
                 {}},
        LoadCase{"ExpandStringNotExpanded",
                 "\"ExcelFile\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,2f,00,61,00,2e,00,78,00,6c,00,73,00,"
                 "78,00,00,00\n",
                 {.excelFile = "%HOME%/a.xlsx"},
                 {}},
        LoadCase{"NoDataOfAnyTypeIsEmptyText",
                 "\"ExcelSheet\"=hex(1):\n\"ExcelHeaders\"=hex(4):\n\"ExcelHeaderRow\"=hex:\n\"Link\"=hex(0):\n",
                 {.excelHeaders = "", .excelHeaderRow = "", .link = ""},
                 {}},
        LoadCase{"StringCutAtItsFirstNul",
                 "\"ExcelSheet\"=hex(1):53,00,31,00,00,00,53,00,32,00,00,00\n",
                 {.excelSheet = "S1"},
                 {}},
        LoadCase{"StringWithoutNul", "\"ExcelSheet\"=hex(1):53,00,31,00\n", {.excelSheet = "S1"}, {}},
        LoadCase{"StringOfOddSizeLosesItsLastByte", "\"ExcelSheet\"=hex(1):53,00,31\n", {.excelSheet = "S"}, {}},
        LoadCase{"ShortDwordIsItsLowBytes", "\"EmptyLimit\"=hex(4):2c,01\n", {.emptyLimit = 300}, {}},
        LoadCase{
            "NamesIgnoreLetterCase", "\"wintop\"=dword:00000001\n\"LINK\"=\"x\"\n", {.winTop = 1, .link = "x"}, {}},
        LoadCase{"EscapesAndUtf8",
                 "\"ExcelFile\"=\"/home/\xC3\xA5sa/R\xC3\xA4kning \\\"maj\\\".xlsx\"\n\"Link\"=\"http://x/\\\\%s\"\n",
                 {.excelFile = "/home/\xC3\xA5sa/R\xC3\xA4kning \"maj\".xlsx", .link = "http://x/\\%s"},
                 {}},
        LoadCase{"WinTopShortString",
                 "\"WinTop\"=\"abc\"\n\"WinLeft\"=dword:0000000a\n",
                 {.winLeft = 10},
                 {"Invalid data type for 'WinTop'"}},
        LoadCase{"WinTopEmptyString", "\"WinTop\"=\"\"\n", {}, {"Invalid data type for 'WinTop'"}},
        LoadCase{"WinTopLongString", "\"WinTop\"=\"abcd\"\n", {}, {"Failed to get data for 'WinTop'"}},
        LoadCase{
            "WinLeftFiveByteDword", "\"WinLeft\"=hex(4):01,00,00,00,00\n", {}, {"Failed to get data for 'WinLeft'"}},
        LoadCase{"EmptyLimitBinary", "\"EmptyLimit\"=hex:05,00,00,00\n", {}, {"Invalid data type for 'EmptyLimit'"}},
        LoadCase{"EmptyLimitBigEndianDword",
                 "\"EmptyLimit\"=hex(5):00,00,00,05\n",
                 {},
                 {"Invalid data type for 'EmptyLimit'"}},
        LoadCase{"EmptyLimitQword",
                 "\"EmptyLimit\"=hex(b):05,00,00,00,00,00,00,00\n",
                 {},
                 {"Failed to get data for 'EmptyLimit'"}},
        LoadCase{"ExcelFileDword",
                 "\"ExcelFile\"=dword:00000001\n\"ExcelSheet\"=\"Sheet2\"\n",
                 {.excelSheet = "Sheet2"},
                 {"Invalid data type for 'ExcelFile'"}},
        LoadCase{"LinkBinary", "\"Link\"=hex:68,00\n", {}, {"Invalid data type for 'Link'"}},
        LoadCase{"LinkMultiString", "\"Link\"=hex(7):68,00,00\n", {}, {"Invalid data type for 'Link'"}},
        LoadCase{
            "EveryBadValueReportedInLoadingOrder",
            "\"Link\"=dword:1\n\"WinTop\"=\"abcd\"\n\"ExcelSheet\"=\"S\"\n\"EmptyLimit\"=\"x\"\n\"WinLeft\"=dword:7\n",
            {.excelSheet = "S", .winLeft = 7},
            {"Failed to get data for 'WinTop'", "Invalid data type for 'EmptyLimit'", "Invalid data type for 'Link'"}}),
    [](const auto& info) { return std::string(info.param.name); });

using SettingsTest = testing::TempConfigHome;

// Loading is not a pure read: it creates the key when there is none, so the file exists after the
// first start even if nothing is ever saved.
TEST_F(SettingsTest, FirstStartCreatesTheEmptyKey) {
  FormSettings loaded;
  EXPECT_TRUE(LoadSettings("kolvard", loaded).empty());
  EXPECT_EQ(ReadHive(), KolvardHive(""));
}

// LoadSettings overwrites a field only when the file holds a value for it. The struct passed in
// therefore supplies the defaults, and here just the link changes from "l" to "x".
TEST_F(SettingsTest, AbsentValuesLeaveWhatTheWindowHeld) {
  WriteHive(KolvardHive("\"Link\"=\"x\"\n"));
  FormSettings held{"f", "s", "h", "7", 1, 2, 3, "l"};
  LoadSettings("kolvard", held);
  EXPECT_EQ(held, (FormSettings{"f", "s", "h", "7", 1, 2, 3, "x"}));
}

TEST_F(SettingsTest, BrokenFileIsReportedAndLeftForTheUserToMend) {
  const std::string broken = KolvardHive("\"Link\"=\"x\"\n\"WinTop\"=dword:5g\n");
  WriteHive(broken);
  const std::string message = "Cannot read settings file '" + HivePath().string() +
                              "': line 5: the value \"WinTop\" has \"dword:5g\", but a dword is 1 to 8 "
                              "hexadecimal digits";

  FormSettings loaded;
  EXPECT_EQ(LoadSettings("kolvard", loaded), std::vector<std::string>{message});
  EXPECT_EQ(loaded, FormSettings{});

  // Saving refuses with the same text that loading returned. Writing anyway would replace the
  // user's file with one that lacks whatever could not be read.
  try {
    SaveSettings("kolvard", loaded);
    ADD_FAILURE() << "saved";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  EXPECT_EQ(ReadHive(), broken);
}

// ---- Saving ----

struct SaveCase {
  const char* name;
  // Absent means that no file exists before the save.
  std::optional<std::string> before;  // the whole file
  FormSettings values;
  // The whole file again, so the order of the values and the blank lines count too.
  std::string after;
};

class SaveSettingsTest : public testing::TempConfigHome, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveSettingsTest, WritesAllEightAndKeepsEverythingElse) {
  if (GetParam().before) WriteHive(*GetParam().before);
  SaveSettings("kolvard", GetParam().values);
  EXPECT_EQ(ReadHive(), GetParam().after);
}

// Differs from the defaults in all eight fields, so a field that was not saved or not loaded shows
// up in a comparison. The initialisers go by position: the four Excel texts, the two window
// numbers, the limit, then the link.
const FormSettings kChanged{"/data/orders.xlsx",          "Orders", "Customer no.", "3", -20, 1500, 5,
                            "https://crm.example/c?id=%s"};

// The defaults in the first row are 0x5e = 94, 0x128 = 296 and 0x80 = 128. A value already in the
// key is rewritten on its own line whatever its type was; missing ones are added at the end of the
// key, numbers first and Link last. That is why the second row keeps Link on top and gains WinLeft
// after EmptyLimit. A text with a line feed does not fit a quoted line, so it becomes hex(1) in
// UTF-16LE, with a backslash where the line is continued.
INSTANTIATE_TEST_SUITE_P(
    Files, SaveSettingsTest,
    ::testing::Values(
        SaveCase{
            "FirstEndWritesTheDefaults",
            std::nullopt,
            {},
            KolvardHive("\"WinTop\"=dword:0000005e\n\"WinLeft\"=dword:00000128\n\"EmptyLimit\"=dword:00000080\n"
                        "\"ExcelFile\"=\"\"\n\"ExcelSheet\"=\"\"\n\"ExcelHeaders\"=\"1\"\n\"ExcelHeaderRow\"=\"1\"\n"
                        "\"Link\"=\"http://\"\n")},
        SaveCase{"WrongTypesReplacedWhereTheyStandAndUnknownEntriesKept",
                 Hive("[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=hex(7):61,00,00,00\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n\"Link\"=hex(2):78,00\n\"WinTop\"=\"abc\"\n"
                      "\"Extra\"=hex:01\n\"EmptyLimit\"=hex(4):01,00,00,00,00\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard\\Sub]\n@=\"d\"\n\n"),
                 kChanged,
                 Hive("[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=hex(7):61,00,00,00\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n\"Link\"=\"https://crm.example/c?id=%s\"\n"
                      "\"WinTop\"=dword:ffffffec\n\"Extra\"=hex:01\n\"EmptyLimit\"=dword:00000005\n"
                      "\"WinLeft\"=dword:000005dc\n\"ExcelFile\"=\"/data/orders.xlsx\"\n\"ExcelSheet\"=\"Orders\"\n"
                      "\"ExcelHeaders\"=\"Customer no.\"\n\"ExcelHeaderRow\"=\"3\"\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard\\Sub]\n@=\"d\"\n\n")},
        SaveCase{"TextsThatNeedCare",
                 std::nullopt,
                 {"/home/\xC3\xA5sa/\"Q1\" \\ old.xlsx", "", "", "", 0, 0, 0, "http://x/\n%s"},
                 KolvardHive("\"WinTop\"=dword:00000000\n\"WinLeft\"=dword:00000000\n\"EmptyLimit\"=dword:00000000\n"
                             "\"ExcelFile\"=\"/home/\xC3\xA5sa/\\\"Q1\\\" \\\\ old.xlsx\"\n\"ExcelSheet\"=\"\"\n"
                             "\"ExcelHeaders\"=\"\"\n\"ExcelHeaderRow\"=\"\"\n"
                             "\"Link\"=hex(1):68,00,74,00,74,00,70,00,3a,00,2f,00,2f,00,78,00,2f,00,0a,00,25,\\\n"
                             "  00,73,00,00,00\n")}),
    [](const auto& info) { return std::string(info.param.name); });

class RoundTripTest : public testing::TempConfigHome, public ::testing::WithParamInterface<FormSettings> {};

// Compares values and not the file's text, so it holds whichever form, quoted or hexadecimal, a
// text was stored in.
TEST_P(RoundTripTest, WhatIsSavedIsLoadedAtTheNextStart) {
  SaveSettings("kolvard", GetParam());
  FormSettings loaded;
  EXPECT_TRUE(LoadSettings("kolvard", loaded).empty());
  EXPECT_EQ(loaded, GetParam());
}

// The texts are ones the file format could trip over: a tab, a line break, an equals sign, quotes
// and characters outside ASCII. The numbers include both ends of the int range.
INSTANTIATE_TEST_SUITE_P(Values, RoundTripTest,
                         ::testing::Values(FormSettings{}, kChanged,
                                           FormSettings{"", "", "", "", INT_MIN, INT_MAX, -1, ""},
                                           FormSettings{"a\tb", "\xE6\x97\xA5", "x\r\ny", "=", 1, 2, 3, "\"%s\""}));

TEST_F(SettingsTest, ExpandStringIsSavedBackAsString) {
  WriteHive(
      KolvardHive("\"ExcelFile\"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,2f,00,61,00,2e,00,78,00,6c,00,"
                  "73,00,78,00,00,00\n"));
  FormSettings values;
  LoadSettings("kolvard", values);
  SaveSettings("kolvard", values);
  // The newlines on both sides pin a complete line: the type hex(2) is gone, and %HOME% is still
  // unexpanded.
  EXPECT_NE(ReadHive().find("\n\"ExcelFile\"=\"%HOME%/a.xlsx\"\n"), std::string::npos) << ReadHive();
}

// Comments a user wrote by hand stay where they stood when the window saves at its close.
TEST_F(SettingsTest, CommentsAreKeptWhereTheyStood) {
  WriteHive(
      Hive("; my settings\n[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n; the tracker\n"
           "\"Link\"=\"x\"\n; keep this\n\"Mine\"=dword:00000001\n\n; the end\n"));
  // Link keeps its line between the two comments. The seven missing values go after Mine, the
  // key's last value, and before the blank line, so "the end" still comes last.
  SaveSettings("kolvard", kChanged);
  EXPECT_EQ(ReadHive(), Hive("; my settings\n[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n; the tracker\n"
                             "\"Link\"=\"https://crm.example/c?id=%s\"\n; keep this\n\"Mine\"=dword:00000001\n"
                             "\"WinTop\"=dword:ffffffec\n\"WinLeft\"=dword:000005dc\n\"EmptyLimit\"=dword:00000005\n"
                             "\"ExcelFile\"=\"/data/orders.xlsx\"\n\"ExcelSheet\"=\"Orders\"\n"
                             "\"ExcelHeaders\"=\"Customer no.\"\n\"ExcelHeaderRow\"=\"3\"\n\n; the end\n"));
}

TEST_F(SettingsTest, FileIsPrivateToTheUser) {
  WriteHive(KolvardHive(""));
  ::chmod(HivePath().c_str(), 0644);
  // The file had been opened to others with mode 0644 just before; the save must bring it back to
  // 0600, not carry the wider mode over.
  SaveSettings("kolvard", {});
  struct stat st {};
  ASSERT_EQ(::stat(HivePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Files may grow only so far; SIGXFSZ is ignored so that write() fails with EFBIG instead.
class FileSizeLimit {
 public:
  // Lowers the soft limit and leaves the hard one alone, since a process without privileges may
  // raise its soft limit again only up to the hard one. Both the limit and the signal setting
  // apply to the whole process, so an object of this class should live no longer than the call
  // under test.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  // The limit found at construction, put back by the destructor.
  rlimit old_{};
  sighandler_t oldHandler_{};
};

TEST_F(SettingsTest, WriteFailingPartWayLeavesTheLastWholeFile) {
  // Link stands in the file beforehand and a second key follows, so the check at the end can tell
  // an untouched old value and an untouched neighbour from a file cut short.
  WriteHive(KolvardHive("\"Link\"=\"old\"\n") + "[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=dword:00000001\n\n");
  FormSettings values;
  values.excelFile = std::string(8000, 'x');  // larger than the file may grow
  {
    // 4096 bytes leave room for the small file with its three numbers but not for one holding the
    // 8000 characters of ExcelFile. The inner block ends the limit before the file is read back
    // and compared.
    const FileSizeLimit limit(4096);
    try {
      SaveSettings("kolvard", values);
      ADD_FAILURE() << "saved";
    } catch (const ERegistryException& e) {
      // The message names the value that was being written when the file could not grow, which is
      // the fourth in saving order.
      EXPECT_EQ(std::string(e.what()), "Failed to set data for 'ExcelFile'");
    }
  }
  // The three numbers before it were written, nothing from it on, and no half-written file.
  EXPECT_EQ(ReadHive(), KolvardHive("\"Link\"=\"old\"\n\"WinTop\"=dword:0000005e\n\"WinLeft\"=dword:00000128\n"
                                    "\"EmptyLimit\"=dword:00000080\n") +
                            "[HKEY_CURRENT_USER\\Software\\Other]\n\"Keep\"=dword:00000001\n\n");
  // A temporary file left behind by the failed write would show up here as a second name.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"registry.reg"}));
}

// ---- A key that cannot be opened ----

struct UnopenableCase {
  const char* name;
  // Puts the obstacle in place under the given home. A plain function pointer, so the lambdas in
  // the table cannot capture anything.
  void (*make)(const std::filesystem::path& home);
};

class UnopenableKeyTest : public testing::TempConfigHome, public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenableKeyTest, LoadingAndSavingSilentlyDoNothing) {
  GetParam().make(Home());
  // Taken after the obstacle is in place, so that what the case itself created is not counted as a
  // change.
  const auto before = Snapshot(Home());

  FormSettings values{"f", "s", "h", "7", 1, 2, 3, "l"};
  EXPECT_TRUE(LoadSettings("kolvard", values).empty());
  // The fields hold values other than the defaults, which shows that a key that cannot be opened
  // does not reset them.
  EXPECT_EQ(values, (FormSettings{"f", "s", "h", "7", 1, 2, 3, "l"}));
  // No exception here, unlike a broken file or one of the wrong kind: the window can close without
  // a message.
  EXPECT_NO_THROW(SaveSettings("kolvard", values));
  EXPECT_EQ(Snapshot(Home()), before);
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

INSTANTIATE_TEST_SUITE_P(Reasons, UnopenableKeyTest,
                         ::testing::Values(UnopenableCase{"ConfigFolderIsAFile",
                                                          [](const std::filesystem::path& home) {
                                                            // A regular file stands where the configuration
                                                            // folder should be, so no folder can be made beneath
                                                            // it.
                                                            WriteFile(home / "config", "");
                                                            ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
                                                          }},
                                           UnopenableCase{"TavrenikIsAFile",
                                                          [](const std::filesystem::path& home) {
                                                            WriteFile(home / "Tavrenik", "");
                                                          }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A settings file that is no regular file ----

// Something else in the file's place is neither read (a named pipe would keep the window
// from ever appearing) nor replaced: the window starts with its defaults, and says why.
struct NotRegularCase {
  const char* name;
  // The words the message must use for the kind of file, article included.
  const char* kind;
  void (*make)(const std::filesystem::path& hive);
};

class NotRegularFileTest : public testing::TempConfigHome, public ::testing::WithParamInterface<NotRegularCase> {};

TEST_P(NotRegularFileTest, IsRefusedWithAMessageNamingIt) {
  // The folder is made first because the case puts its object exactly where registry.reg would be.
  std::filesystem::create_directories(Folder());
  GetParam().make(HivePath());
  // symlink_status looks at the link itself. Following it would hide a link that had been replaced
  // by its target's kind of file.
  const auto before = std::filesystem::symlink_status(HivePath()).type();
  const std::string message = "Cannot read settings file '" + HivePath().string() + "': it is " + GetParam().kind +
                              ", not a regular file";
  ::alarm(60);  // a hang ends the test program instead of the run

  // Loading has to return the message and leave these values alone; a named pipe with no writer
  // would otherwise block an ordinary open for reading.
  FormSettings values{"f", "s", "h", "7", 1, 2, 3, "l"};
  EXPECT_EQ(LoadSettings("kolvard", values), std::vector<std::string>{message});
  EXPECT_EQ(values, (FormSettings{"f", "s", "h", "7", 1, 2, 3, "l"}));
  try {
    SaveSettings("kolvard", kChanged);
    ADD_FAILURE() << "saved";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
  ::alarm(0);
  EXPECT_EQ(std::filesystem::symlink_status(HivePath()).type(), before);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"registry.reg"}));
}

// The two link rows expect the kind of the link's target in the message, so the check must follow
// the link, while the test above checks that the link itself stays.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegularFileTest,
    ::testing::Values(
        NotRegularCase{"NamedPipe", "a named pipe",
                       [](const std::filesystem::path& hive) { ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0); }},
        NotRegularCase{"LinkToANamedPipe", "a named pipe",
                       [](const std::filesystem::path& hive) {
                         // Two levels up from registry.reg, outside the folder whose listing must
                         // show that one name alone.
                         const auto pipe = hive.parent_path().parent_path() / "pipe";
                         ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
                         std::filesystem::create_symlink(pipe, hive);
                       }},
        // A device node of the test's own where it may make one (as the superuser): a
        // regression that replaced the link's target must not replace the system's /dev/null.
        NotRegularCase{"LinkToADevice", "a character device",
                       [](const std::filesystem::path& hive) {
                         const auto device = hive.parent_path().parent_path() / "null";
                         // Device 1, 3 is the null device on Linux. Without the right to make a
                         // node the call fails, and the link goes to the system's own instead.
                         if (::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
                           std::filesystem::create_symlink(device, hive);
                         } else {
                           std::filesystem::create_symlink("/dev/null", hive);
                         }
                       }},
        NotRegularCase{"Folder", "a folder",
                       [](const std::filesystem::path& hive) { std::filesystem::create_directories(hive); }},
        NotRegularCase{"Socket", "a socket",
                       [](const std::filesystem::path& hive) {
                         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                         sockaddr_un address{};
                         address.sun_family = AF_UNIX;
                         // Strictly less, so that the terminating null fits too; strcpy does not
                         // check the size of sun_path. A deep temporary folder fails the test
                         // here.
                         ASSERT_LT(hive.string().size(), sizeof address.sun_path);
                         std::strcpy(address.sun_path, hive.c_str());
                         // Binding is what creates the socket's entry in the file system. The
                         // entry stays when the descriptor is closed, so nothing needs to listen.
                         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                         ::close(fd);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file kept elsewhere through a link keeps its own permissions; a folder there that takes
// no new file is said plainly, not blamed on the first value written.
TEST_F(SettingsTest, LinkedFileKeepsItsPermissionsAndAFolderThatCannotBeWrittenIsSaid) {
  // The real file lies outside the settings folder, and registry.reg there is just a link to it.
  const std::filesystem::path elsewhere = Home() / "dotfiles" / "registry.reg";
  WriteFile(elsewhere, KolvardHive("\"Link\"=\"x\"\n"));
  ::chmod(elsewhere.c_str(), 0644);
  std::filesystem::create_directories(Folder());
  std::filesystem::create_symlink(elsewhere, HivePath());

  SaveSettings("kolvard", kChanged);
  struct stat st {};
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  // Unlike a file in the settings folder itself, which a save narrows to 0600, the linked file
  // keeps the mode it was given.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A save that renamed a new file over the link would leave a regular file here and the old text
  // at the target.
  EXPECT_TRUE(std::filesystem::is_symlink(HivePath()));
  FormSettings loaded;
  EXPECT_TRUE(LoadSettings("kolvard", loaded).empty());
  EXPECT_EQ(loaded, kChanged);

  // The superuser may write into any folder.
  if (::geteuid() == 0) {
    // Permission bits do not hold the superuser back, so the rest of the body would prove nothing;
    // PassesAsOrdinaryUser decides instead.
    EXPECT_TRUE(testing::PassesAsOrdinaryUser());
    return;
  }
  const std::string text = KolvardHive("\"Link\"=\"x\"\n");
  WriteFile(elsewhere, text);
  ::chmod(elsewhere.parent_path().c_str(), 0500);
  // The folder now has mode 0500 and takes no new file, although the file in it could still be
  // written. The save has to refuse rather than write into the existing file, where a failure half
  // way would lose the old text.
  try {
    SaveSettings("kolvard", kChanged);
    ADD_FAILURE() << "saved";
  } catch (const ERegistryException& e) {
    // Both paths are those of the real file and its folder, not of the link, since that is where
    // the user has to change something.
    EXPECT_EQ(std::string(e.what()), "Cannot write settings file '" + elsewhere.string() +
                                         "': cannot create a file in its folder '" + elsewhere.parent_path().string() +
                                         "': Permission denied");
  }
  ::chmod(elsewhere.parent_path().c_str(), 0700);
  std::ifstream in(elsewhere, std::ios::binary);
  // The text is the one written before the refused save, byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

TEST_F(SettingsTest, FolderNotWritableIsAKeyThatCannotBeOpened) {
  // The superuser may write into any folder.
  if (::geteuid() == 0) {
    EXPECT_TRUE(testing::PassesAsOrdinaryUser());
    return;
  }
  WriteHive(KolvardHive("\"Link\"=\"x\"\n"));
  ::chmod(Folder().c_str(), 0500);
  FormSettings values;
  EXPECT_TRUE(LoadSettings("kolvard", values).empty());
  // The file is readable and holds a Link, yet the defaults remain: loading needs the key open for
  // writing, and that fails in a folder with mode 0500.
  EXPECT_EQ(values, FormSettings{});
  // Silent here, while the linked file above gives an exception: there the settings folder itself
  // was writable and the key could be opened.
  EXPECT_NO_THROW(SaveSettings("kolvard", kChanged));
  EXPECT_EQ(ReadHive(), KolvardHive("\"Link\"=\"x\"\n"));
}

// A file made read-only is the user's word that it must not change: the key cannot be opened
// for writing, so nothing is read from it and nothing replaces it. The superuser, who may
// write it anyway, respects that as well; an ordinary user must not find a way round it.
TEST_F(SettingsTest, ReadOnlyFileIsNotReplaced) {
  const std::string text = KolvardHive("\"Link\"=\"x\"\n");
  WriteHive(text);
  ::chmod(HivePath().c_str(), 0444);
  FormSettings values;
  EXPECT_TRUE(LoadSettings("kolvard", values).empty());
  // Defaults, not the stored "x": see the rule above about what read-only means for reading.
  EXPECT_EQ(values, FormSettings{});
  EXPECT_NO_THROW(SaveSettings("kolvard", kChanged));

  EXPECT_EQ(ReadHive(), text);
  struct stat st {};
  ASSERT_EQ(::stat(HivePath().c_str(), &st), 0);
  // Replacing the file by a rename would work in a writable folder whatever the file's own mode,
  // so the mode is checked as well as the text.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"registry.reg"}));

  // The checks above must hold for the superuser too, so there is no early return as in the other
  // permission tests.
  if (::geteuid() == 0) {
    EXPECT_TRUE(testing::PassesAsOrdinaryUser());
  }
}

// A file of many megabytes must not be rewritten and flushed once for each of the eight
// values: the folder sees the file replaced once.
TEST_F(SettingsTest, SavingReplacesTheFileOnce) {
  // Written before the watch begins, so that the test's own write is not among the events.
  WriteHive(KolvardHive("\"Link\"=\"x\"\n"));
  // Non-blocking, so that the loop below ends when the queue is empty; a blocking read would wait
  // there for an event that does not come.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_MOVED_TO reports a name that a rename brought into the folder, which is how a finished file
  // takes the old one's place.
  ASSERT_GE(::inotify_add_watch(watch, Folder().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  SaveSettings("kolvard", kChanged);

  int replaced = 0;
  // Aligned because the bytes are read in place as inotify_event structures.
  alignas(inotify_event) char buffer[64 * 1024];
  ssize_t length;
  while ((length = ::read(watch, buffer, sizeof buffer)) > 0) {
    for (char* at = buffer; at < buffer + length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // The mask is tested before the name: a rename event carries one, while an event without a
      // name has no bytes after its header.
      if ((event->mask & IN_MOVED_TO) && std::string(event->name) == "registry.reg") ++replaced;
      // Events vary in length: len counts the name with its padding. For registry.reg that is 13
      // bytes with the null, padded to 16, so the next event begins 32 bytes on.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(replaced, 1);
  FormSettings loaded;
  LoadSettings("kolvard", loaded);
  EXPECT_EQ(loaded, kChanged);
}

TEST_F(SettingsTest, TheFolderHoldsOnlyTheFileAfterASave) {
  SaveSettings("kolvard", kChanged);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"registry.reg"}));
}

// Strings as exports from the other platform write them: under the Version 5 header hex(2)
// bytes are UTF-16LE, under REGEDIT4 8-bit text; 8-bit text that is not UTF-8 is that
// platform's ANSI code page. Each loads as its text, and what is saved loads as the same text.
struct ForeignStringCase {
  const char* name;
  // The whole file, header included, because the header decides how the bytes are read.
  std::string file;
  // The expected text in UTF-8. It is also searched for as it stands in the saved file, so a text
  // with a quote or a backslash, which saving escapes, would not be found.
  std::string link;
};

class ForeignStringTest : public testing::TempConfigHome, public ::testing::WithParamInterface<ForeignStringCase> {};

TEST_P(ForeignStringTest, LoadsAsItsTextAndKeepsIt) {
  WriteHive(GetParam().file);
  FormSettings loaded;
  EXPECT_TRUE(LoadSettings("kolvard", loaded).empty());
  EXPECT_EQ(loaded.link, GetParam().link);

  SaveSettings("kolvard", loaded);
  // After one save the value is a plain quoted string whatever type and encoding it came in.
  EXPECT_NE(ReadHive().find("\n\"Link\"=\"" + GetParam().link + "\"\n"), std::string::npos) << ReadHive();
  FormSettings again;
  EXPECT_TRUE(LoadSettings("kolvard", again).empty());
  // The second load reads the rewritten file, so a conversion applied twice would be noticed here.
  EXPECT_EQ(again, loaded);
}

// The older header followed by the same key, for values whose bytes are 8-bit text.
const std::string kOldKolvard = "REGEDIT4\n\n" + std::string(kKolvardKey);

// In UTF-16LE 3d,d8,00,de is the pair D83D DE00, which is U+1F600 or F0 9F 98 80 in UTF-8. Under
// REGEDIT4 the bytes e9,74,e9 are no valid UTF-8 and are read by the ANSI code page: e9 becomes C3
// A9. Likewise 80 becomes the euro sign, E2 82 AC, and 81, which has no character there, U+0081.
// "bersicht" is a separate literal because its first letters would be taken as more digits of the
// escape before it.
INSTANTIATE_TEST_SUITE_P(
    Exports, ForeignStringTest,
    ::testing::Values(
        ForeignStringCase{"ExpandStringUtf16",
                          KolvardHive("\"Link\"=hex(2):68,00,74,00,74,00,70,00,3a,00,2f,00,2f,"
                                      "00,e9,00,2f,00,25,00,73,00,00,00\n"),
                          "http://\xC3\xA9/%s"},
        ForeignStringCase{"ExpandStringUtf16OverLines",
                          KolvardHive("\"Link\"=hex(2):68,00,74,00,74,00,70,00,3a,00,2f,00,2f,00,3d,d8,00,de,\\\n"
                                      "  25,00,73,00,00,00\n"),
                          "http://\xF0\x9F\x98\x80%s"},
        ForeignStringCase{"ExpandStringUnderRegedit4", kOldKolvard + "\"Link\"=hex(2):68,74,74,70,3a,2f,2f,25,73,00\n",
                          "http://%s"},
        ForeignStringCase{"StringUtf16",
                          KolvardHive("\"Link\"=hex(1):dc,00,62,00,65,00,72,00,73,00,69,00,63,00,68,00,74,00,"
                                      "00,00\n"),
                          "\xC3\x9C"
                          "bersicht"},
        ForeignStringCase{"StringUtf16OverLinesWithSurrogates",
                          KolvardHive("\"Link\"=hex(1):68,00,3a,00,3d,d8,00,de,\\\n  e9,00,00,00\n"),
                          "h:\xF0\x9F\x98\x80\xC3\xA9"},
        ForeignStringCase{"StringNotUtf8UnderRegedit4", kOldKolvard + "\"Link\"=hex(1):e9,74,e9,00\n",
                          "\xC3\xA9t\xC3\xA9"},
        ForeignStringCase{"TextNotUtf8UnderRegedit4", kOldKolvard + "\"Link\"=\"\x80 \x81\xE5\"\n",
                          "\xE2\x82\xAC \xC2\x81\xC3\xA5"},
        ForeignStringCase{"ExpandStringNotUtf8UnderRegedit4", kOldKolvard + "\"Link\"=hex(2):e9,74,e9,00\n",
                          "\xC3\xA9t\xC3\xA9"}),
    [](const auto& info) { return std::string(info.param.name); });

// Values the settings store does not use keep their bytes, and their meaning across headers.
TEST_F(SettingsTest, ExpandAndMultiStringsOfOtherKeysKeepTheirText) {
  WriteHive(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Other]\n\"E\"=hex(2):25,41,e9,00\n"
      "\"M\"=hex(7):61,00,62,00,00\n\n");
  SaveSettings("kolvard", kChanged);
  // Saving changes the header to the newer one, so 8-bit strings have to be widened with it:
  // 25,41,e9,00 becomes 25,00,41,00,e9,00,00,00. Left as they were, the same bytes would be read
  // as other characters. The comparison stops there because the program's own key follows.
  EXPECT_TRUE(
      ReadHive().starts_with(Hive("[HKEY_CURRENT_USER\\Software\\Other]\n"
                                  "\"E\"=hex(2):25,00,41,00,e9,00,00,00\n"
                                  "\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00\n\n")))
      << ReadHive();
  // Already UTF-16 under the newer header, so these bytes must pass through a save without being
  // widened again.
  const std::string exported = Hive("[HKEY_CURRENT_USER\\Software\\Other]\n\"E\"=hex(2):25,00,41,00,00,00\n\n");
  WriteHive(exported);
  SaveSettings("kolvard", kChanged);
  EXPECT_TRUE(ReadHive().starts_with(exported)) << ReadHive();
}

// ---- The key and the program's name ----

struct KeyPathCase {
  std::string baseName;
  std::string path;
};

class SettingsKeyPathTest : public ::testing::TestWithParam<KeyPathCase> {};

TEST_P(SettingsKeyPathTest, IsTheBaseNameUnderTavrenik) {
  EXPECT_EQ(SettingsKeyPath(GetParam().baseName), GetParam().path);
}

// An empty base name leaves the path ending in a backslash; a later test checks which key that
// leads to.
INSTANTIATE_TEST_SUITE_P(BaseNames, SettingsKeyPathTest,
                         ::testing::Values(KeyPathCase{"kolvard", "\\Software\\Tavrenik\\kolvard"},
                                           KeyPathCase{"tool", "\\Software\\Tavrenik\\tool"},
                                           KeyPathCase{"", "\\Software\\Tavrenik\\"}));

TEST_F(SettingsTest, BaseNamesThatDifferInLetterCaseShareTheKey) {
  SaveSettings("Tool", kChanged);
  FormSettings loaded;
  LoadSettings("tool", loaded);
  // Saved under "Tool" and loaded under "tool": the names of keys, like those of values, ignore
  // letter case.
  EXPECT_EQ(loaded, kChanged);
}

TEST_F(SettingsTest, AnotherBaseNameStartsWithDefaults) {
  SaveSettings("tool", kChanged);
  FormSettings loaded;
  // "tool2" begins with the name that was saved, so a match by prefix would load the wrong key.
  LoadSettings("tool2", loaded);
  EXPECT_EQ(loaded, FormSettings{});
}

TEST_F(SettingsTest, EmptyBaseNameUsesTheTavrenikKeyItself) {
  SaveSettings("", kChanged);
  // The key's line has no trailing backslash, although the path for an empty name does.
  EXPECT_TRUE(ReadHive().starts_with(Hive("[HKEY_CURRENT_USER\\Software\\Tavrenik]\n\"WinTop\"="))) << ReadHive();
}

// ---- Running copies of the program ----

// A copy of the program in a process of its own: loads at start, saves when told to end.
class RunningCopy {
 public:
  // Returns once the child has loaded its settings, so a test knows that each copy it has built
  // read the file before any End is called. The child then waits on the second pipe until End lets
  // it save.
  RunningCopy(const std::string& baseName, const FormSettings& atEnd) {
    // The child writes to ready and the parent reads it; the parent writes to end and the child
    // reads it.
    int ready[2], end[2];
    if (::pipe(ready) != 0 || ::pipe(end) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      char c = 0;
      FormSettings values;
      LoadSettings(baseName, values);
      (void)!::write(ready[1], &c, 1);
      (void)!::read(end[0], &c, 1);
      // The child leaves through _exit on both ways out, so it does not return into the test
      // runner or run its cleanup. An exception becomes exit status 1, which End reports as false.
      try {
        SaveSettings(baseName, atEnd);
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(end[0]);
    char c;
    (void)!::read(ready[0], &c, 1);
    ::close(ready[0]);
    // The one descriptor the parent keeps. End writes to it and closes it, so End is to be called
    // once.
    end_ = end[1];
  }

  // Ends the copy; true when it saved without an error.
  bool End() {
    (void)!::write(end_, "x", 1);
    ::close(end_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The exit status means something only after a normal exit, so a child killed by a signal
    // counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int end_ = -1;
};

TEST_F(SettingsTest, CopiesThatEndOneAfterTheOtherLastOneWins) {
  const FormSettings first{"/a.xlsx", "A", "a", "1", 10, 10, 10, "http://a/%s"};
  RunningCopy one("kolvard", first);
  // Both copies have loaded before either saves, so the second one knows nothing of what the first
  // will write.
  RunningCopy two("kolvard", kChanged);
  // End waits for the process to finish, which fixes the order of the two saves. The second writes
  // all eight fields, so nothing of the first remains.
  ASSERT_TRUE(one.End());
  ASSERT_TRUE(two.End());

  FormSettings loaded;
  EXPECT_TRUE(LoadSettings("kolvard", loaded).empty());
  EXPECT_EQ(loaded, kChanged);
}

TEST_F(SettingsTest, CopiesWritingAtOnceLoseNothing) {
  constexpr int kCopies = 4;
  constexpr int kRounds = 20;
  // All copies start together when the parent closes this pipe.
  int start[2];
  // Made before the forks so that the children inherit it. A read from it returns when the last
  // write end is closed, and so each child closes its own copy first; otherwise it would hold
  // itself back.
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int copy = 0; copy < kCopies; ++copy) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char c;
      (void)!::read(start[0], &c, 1);
      try {
        for (int round = 0; round < kRounds; ++round) {
          FormSettings values;
          // The number of the copy goes into the shared values, so that the winner of the last
          // save can be recognised afterwards.
          values.winTop = copy;
          values.link = "copy " + std::to_string(copy);
          SaveSettings("kolvard", values);
          // A value only this copy writes: without the lock another copy's save would drop it.
          TRegistry registry;
          // Status 2 tells a key that did not open from an exception, which gives 1.
          if (!registry.OpenKey(SettingsKeyPath("kolvard"), true)) ::_exit(2);
          // Overwritten with a higher number in each round, so a lost update shows as a missing or
          // lower value at the end.
          registry.WriteInteger("Copy" + std::to_string(copy), round);
        }
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  FormSettings loaded;
  EXPECT_TRUE(LoadSettings("kolvard", loaded).empty());
  EXPECT_GE(loaded.winTop, 0);
  // Which copy saved last is open, so a range is checked: 0 to 3. The default of 94 lies outside
  // it and would mean that no save had arrived.
  EXPECT_LT(loaded.winTop, kCopies);
  TRegistry registry;
  // Opened without permission to create, because the key must be there already from the children's
  // saves.
  ASSERT_TRUE(registry.OpenKey(SettingsKeyPath("kolvard"), false));
  // Rounds count from 0, so with 20 of them each copy's value must have reached 19.
  for (int copy = 0; copy < kCopies; ++copy)
    EXPECT_EQ(registry.ReadInteger("Copy" + std::to_string(copy)), kRounds - 1) << copy;
}

}  // namespace
}  // namespace kolvard::settings
