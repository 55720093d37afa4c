/*
 * Runs TRegistry against a settings file on disk and compares the file's exact text with what the
 * calls should have left there. A test plants text with WriteHive or starts with no file, opens a
 * key by path, reads and writes values through the object, then looks at the result with ReadHive.
 * Some tests change the file behind an open object, by a second TRegistry or by WriteHive, because
 * a write has to build on the file as it is then, not as it was at OpenKey.
 */
#include "settings/registry.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/settings/temp_config_home.h"

namespace kolvard::settings {
namespace {

using testing::kHeader;
using testing::kKolvardKey;

class RegistryTest : public testing::TempConfigHome {};

// Turns a raised ERegistryException into its text, so a missing exception shows up as an ordinary
// mismatch with "(nothing raised)". Other exceptions pass through and fail the test.
std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const ERegistryException& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST_F(RegistryTest, OpeningWithoutCreatingAMissingKeyFailsAndWritesNothing) {
  TRegistry registry;
  EXPECT_FALSE(registry.OpenKey("\\Software\\Tavrenik\\kolvard", false));
  EXPECT_FALSE(std::filesystem::exists(HivePath()));
}

TEST_F(RegistryTest, OpeningWithCreationStoresTheEmptyKeyAtOnce) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  EXPECT_EQ(registry.CurrentPath(), "Software\\Tavrenik\\kolvard");
  // Creation reaches the file inside OpenKey, without a write or a CloseKey. The last line break
  // is the blank line that ends a section, here one with no values.
  EXPECT_EQ(ReadHive(), std::string(kHeader) + std::string(kKolvardKey) + "\n");
}

struct OpenCase {
  // Becomes the end of the test's name, so it must be unique here and hold only letters, digits
  // and underscores.
  const char* name;
  std::vector<std::string> opens;  // one after the other on the same object
  bool opened;                     // the last one
  // Path after the last attempt, without a leading backslash. It is empty if no key was ever
  // opened.
  std::string currentPath;
};

class OpenKeyTest : public RegistryTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenKeyTest, ResolvesThePath) {
  TRegistry registry;
  bool opened = false;
  // Each result overwrites the one before, so only the last is checked.
  for (const std::string& key : GetParam().opens) opened = registry.OpenKey(key, true);
  EXPECT_EQ(opened, GetParam().opened);
  EXPECT_EQ(registry.CurrentPath(), GetParam().currentPath);
}

// A leading backslash starts from the root: after "\Software", "\Tavrenik" gives "Tavrenik", while
// "Tavrenik\tool" gives "Software\Tavrenik\tool". The doubled backslash in "\Software\\x" makes an
// empty name, which fails and leaves "Software" open. The 256 letters are one more than a name may
// have.
INSTANTIATE_TEST_SUITE_P(
    Paths, OpenKeyTest,
    ::testing::Values(OpenCase{"FromTheRoot", {"\\Software\\Tavrenik\\kolvard"}, true, "Software\\Tavrenik\\kolvard"},
                      OpenCase{"NoOpenKeyMeansFromTheRoot", {"Software\\Tavrenik"}, true, "Software\\Tavrenik"},
                      OpenCase{"BelowTheOpenKey", {"\\Software", "Tavrenik\\tool"}, true, "Software\\Tavrenik\\tool"},
                      OpenCase{"BackslashMeansFromTheRootAgain", {"\\Software", "\\Tavrenik"}, true, "Tavrenik"},
                      OpenCase{"TrailingBackslash", {"\\Software\\Tavrenik\\"}, true, "Software\\Tavrenik"},
                      OpenCase{
                          "EmptyNameFailsAndKeepsTheOpenKey", {"\\Software", "\\Software\\\\x"}, false, "Software"},
                      OpenCase{"LineBreakInName", {"\\Software\\a\nb"}, false, ""},
                      OpenCase{"NameLongerThan255", {"\\Software\\" + std::string(256, 'n')}, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, KeyNamesIgnoreLetterCase) {
  WriteHive(std::string(kHeader) + std::string(kKolvardKey) + "\"Link\"=\"x\"\n");
  TRegistry registry;
  // Passing false proves that the differently spelled path finds the planted section, as a missing
  // key would not open.
  ASSERT_TRUE(registry.OpenKey("\\SOFTWARE\\tavrenik\\KolVard", false));
  EXPECT_EQ(registry.ReadString("LINK"), "x");
  registry.WriteString("link", "y");
  // The value keeps its place and its spelling; no second section appears.
  EXPECT_EQ(ReadHive(), std::string(kHeader) + std::string(kKolvardKey) + "\"Link\"=\"y\"\n\n");
}

TEST_F(RegistryTest, KeyWithOnlyKeysBelowItExists) {
  WriteHive(std::string(kHeader) + std::string(kKolvardKey));
  TRegistry registry;
  // The file has a section only for the longer path, yet its parent opens without being created.
  EXPECT_TRUE(registry.OpenKey("\\Software\\Tavrenik", false));
  EXPECT_FALSE(registry.ValueExists("kolvard"));
  EXPECT_EQ(registry.ReadString("Link"), "");
}

TEST_F(RegistryTest, AbsentValues) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  EXPECT_FALSE(registry.ValueExists("Link"));
  EXPECT_EQ(registry.ReadString("Link"), "");
  // An absent text reads as empty, but an absent number raises, so a caller of ReadInteger needs
  // ValueExists or a handler.
  EXPECT_EQ(Message([&] { registry.ReadInteger("WinTop"); }), "Failed to get data for 'WinTop'");
}

TEST_F(RegistryTest, NothingCanBeWrittenOrReadWithoutAnOpenKey) {
  WriteHive(std::string(kHeader) + std::string(kKolvardKey) + "\"Link\"=\"x\"\n");
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Tavrenik\\kolvard", false));
  registry.CloseKey();
  // Link is in the file, so false comes from the closed key and not from a missing value.
  EXPECT_FALSE(registry.ValueExists("Link"));
  EXPECT_EQ(Message([&] { registry.WriteString("Link", "y"); }), "Failed to set data for 'Link'");
  EXPECT_EQ(Message([&] { registry.WriteInteger("WinTop", 1); }), "Failed to set data for 'WinTop'");
}

TEST_F(RegistryTest, ValueNameThatCannotBeStoredFailsTheWrite) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  // Taken after OpenKey, which itself writes the empty key to the file.
  const std::string before = ReadHive();
  EXPECT_EQ(Message([&] { registry.WriteString("a\nb", "y"); }), "Failed to set data for 'a\nb'");
  EXPECT_EQ(ReadHive(), before);
}

TEST_F(RegistryTest, WriteKeepsWhatAnotherCopyWroteSinceTheKeyWasOpened) {
  TRegistry mine;
  TRegistry theirs;
  ASSERT_TRUE(mine.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  ASSERT_TRUE(theirs.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  theirs.WriteString("ExcelSheet", "theirs");
  // This object opened the key before ExcelSheet was stored. Writing back what it saw then would
  // drop that value.
  mine.WriteString("Link", "mine");

  EXPECT_EQ(ReadHive(),
            std::string(kHeader) + std::string(kKolvardKey) + "\"ExcelSheet\"=\"theirs\"\n\"Link\"=\"mine\"\n\n");
  EXPECT_EQ(mine.ReadString("ExcelSheet"), "theirs");
}

TEST_F(RegistryTest, GatheredWritesAreStoredTogetherWhenTheKeyCloses) {
  TRegistry mine;
  ASSERT_TRUE(mine.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  mine.GatherWrites();
  const std::string before = ReadHive();
  mine.WriteString("Link", "mine");
  mine.WriteInteger("WinTop", 5);
  // A gathered value is already visible to reads on the same object, though the file has not
  // changed.
  EXPECT_EQ(mine.ReadString("Link"), "mine");
  EXPECT_EQ(ReadHive(), before);
  // What another copy stores meanwhile is kept.
  TRegistry theirs;
  ASSERT_TRUE(theirs.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  theirs.WriteString("ExcelSheet", "theirs");

  // The gathered values are added to the file as it stands now, so they follow ExcelSheet. The
  // number 5 is written as eight hexadecimal digits.
  mine.CloseKey();
  EXPECT_EQ(ReadHive(), std::string(kHeader) + std::string(kKolvardKey) +
                            "\"ExcelSheet\"=\"theirs\"\n\"Link\"=\"mine\"\n\"WinTop\"=dword:00000005\n\n");
}

TEST_F(RegistryTest, AGatheredWriteThatCannotBeStoredIsNamedWhenTheKeyCloses) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  registry.GatherWrites();
  // A name that cannot be stored is refused at the call even while gathering, and it is not kept
  // for later: CloseKey below names only WinTop.
  EXPECT_EQ(Message([&] { registry.WriteString("a\nb", "y"); }), "Failed to set data for 'a\nb'");
  registry.WriteInteger("WinTop", 1);
  WriteHive("not a hive\n");
  EXPECT_EQ(Message([&] { registry.CloseKey(); }), "Failed to set data for 'WinTop'");
  // The failed close leaves the unreadable file as it was instead of replacing it.
  EXPECT_EQ(ReadHive(), "not a hive\n");
}

TEST_F(RegistryTest, WriteFailsWhenTheFileWasBrokenSinceTheKeyWasOpened) {
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  // The key is open already, so the failure below shows that a write reads the file again.
  WriteHive("not a hive\n");
  EXPECT_EQ(Message([&] { registry.WriteInteger("WinTop", 1); }), "Failed to set data for 'WinTop'");
  EXPECT_EQ(ReadHive(), "not a hive\n");
}

TEST_F(RegistryTest, BrokenFileIsNotOpenedAndSaysWhy) {
  WriteHive(std::string(kHeader) + std::string(kKolvardKey) + "\"WinTop\"=dword:5g\n");
  TRegistry registry;
  // Asking for creation does not replace a file that cannot be read. OpenKey returns false and
  // raises nothing, and the reason is left in FileProblem.
  EXPECT_FALSE(registry.OpenKey("\\Software\\Tavrenik\\kolvard", true));
  EXPECT_EQ(registry.FileProblem(), "Cannot read settings file '" + HivePath().string() +
                                        "': line 4: the value \"WinTop\" has \"dword:5g\", but a dword is 1 to "
                                        "8 hexadecimal digits");
}

}  // namespace
}  // namespace kolvard::settings
