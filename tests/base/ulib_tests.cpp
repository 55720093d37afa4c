#include <gtest/gtest.h>

#include "base/ulib.h"

namespace kolvard {
namespace {

TEST(BaseNameOf, CutsTwelveCharactersFromTheFirstDot) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {
      {"program.exe", "program"},
      {"report.old.exe", "report"},
      {"a.bcdefghijklmno", "amno"},
      {"tool", "tool"},
      {"tool.exe", "tool"},
      {"tool.old.exe", "tool"},
      {"/usr/local/bin/kolvard", "kolvard"},
      {"/opt/my.dir/kolvard", "kolvard"},  // a dot in a folder name does not count
      {"C:\\Tools\\program.exe", "program"},
      {"D:program.exe", "program"},
      {".hidden", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BaseNameOf(c.path), c.expected) << c.path;
}

TEST(ReplaceAll, ReplacesEveryOccurrenceOrLeavesTheOutputAlone) {
  const struct {
    const char* find;
    const char* replacement;
    const char* source;
    const char* expected;  // the output starts as "<old>"
  } cases[] = {
      {"\n", "\\n", "Order\ndate", "Order\\ndate"},
      {"\n", "\\n", "a\nb\nc\n", "a\\nb\\nc\\n"},
      {"\n", "\\n", "no line feed\r", "no line feed\r"},
      {"x", "y", "", ""},
      {"a", "a", "banana", "<old>"},   // find equals the replacement
      {"a", "ab", "banana", "<old>"},  // find occurs inside the replacement
      {"", "", "text", "<old>"},       // both empty: the guard fails
      {"", "z", "text", "text"},       // empty find is found nowhere
      {"aa", "b", "aaaa", "bb"},
      {"ab", "a", "aabb", "aa"},  // a replacement forms a new occurrence, replaced in turn
  };
  for (const auto& c : cases) {
    std::string output = "<old>";
    ReplaceAll(c.find, c.replacement, c.source, output);
    EXPECT_EQ(output, c.expected) << c.find << " -> " << c.replacement << " in " << c.source;
  }
}

TEST(ULib, StartupReadsTheRunningExecutableAndShutdownClearsIt) {
  ULibStartup();
  EXPECT_FALSE(AppExeName.empty());
  EXPECT_EQ(AppBaseName, "base_tests");
  ASSERT_NE(AppInfo, nullptr);
  EXPECT_EQ(AppInfo->Language, "041D");
  EXPECT_EQ(AppInfo->FileName, AppExeName);
  EXPECT_EQ(AppInfo->FileDescription, "Hyperlink excel columns");
  ULibShutdown();
  EXPECT_EQ(AppInfo, nullptr);
  EXPECT_TRUE(AppBaseName.empty());
  EXPECT_TRUE(AppExeName.empty());
}

TEST(TAppInfo, StartsWithTheDefaultLanguageAndEmptyFields) {
  TAppInfo info;
  EXPECT_EQ(info.Language, "0409");
  EXPECT_TRUE(info.FileName.empty());
  EXPECT_TRUE(info.FileDescription.empty());
  info.ReadVersionInfo();  // no file: nothing found, nothing raised
  EXPECT_TRUE(info.FileVersion.empty());
}

}  // namespace
}  // namespace kolvard
