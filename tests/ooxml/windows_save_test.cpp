// The Windows save's promises on the Windows file system: the workbook held while it is
// edited (the owner file beside it, no other writer), the holders of others refused with
// their names, and a file with the read-only attribute left as it is.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "automation/errors.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string ThisUser() {
  wchar_t name[257];
  DWORD size = 257;
  if (!::GetUserNameW(name, &size)) return {};
  return fs::path(std::wstring(name, size - 1)).string();
}

class WindowsSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "book.xlsx";
    WritePackage(path_, MinimalParts(Worksheet(
                            "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>H</t></is></c></row>"
                            "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>")));
  }

  // Links A2 and saves; the message of what refused it, or "(saved)".
  std::string LinkAndSave() {
    try {
      auto wb = OpenFresh(path_);
      auto sheet = FirstSheet(wb);
      sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/");
      wb->Save(0);
    } catch (const automation::EOleException& e) {
      return e.what();
    }
    return "(saved)";
  }

  kolvard::test::TempDir dir_;
  fs::path path_;
};

TEST_F(WindowsSaveTest, TheOwnerFileNamesTheUserWhileTheWorkbookIsEditedAndGoesWithTheSave) {
  const fs::path owner = dir_ / "~$book.xlsx";
  auto wb = OpenFresh(path_);
  auto sheet = FirstSheet(wb);
  sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/");
  ASSERT_TRUE(fs::exists(owner));
  EXPECT_TRUE(::GetFileAttributesW(owner.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  const std::string bytes = kolvard::test::ReadFileBytes(owner);
  ASSERT_EQ(bytes.size(), 162u);
  const std::string user = ThisUser();
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), user.size());
  EXPECT_EQ(bytes.substr(1, user.size()), user);
  // Another program may read the workbook meanwhile, but not write it.
  HANDLE writer = ::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  wb->Save(0);
  EXPECT_FALSE(fs::exists(owner));
  EXPECT_EQ(FirstSheet(OpenFresh(path_))->Cells()->Item(2, 1)->GetHyperlinks()->Count(), 1);
}

TEST_F(WindowsSaveTest, AWorkbookSomeoneElseHoldsIsLeftAsItIsWithTheirName) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> hold;
    const char* message;
  };
  HANDLE writer = INVALID_HANDLE_VALUE;
  const Case cases[] = {
      {"owner file of another user",
       [](const fs::path& dir) {
         std::string bytes(1, '\x07');
         bytes += "Ann Lee";
         bytes.resize(162, ' ');
         WriteBytes(dir / "~$book.xlsx", bytes);
       },
       "it is open in the spreadsheet application of Ann Lee"},
      {"office suite's lock file",
       [](const fs::path& dir) {
         WriteBytes(dir / ".~lock.book.xlsx#", "Ann Lee,ann,pc7,15.12.2026 10:00,file:///p;");
       },
       "it is open in the office suite of Ann Lee (ann), since 15.12.2026 10:00 on pc7"},
      {"another program writing it",
       [&writer](const fs::path& dir) {
         writer = ::CreateFileW((dir / "book.xlsx").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
       },
       "another program has it open for writing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path() != path_) fs::remove(entry.path());
    }
    const std::string before = kolvard::test::ReadFileBytes(path_);
    c.hold(dir_.path());
    const std::string message = LinkAndSave();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    writer = INVALID_HANDLE_VALUE;
    EXPECT_EQ(kolvard::test::ReadFileBytes(path_), before);
  }
}

TEST_F(WindowsSaveTest, AFileWithTheReadOnlyAttributeIsRefused) {
  const std::string before = kolvard::test::ReadFileBytes(path_);
  ASSERT_TRUE(::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string message = LinkAndSave();
  ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_NE(message.find("read-only"), std::string::npos) << message;
  EXPECT_EQ(kolvard::test::ReadFileBytes(path_), before);
}

TEST_F(WindowsSaveTest, ANameBeyondTwoHundredAndSixtyCharactersIsSaved) {
  fs::path deep = dir_.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(50, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const fs::path distant = deep / "book.xlsx";
  fs::copy_file(path_, distant);
  ASSERT_GT(distant.native().size(), 260u);
  path_ = distant;
  EXPECT_EQ(LinkAndSave(), "(saved)");
  EXPECT_EQ(FirstSheet(OpenFresh(distant))->Cells()->Item(2, 1)->GetHyperlinks()->Count(), 1);
}

}  // namespace
}  // namespace kolvard::ooxml::test
