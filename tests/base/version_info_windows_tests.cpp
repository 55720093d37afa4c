// The executable's VERSIONINFO resource, read back through the system's version functions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/ulib.h"
#include "base/version.h"
#include "base/version_info.h"
#include "base/windows/file_api.h"
#include "tests/support/xlsx_builder.h"
// The system's names of the same spelling as base/version_info.h's are macros.
#undef GetFileVersionInfoSize
#undef GetFileVersionInfo
#undef VerQueryValue

namespace kolvard {
namespace {

// The path must be taken before ULibShutdown, which empties AppExeName.
std::string SelfPath() {
  ULibStartup();
  std::string path = AppExeName;
  ULibShutdown();
  return path;
}

// Language and file name are inputs to ReadVersionInfo and so are set first. The default, 041D, is
// the language the resource is written in.
TAppInfo Read(const std::string& file, const std::string& language = "041D") {
  TAppInfo info;
  info.Language = language;
  info.FileName = file;
  info.ReadVersionInfo();
  return info;
}

// What the window's caption is made of.
std::string Caption(const TAppInfo& info) { return info.FileDescription + " v" + info.FileVersion; }

TEST(VersionInfo, TheBuiltExecutableCarriesItsVersionResource) {
  const TAppInfo info = Read(SelfPath());
  EXPECT_EQ(info.CompanyName, "Tavrenik");
  EXPECT_EQ(info.FileDescription, "Hyperlink excel columns");
  EXPECT_EQ(info.FileVersion, KOLVARD_VERSION);
  EXPECT_EQ(info.FileVersion, "1.0.1.1");
  EXPECT_EQ(info.ProductVersion, KOLVARD_PRODUCT_VERSION);
  EXPECT_EQ(info.InternalName, "");
  EXPECT_EQ(info.LegalCopyright, "");
  EXPECT_EQ(info.LegalTradeMarks, "");
  EXPECT_EQ(info.OriginalFilename, "");
  EXPECT_EQ(info.ProductName, "");
  EXPECT_FALSE(info.Comments.empty());
  EXPECT_EQ(Caption(info), "Hyperlink excel columns v1.0.1.1");
}

// Calls the system's wide functions directly, so the resource is checked without the wrappers of
// base/version_info.h. The pointers VerQueryValueW hands back point into block, which therefore
// has to outlive them.
TEST(VersionInfo, TheResourceHasTheFixedVersionsAndTheSwedishTranslation) {
  const std::wstring self = win::Wide(SelfPath());
  DWORD handle = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(self.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(self.c_str(), 0, size, block.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, (1u << 16) | 1u);
  EXPECT_EQ(fixed->dwProductVersionMS, (1u << 16) | 0u);
  EXPECT_EQ(fixed->dwProductVersionLS, (1u << 16) | 1u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // Four bytes are one pair of WORDs, language and code page, so the resource names exactly one
  // translation.
  ASSERT_EQ(length, 4u);
  const auto* translation = static_cast<const WORD*>(value);
  // The pair spells the folder name used in the lookups: 0x041D, then 1252, which is 04E4 in hex,
  // give 041D04E4.
  EXPECT_EQ(translation[0], 0x041D);
  EXPECT_EQ(translation[1], 1252);
}

TEST(VersionInfo, KeysIgnoreLetterCaseAndAnotherLanguageFindsNothing) {
  const std::string self = SelfPath();
  const std::uint32_t size = GetFileVersionInfoSize(self);
  ASSERT_GT(size, 0u);
  // The caller provides the room: the block has to have the size just asked for before
  // GetFileVersionInfo fills it.
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfo(self, block));
  EXPECT_EQ(VerQueryValue(block, "StringFileInfo\\041d04e4\\fileversion"), "1.0.1.1");
  // An empty text means that the key is there without a value; a key that is not there gives
  // nullopt, as on the next line.
  EXPECT_EQ(VerQueryValue(block, "StringFileInfo\\041D04E4\\LegalTradeMarks"), "");
  EXPECT_EQ(VerQueryValue(block, "StringFileInfo\\041D04E4\\File"), std::nullopt);
  // A block that was never filled, as when GetFileVersionInfo fails.
  const std::vector<char> zero(size, '\0');
  EXPECT_EQ(VerQueryValue(zero, "StringFileInfo\\041D04E4\\FileVersion"), std::nullopt);

  // The same file read as 0409 finds no strings, because they are stored under 041D only.
  const TAppInfo english = Read(self, "0409");
  EXPECT_EQ(english.FileDescription, "");
  EXPECT_EQ(english.FileVersion, "");
  EXPECT_EQ(english.CompanyName, "");
}

TEST(VersionInfo, AFileWithoutVersionInformationLeavesTheFieldsEmpty) {
  test::TempDir dir;
  std::ofstream(dir / "text") << "not an executable";
  const std::string text = (dir / "text").string();
  // A size of 0 is the answer both for a file without a resource and for one that does not exist.
  EXPECT_EQ(GetFileVersionInfoSize(text), 0u);
  EXPECT_EQ(GetFileVersionInfoSize((dir / "missing").string()), 0u);
  const TAppInfo none = Read(text);
  // With both fields empty only the caption's fixed part is left.
  EXPECT_EQ(Caption(none), " v");
  EXPECT_EQ(none.CompanyName, "");
}

TEST(VersionInfo, ACopyUnderANonAsciiNameReadsTheSame) {
  test::TempDir dir;
  const std::filesystem::path copy = dir.path() / L"sj\u00E4lv.exe";
  // The path is built from wide text because std::filesystem would read a narrow string in the
  // system's code page, not as UTF-8.
  std::filesystem::copy_file(std::filesystem::path(win::Wide(SelfPath())), copy);
  // TAppInfo takes its file name as UTF-8, so this covers the way back to the system's wide name
  // as well.
  const TAppInfo info = Read(win::Utf8(copy.wstring()));
  EXPECT_EQ(Caption(info), "Hyperlink excel columns v1.0.1.1");
  EXPECT_EQ(info.CompanyName, "Tavrenik");
}

// The checks stand between start-up and shutdown because ULibShutdown resets AppInfo and both
// names. AppBaseName is the file name without its .exe.
TEST(ULib, TheModulePathIsTheRunningExecutable) {
  ULibStartup();
  EXPECT_TRUE(std::filesystem::exists(win::Wide(AppExeName)));
  EXPECT_EQ(std::filesystem::path(win::Wide(AppExeName)).filename(), L"base_tests.exe");
  EXPECT_EQ(AppBaseName, "base_tests");
  ASSERT_NE(AppInfo, nullptr);
  EXPECT_EQ(Caption(*AppInfo), "Hyperlink excel columns v1.0.1.1");
  ULibShutdown();
}

}  // namespace
}  // namespace kolvard
