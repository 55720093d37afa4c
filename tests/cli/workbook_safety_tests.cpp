// kolvard-cli against the conditions of a shared desktop: a second run on the same
// workbook at the same time, and files or folders that the user may not write (run as an
// ordinary user, since the tests themselves may run as root).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "automation/excel_objects.h"
#include "automation/lock_file.h"
#include "automation/ooxml/engine.h"
#include "tests/cli/cli_process.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard {
namespace {

namespace fs = std::filesystem;
using test::CliProcess;
using test::CliResult;
using test::ReadFileBytes;
using test::TempDir;

constexpr uid_t kNobody = 65534;

// Runs kolvard-cli as the ordinary user `nobody` through setpriv (the tests may run as
// root, who may write anything); as ourselves when we are not root anyway.
CliResult RunAsOrdinaryUser(const fs::path& dir, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv;
  if (::geteuid() == 0) {
    argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  argv.push_back(KOLVARD_CLI_BINARY);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    ::setenv("HOME", dir.c_str(), 1);
    ::execvp(pointers[0], pointers.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  CliResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFileBytes(out);
  result.err = ReadFileBytes(err);
  fs::remove(out);
  fs::remove(err);
  return result;
}

std::vector<test::SheetSpec> TwoColumns() {
  test::SheetSpec sheet;
  sheet.name = "S";
  sheet.rows = {{"Code", "Name"}};
  for (int i = 1; i <= 300; ++i) sheet.rows.push_back({"C-" + std::to_string(i), "N-" + std::to_string(i)});
  return {sheet};
}

int LinkedCells(const std::string& path, int column) {
  auto wb = ooxml::NewApplication()->GetWorkbooks()->Open(path, 0);
  auto sheet = automation::AsWorksheet(wb->Worksheets()->Item(1));
  int linked = 0;
  for (int row = 2; row <= 301; ++row) linked += sheet->Cells()->Item(row, column)->GetHyperlinks()->Count() > 0;
  wb->Close(0);
  return linked;
}

// Two runs on one workbook, each linking its own column: each run either saves with every
// link of the other run kept, or is refused with the workbook named as held; never are
// both told "saved" while one's links are gone.
TEST(CliSharedWorkbook, TwoRunsAtOnceNeverLoseEachOthersLinks) {
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    TempDir dir;
    const std::string book = (dir / "book.xlsx").string();
    test::WriteXlsx(book, TwoColumns());
    CliProcess first({"--column", "Code", "--link", "https://a/%s", book});
    CliProcess second({"--column", "Name", "--link", "https://b/%s", book});
    const CliResult a = first.Finish();
    const CliResult b = second.Finish();
    ASSERT_TRUE(a.exitCode == 0 || b.exitCode == 0) << a.err << b.err;
    for (const CliResult* r : {&a, &b}) {
      if (r->exitCode != 0) {
        EXPECT_NE(r->err.find("is being edited by kolvard (process "), std::string::npos) << r->err;
      }
    }
    EXPECT_EQ(LinkedCells(book, 1), a.exitCode == 0 ? 300 : 0);
    EXPECT_EQ(LinkedCells(book, 2), b.exitCode == 0 ? 300 : 0);
    EXPECT_FALSE(fs::exists(automation::LockFilePath(book)));
  }
}

TEST(CliSharedWorkbook, WhatAnOrdinaryUserMayNotWriteIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    mode_t fileMode;
    uid_t fileOwner;  // as root: whose file it is
    mode_t folderMode;
    const char* message;
  } cases[] = {
      {"a file without write permission", 0444, kNobody, 0777, "the file is read-only; it was left as it is"},
      {"another user's file", 0644, 0, 0777, "the file is read-only; it was left as it is"},
      {"a folder that takes no new file", 0666, 0, 0555, "cannot create a temporary file in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root, every file made here is our own.
    if (::geteuid() != 0 && c.fileOwner != kNobody && c.fileMode == 0644) continue;
    TempDir dir;
    const fs::path folder = dir / "shared";
    fs::create_directory(folder);
    const std::string book = (folder / "book.xlsx").string();
    test::WriteXlsx(book, TwoColumns());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(book.c_str(), c.fileMode), 0);
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(book.c_str(), c.fileOwner, c.fileOwner), 0);
      ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    struct stat before {};
    ::stat(book.c_str(), &before);
    const std::string bytes = ReadFileBytes(book);

    // Reading works wherever the file can be read, lock file or not.
    const CliResult dry = RunAsOrdinaryUser(dir.path(),
                                            {"--dry-run", "--column", "Code", "--link", "https://a/%s", book});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    const CliResult run = RunAsOrdinaryUser(dir.path(), {"--column", "Code", "--link", "https://a/%s", book});
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    struct stat after {};
    ::stat(book.c_str(), &after);
    EXPECT_EQ(ReadFileBytes(book), bytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"book.xlsx"});
    ::chmod(folder.c_str(), 0777);
  }
}

}  // namespace
}  // namespace kolvard
