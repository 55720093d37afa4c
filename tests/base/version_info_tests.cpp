/*
 * Reads the version table out of the test program's own file into a TAppInfo, then does the same
 * with copies whose table objcopy has removed or replaced. A missing table, language or key has to
 * end in empty fields, not in an error. The lookup itself is also tried on blocks held in memory,
 * among them a zeroed one and one cut short.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/ulib.h"
#include "base/version.h"
#include "base/version_info.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard {
namespace {

// ULibShutdown clears AppExeName, so the path is copied between the two calls; read afterwards it
// would be empty.
std::string SelfPath() {
  ULibStartup();
  std::string path = AppExeName;
  ULibShutdown();
  return path;
}

// The language has to be set before the read: a new TAppInfo starts with 0409, while the program's
// own entries are under 041D.
TAppInfo ReadSwedish(const std::string& file) {
  TAppInfo info;
  info.Language = "041D";
  info.FileName = file;
  info.ReadVersionInfo();
  return info;
}

// The command goes through the shell, so callers put single quotes around their paths. ASSERT_EQ
// can only be used in a function that returns void.
void RunCommand(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

TEST(VersionInfo, TheBuiltExecutableCarriesItsVersionTable) {
  const TAppInfo info = ReadSwedish(SelfPath());
  EXPECT_EQ(info.CompanyName, "Tavrenik");
  EXPECT_EQ(info.FileDescription, "Hyperlink excel columns");
  EXPECT_EQ(info.FileVersion, KOLVARD_VERSION);
  EXPECT_EQ(info.FileVersion, "1.0.1.1");
  EXPECT_EQ(info.ProductVersion, "1.0.0.0");
  EXPECT_EQ(info.InternalName, "");
  EXPECT_EQ(info.LegalCopyright, "");
  EXPECT_EQ(info.OriginalFilename, "");
  EXPECT_EQ(info.ProductName, "");
  EXPECT_FALSE(info.Comments.empty());
}

TEST(VersionInfo, CopiesWithoutTheBlockOrWithAnotherLanguageGiveEmptyFields) {
  if (std::string(KOLVARD_OBJCOPY).empty()) GTEST_SKIP() << "objcopy is not installed";
  test::TempDir dir;
  const std::string self = SelfPath();

  const std::string stripped = (dir / "stripped").string();
  RunCommand(std::string(KOLVARD_OBJCOPY) + " --remove-section=.kolvard.version '" + self + "' '" + stripped + "'");
  EXPECT_EQ(GetFileVersionInfoSize(stripped), 0u);
  TAppInfo none = ReadSwedish(stripped);
  EXPECT_EQ(none.FileDescription + " v" + none.FileVersion, " v");

  // The same program with an English-only table.
  const std::string english = (dir / "english").string();
  const std::string blockFile = (dir / "block.bin").string();
  // The temporary stream closes at the end of the statement, so the block is completely on disk
  // before objcopy reads it.
  std::ofstream(blockFile, std::ios::binary)
      << MakeVersionBlock({{"StringFileInfo\\040904E4\\FileDescription", "Hyperlink excel columns"},
                           {"StringFileInfo\\040904E4\\FileVersion", "1.0.1.1"}});
  // The old section goes in the same run that adds the new one, which leaves the copy with the
  // English table alone.
  RunCommand(std::string(KOLVARD_OBJCOPY) + " --remove-section=.kolvard.version --add-section .kolvard.version='" +
             blockFile + "' '" + self + "' '" + english + "'");
  // A size above 0 shows that the empty fields below come from the language asked for (041D
  // against 0409), not from a missing block.
  EXPECT_GT(GetFileVersionInfoSize(english), 0u);
  const TAppInfo other = ReadSwedish(english);
  EXPECT_EQ(other.FileDescription, "");
  EXPECT_EQ(other.FileVersion, "");

  // A table without some keys: those stay empty, the others are read.
  const std::string partial = (dir / "partial").string();
  std::ofstream(blockFile, std::ios::binary | std::ios::trunc)
      << MakeVersionBlock({{"StringFileInfo\\041D04E4\\FileVersion", "9.9"}});
  RunCommand(std::string(KOLVARD_OBJCOPY) + " --remove-section=.kolvard.version --add-section .kolvard.version='" +
             blockFile + "' '" + self + "' '" + partial + "'");
  const TAppInfo some = ReadSwedish(partial);
  EXPECT_EQ(some.FileVersion, "9.9");
  EXPECT_EQ(some.FileDescription, "");
}

TEST(VersionInfo, ANonExecutableOrMissingFileHasNoBlock) {
  test::TempDir dir;
  std::ofstream(dir / "text") << "not an executable";
  EXPECT_EQ(GetFileVersionInfoSize((dir / "text").string()), 0u);
  EXPECT_EQ(GetFileVersionInfoSize((dir / "missing").string()), 0u);
}

TEST(VerQueryValue, LooksUpWholePathsIgnoringCaseAndSurvivesBadBlocks) {
  const std::string text = MakeVersionBlock(
      {{"StringFileInfo\\041D04E4\\LegalTrademarks", "TM"}, {"StringFileInfo\\041D04E4\\FileVersion", "1.0"}});
  const std::vector<char> block(text.begin(), text.end());
  EXPECT_EQ(VerQueryValue(block, "StringFileInfo\\041D04E4\\LegalTradeMarks"), "TM");
  EXPECT_EQ(VerQueryValue(block, "StringFileInfo\\041d04e4\\fileversion"), "1.0");
  // "File" is only the beginning of the FileVersion key, and a partial match counts as not found.
  EXPECT_EQ(VerQueryValue(block, "StringFileInfo\\041D04E4\\File"), std::nullopt);
  const std::vector<char> zero(64, '\0');
  EXPECT_EQ(VerQueryValue(zero, "StringFileInfo\\041D04E4\\FileVersion"), std::nullopt);
  std::vector<char> cut(block.begin(), block.begin() + 20);  // ends inside a path
  EXPECT_EQ(VerQueryValue(cut, "StringFileInfo\\041D04E4\\FileVersion"), std::nullopt);
}

}  // namespace
}  // namespace kolvard
