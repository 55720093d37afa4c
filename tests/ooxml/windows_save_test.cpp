// The Windows save's promises on the Windows file system: the workbook held while it is
// edited (the owner file beside it, no other writer), the holders of others refused with
// their names, a file with the read-only attribute or other names left as it is, and a
// workbook reached through a link saved where the link leads.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Wine names itself through ntdll; Windows does not.
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// The volume and index of the file a path leads to: one file, one pair, through any link.
std::pair<DWORD, ULONGLONG> FileIndex(const fs::path& path) {
  HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &info);
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  if (!known) return {0, 0};
  return {info.dwVolumeSerialNumber, (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

bool IsReparsePoint(const fs::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Makes `junction` (an empty folder) lead to the folder `target`, as "mklink /J" does: a
// mount point's reparse data, set on the folder. The system's error when it cannot.
DWORD MakeJunction(const fs::path& junction, const fs::path& target) {
  fs::create_directory(junction);
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).native();
  const std::wstring print = fs::absolute(target).native();
  // REPARSE_DATA_BUFFER's mount point form: tag, data length, reserved, then the offsets and
  // lengths of the two names in bytes, then both names, each ended by a null.
  const std::size_t names = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  std::vector<char> buffer(8 + 8 + names);
  auto put16 = [&buffer](std::size_t at, std::size_t value) {
    const WORD word = static_cast<WORD>(value);
    std::memcpy(buffer.data() + at, &word, sizeof word);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buffer.data(), &tag, sizeof tag);
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  HANDLE folder = ::CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return ::GetLastError();
  DWORD returned = 0;
  const bool made = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      nullptr, 0, &returned, nullptr);
  const DWORD error = made ? ERROR_SUCCESS : ::GetLastError();
  ::CloseHandle(folder);
  return error;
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

  // Moves the workbook to real/book.xlsx, for a link in its place to lead to.
  fs::path MoveToRealFolder() {
    fs::create_directory(dir_ / "real");
    const fs::path real = dir_ / "real" / "book.xlsx";
    fs::rename(path_, real);
    return real;
  }

  // Links and saves the workbook through `path_` (a link, or a path through one), and checks
  // that the file at `real` was saved, held while edited by the owner file beside it, and
  // is still the file `path_` leads to.
  void ExpectSavedWhereTheLinkLeads(const fs::path& real) {
    {
      auto wb = OpenFresh(path_);
      EXPECT_TRUE(fs::exists(real.parent_path() / "~$book.xlsx"));
      auto sheet = FirstSheet(wb);
      sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/");
      wb->Save(0);
    }
    EXPECT_EQ(FirstSheet(OpenFresh(real))->Cells()->Item(2, 1)->GetHyperlinks()->Count(), 1);
    EXPECT_EQ(FileIndex(path_), FileIndex(real));
    EXPECT_NE(FileIndex(real).second, 0u);
    EXPECT_EQ(Listing(real.parent_path()), std::vector<std::string>{"book.xlsx"});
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
    std::string message;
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
      {"another program writing it (this one, through a handle of its own)",
       [&writer](const fs::path& dir) {
         writer = ::CreateFileW((dir / "book.xlsx").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
       },
       // Wine 8's Restart Manager is a stub that lists no program: the refusal then names none.
       UnderWine() ? std::string("another program has it open for writing; close it there first")
                   : " (process " + std::to_string(::GetCurrentProcessId()) + "); close it there first"},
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

TEST_F(WindowsSaveTest, AFileWithTheReadOnlyAttributeOrOtherNamesIsRefusedUntouched) {
  const fs::path other = dir_ / "other-name.xlsx";
  const struct {
    const char* what;
    std::function<void()> arrange;
    const char* message;
  } cases[] = {
      {"read-only attribute", [&] { ASSERT_TRUE(::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY)); },
       "the file is read-only; it was left as it is"},
      // As on Linux: a new file under this name would part it from its other names.
      {"hard link", [&] { ASSERT_TRUE(::CreateHardLinkW(other.c_str(), path_.c_str(), nullptr)); },
       "the file has 1 other name(s) (hard links), which a save would part from it; save it under another name "
       "instead"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = kolvard::test::ReadFileBytes(path_);
    const auto index = FileIndex(path_);
    c.arrange();
    const std::string message = LinkAndSave();
    ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(kolvard::test::ReadFileBytes(path_), before);
    EXPECT_EQ(FileIndex(path_), index);
    if (fs::exists(other)) {
      EXPECT_EQ(FileIndex(other), index);
      fs::remove(other);
    }
    EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"book.xlsx"});
  }
}

TEST_F(WindowsSaveTest, ASymbolicLinkStaysALinkAndItsTargetIsSaved) {
  const fs::path real = MoveToRealFolder();
  const bool made = ::CreateSymbolicLinkW(path_.c_str(), L"real\\book.xlsx",
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // Windows refuses without developer mode or the privilege; Wine 8 says it made the link
  // and makes nothing.
  if (!made || !IsReparsePoint(path_)) {
    GTEST_SKIP() << "the system made no symbolic link (CreateSymbolicLinkW: "
                 << (made ? std::string("reported success, nothing there") : std::to_string(::GetLastError())) << ")";
  }
  ExpectSavedWhereTheLinkLeads(real);
  EXPECT_TRUE(IsReparsePoint(path_));
}

TEST_F(WindowsSaveTest, AJunctionOnTheWayStaysAndTheWorkbookInItsFolderIsSaved) {
  const fs::path real = MoveToRealFolder();
  const DWORD error = MakeJunction(dir_ / "junction", dir_ / "real");
  // Wine 8 has no reparse points of its own: FSCTL_SET_REPARSE_POINT is not supported.
  if (error != ERROR_SUCCESS) {
    GTEST_SKIP() << "the system made no junction (FSCTL_SET_REPARSE_POINT: " << error << ")";
  }
  path_ = dir_ / "junction" / "book.xlsx";
  ExpectSavedWhereTheLinkLeads(real);
  EXPECT_TRUE(IsReparsePoint(dir_ / "junction"));
}

// Under Wine the file system's own symbolic links are followed by every call, and shown as
// no link at all: a save that went by the name alone would put a file in the link's place.
TEST_F(WindowsSaveTest, AHostSymbolicLinkUnderWineStaysALinkAndItsTargetIsSaved) {
  if (!UnderWine()) GTEST_SKIP() << "a symbolic link of the file system beneath Wine; Windows has none";
  const fs::path real = MoveToRealFolder();
  // The link's name as the host knows it, and the host's own ln, which Wine starts.
  using UnixName = char*(__cdecl*)(const wchar_t*);
  // Through void (*)(), the type that stands for any function.
  const auto unixName = reinterpret_cast<UnixName>(
      reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  ASSERT_NE(unixName, nullptr);
  char* linkName = unixName(path_.c_str());
  ASSERT_NE(linkName, nullptr);
  std::wstring command = L"/bin/ln -s real/book.xlsx \"" + fs::path(linkName).native() + L"\"";
  ::HeapFree(::GetProcessHeap(), 0, linkName);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  // A host program's handle tells Wine nothing of its end: the link is waited for instead.
  for (int i = 0; i < 3000 && !fs::exists(path_); ++i) ::Sleep(10);
  ASSERT_TRUE(fs::exists(path_));
  const std::string before = kolvard::test::ReadFileBytes(real);
  ExpectSavedWhereTheLinkLeads(real);
  EXPECT_NE(kolvard::test::ReadFileBytes(real), before);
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
