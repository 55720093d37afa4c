// kolvard-cli.exe as a Windows program: its arguments taken as UTF-16 from the command line,
// its refusals, its backup copy and a stop by the console's Ctrl+C, each on a real
// workbook through a real process.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/xlsx_builder.h"

namespace kolvard::test {
namespace {

namespace fs = std::filesystem;

struct CliResult {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

// One argument quoted as CommandLineToArgvW reads it back.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring Utf16(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())).wstring(); }

// The two outputs go to files: a pipe's reader would have to run beside the process.
class CliProcess {
 public:
  CliProcess(const fs::path& folder, const std::vector<std::wstring>& arguments)
      : out_(folder / "out.txt"), err_(folder / "err.txt") {
    std::wstring line = Quoted(fs::path(KOLVARD_CLI_BINARY).wstring());
    for (const std::wstring& argument : arguments) line += L" " + Quoted(argument);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    outHandle_ = ::CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    errHandle_ = ::CreateFileW(err_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outHandle_;
    startup.hStdError = errHandle_;
    started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
  }
  ~CliProcess() {
    if (started_) {
      ::TerminateProcess(process_.hProcess, 1);
      ::CloseHandle(process_.hThread);
      ::CloseHandle(process_.hProcess);
    }
    ::CloseHandle(outHandle_);
    ::CloseHandle(errHandle_);
  }
  bool Started() const { return started_; }
  DWORD Id() const { return process_.dwProcessId; }
  std::string ErrorSoFar() const { return ReadFileBytes(err_); }
  CliResult Wait() {
    CliResult result;
    if (!started_ || ::WaitForSingleObject(process_.hProcess, 120000) != WAIT_OBJECT_0) {
      result.exitCode = 0xFFFFFFFF;
      return result;
    }
    ::GetExitCodeProcess(process_.hProcess, &result.exitCode);
    result.out = ReadFileBytes(out_);
    result.err = ReadFileBytes(err_);
    return result;
  }

 private:
  fs::path out_, err_;
  HANDLE outHandle_ = INVALID_HANDLE_VALUE, errHandle_ = INVALID_HANDLE_VALUE;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

CliResult RunCli(const fs::path& folder, const std::vector<std::wstring>& arguments) {
  CliProcess process(folder, arguments);
  EXPECT_TRUE(process.Started()) << ::GetLastError();
  return process.Wait();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Names, headings and templates beyond the console's code page arrive whole: each is
// matched and written as typed.
TEST(CliOnWindows, ArgumentsArriveAsTheUserTypedThem) {
  TempDir dir;
  const std::string name = "Grüße ☃ книга.xlsx";
  const fs::path book = dir.path() / fs::path(Utf16(name));
  WriteXlsx(book, {{"Лист", {{"Straße"}, {"v1"}, {"ü2"}}}});
  const CliResult result = RunCli(dir.path(), {L"-n", L"-s", Utf16("ЛИСТ"), L"-c", Utf16("STRAßE"), L"-l",
                                               Utf16("https://例え.jp/%s"), book.wstring()});
  EXPECT_EQ(result.exitCode, 0u) << result.err;
  EXPECT_TRUE(Contains(result.out, "A2 -> https://例え.jp/v1")) << result.out;
  EXPECT_TRUE(Contains(result.out, "A3 -> https://例え.jp/ü2")) << result.out;
  EXPECT_TRUE(Contains(result.out, name + ": sheet 'Лист', column A 'Straße'")) << result.out;
}

TEST(CliOnWindows, WhatCannotBeLinkedIsRefusedSayingWhy) {
  TempDir dir;
  const fs::path book = dir / "book.xlsx";
  WriteXlsx(book, {{"S", {{"H"}, {"x"}}}});
  // An Excel 97-2003 file starts with the compound file signature.
  const fs::path xls = dir / "old.xls";
  std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  compound.resize(4096, '\0');
  {
    HANDLE h = ::CreateFileW(xls.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(h, compound.data(), static_cast<DWORD>(compound.size()), &written, nullptr);
    ::CloseHandle(h);
  }
  fs::create_directory(dir / "folder.xlsx");
  const std::string original = ReadFileBytes(book);
  struct Case {
    std::vector<std::wstring> arguments;
    DWORD exitCode;
    std::string message;
  } cases[] = {
      {{L"-c", L"H", L"-l", L"x%s", (dir / "missing.xlsx").wstring()}, 1, "no such file"},
      {{L"-c", L"H", L"-l", L"x%s", (dir / "folder.xlsx").wstring()}, 1, "is a folder, not a workbook"},
      {{L"-c", L"H", L"-l", L"x%s", xls.wstring()},
       1,
       "it is an Excel 97-2003 workbook (.xls); kolvard on Windows opens .xlsx, .xlsm, .xltx and .xltm workbooks"},
      {{L"--server", L"office", L"-c", L"H", L"-l", L"x%s", book.wstring()},
       1,
       "kolvard on Windows cannot drive an office suite yet"},
      {{L"-c", L"H", L"-l", L"x%d", book.wstring()}, 2, "kolvard-cli: "},
  };
  for (const Case& c : cases) {
    const CliResult result = RunCli(dir.path(), c.arguments);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.message << "\n" << result.err;
    EXPECT_TRUE(Contains(result.err, c.message)) << result.err;
  }
  EXPECT_EQ(ReadFileBytes(book), original);
}

// Another program writing the workbook: kolvard-cli.exe, a process of its own, leaves it
// alone and says why, by the holder's name where the system can tell it.
TEST(CliOnWindows, AWorkbookAnotherProgramWritesIsLeftAlone) {
  TempDir dir;
  const fs::path book = dir / "book.xlsx";
  WriteXlsx(book, {{"S", {{"H"}, {"x"}}}});
  const std::string original = ReadFileBytes(book);
  HANDLE writer = ::CreateFileW(book.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  const CliResult result = RunCli(dir.path(), {L"-c", L"H", L"-l", L"https://x/%s", book.wstring()});
  ::CloseHandle(writer);
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_TRUE(Contains(result.err, "open for writing")) << result.err;
  EXPECT_EQ(ReadFileBytes(book), original);
  EXPECT_FALSE(fs::exists(dir / "~$book.xlsx"));
}

TEST(CliOnWindows, TheBackupHoldsTheWorkbookAsItWasAndIsNeverReplaced) {
  TempDir dir;
  const fs::path book = dir / "book.xlsx";
  WriteXlsx(book, {{"S", {{"H"}, {"x"}}}});
  const std::string original = ReadFileBytes(book);
  const std::vector<std::wstring> link = {L"--backup", L"-c", L"H", L"-l", L"https://x/%s", book.wstring()};

  CliResult result = RunCli(dir.path(), link);
  ASSERT_EQ(result.exitCode, 0u) << result.err;
  EXPECT_EQ(ReadFileBytes(dir / "book.xlsx.bak"), original);
  EXPECT_NE(ReadFileBytes(book), original);
  EXPECT_FALSE(fs::exists(dir / "~$book.xlsx"));

  const std::string linked = ReadFileBytes(book);
  result = RunCli(dir.path(), link);
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_TRUE(Contains(result.err, "backup '" + (dir / "book.xlsx.bak").string() + "' already exists")) << result.err;
  EXPECT_EQ(ReadFileBytes(book), linked);
  EXPECT_EQ(ReadFileBytes(dir / "book.xlsx.bak"), original);
}

BOOL WINAPI IgnoreControlEvent(DWORD) { return TRUE; }

// Ctrl+C in the console: the pass stops at its next row, the workbook stays as it was, and
// the program ends as a program stopped that way ends.
TEST(CliOnWindows, CtrlCStopsThePassUnsaved) {
  TempDir dir;
  const fs::path book = dir / "big.xlsx";
  std::vector<std::vector<std::string>> rows = {{"H"}};
  for (int i = 0; i < 300000; ++i) rows.push_back({"v" + std::to_string(i)});
  WriteXlsx(book, {{"S", rows}});
  const std::string original = ReadFileBytes(book);

  // Control events reach the processes of one console: the test gets a console of its own,
  // shared with kolvard-cli, and lets the event pass by itself.
  ::SetConsoleCtrlHandler(IgnoreControlEvent, TRUE);
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
  CliProcess process(dir.path(), {L"-c", L"H", L"-l", L"https://x/%s", book.wstring()});
  ASSERT_TRUE(process.Started());
  // Sent once the pass has begun (its first line is on standard error).
  for (int i = 0; i < 600 && !Contains(process.ErrorSoFar(), "linking column"); ++i) ::Sleep(50);
  ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << ::GetLastError();
  const CliResult result = process.Wait();
  ::SetConsoleCtrlHandler(IgnoreControlEvent, FALSE);
  EXPECT_EQ(result.exitCode, static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) << result.err;
  EXPECT_TRUE(Contains(result.err, "stopped by Ctrl+C; nothing was saved")) << result.err;
  EXPECT_EQ(ReadFileBytes(book), original);
  EXPECT_FALSE(fs::exists(dir / "~$big.xlsx"));
}

}  // namespace
}  // namespace kolvard::test
