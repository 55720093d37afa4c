// kolvard-cli against the conditions of a shared desktop: a second run on the same
// workbook at the same time, and files or folders that the user may not write (run as an
// ordinary user, since the tests themselves may run as root).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "automation/excel_objects.h"
#include "automation/lock_file.h"
#include "automation/ooxml/engine.h"
#include "automation/ooxml/save.h"
#include "automation/server.h"
#include "cli/run.h"
#include "cli/system.h"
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

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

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

// Another member of a shared folder saves a file that is not theirs alone: the copy a save
// makes would be theirs, or of their group, and could shut the others out of it.
TEST(CliSharedWorkbook, AFileWhoseOwnerOrGroupASaveCannotKeepIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of other owners and groups needs root (as in CI)";
  constexpr gid_t kOtherGroup = 4321;  // nobody is no member of it
  struct Case {
    const char* name;
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t folderMode;    // the folder is root's, group 0
    const char* message;  // empty: saved, owner and group kept
  } cases[] = {
      {"another user's file, writable by the group", 0, kNobody, 0777,
       "the workbook belongs to root, and a file saved by anyone else would belong to them instead"},
      {"a group the user is no member of", kNobody, kOtherGroup, 0777, "the workbook belongs to the group "},
      {"a setgid folder of another group", kNobody, kOtherGroup, 02777, "the workbook belongs to the group "},
      {"the user's own file in a setgid folder", kNobody, kNobody, 02777, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "shared";
    fs::create_directory(folder);
    const std::string book = (folder / "book.xlsx").string();
    test::WriteXlsx(book, TwoColumns());
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(::chown(book.c_str(), c.fileOwner, c.fileGroup), 0);
    ASSERT_EQ(::chmod(book.c_str(), 0666), 0);
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
    const std::string bytes = ReadFileBytes(book);
    struct stat before {};
    ::stat(book.c_str(), &before);

    const CliResult run = RunAsOrdinaryUser(dir.path(), {"--column", "Code", "--link", "https://a/%s", book});
    struct stat after {};
    ::stat(book.c_str(), &after);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (*c.message == '\0') {
      EXPECT_EQ(run.exitCode, 0) << run.err;
      EXPECT_EQ(LinkedCells(book, 1), 300);
    } else {
      EXPECT_EQ(run.exitCode, 1) << run.out;
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("it was left as it is"), std::string::npos) << run.err;
      EXPECT_EQ(ReadFileBytes(book), bytes);
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"book.xlsx"});
  }
}

// --list and --dry-run only read: they make no lock file, so neither a lock file they could
// not make (a name too long for one, a pipe in its place) nor anything else about it stops
// them; the real run is refused with a message, and never waits.
TEST(CliReading, ListAndDryRunTakeNoLock) {
  const struct {
    const char* name;
    std::string workbook;
    bool fifoLock;
    const char* refusal;
  } cases[] = {
      {"a pipe in place of the lock file", "book.xlsx", true, "is not a regular file"},
      {"a name with no room for a lock file", std::string(240, 'n') + ".xlsx", false, "cannot create its lock file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string book = (dir / c.workbook).string();
    test::WriteXlsx(book, TwoColumns());
    if (c.fifoLock) {
      ASSERT_EQ(::mkfifo(automation::LockFilePath(book).c_str(), 0644), 0);
    }
    const auto listed = Listing(dir.path());
    const std::string bytes = ReadFileBytes(book);
    for (const std::vector<std::string>& reading :
         {std::vector<std::string>{"--list", book},
          std::vector<std::string>{"--dry-run", "--column", "Code", "--link", "https://a/%s", book}}) {
      const CliResult result = test::RunCli(reading);
      EXPECT_EQ(result.exitCode, 0) << reading.front() << ": " << result.err;
      EXPECT_EQ(Listing(dir.path()), listed);
    }
    const CliResult run = test::RunCli({"--column", "Code", "--link", "https://a/%s", book});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
    EXPECT_EQ(ReadFileBytes(book), bytes);
    EXPECT_EQ(Listing(dir.path()), listed);
  }
}

// "kolvard-cli ... | head -1": once standard output is closed, the run stops as for the
// other stop signals: the workbook in hand is finished or let go of, its lock removed, the
// rest reported on standard error, and the program ends by SIGPIPE.
TEST(CliInterrupt, AClosedStandardOutputStopsTheRunCleanly) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool firstSaved;    // its summary is the first write, after the save
    const char* first;  // what is said of the first workbook on stderr, if anything
  } cases[] = {
      {"linking", {"--column", "Code", "--link", "https://a/%s"}, true, nullptr},
      {"a dry run",
       {"--dry-run", "--column", "Code", "--link", "https://a/%s"},
       false,
       ": stopped by a closed standard output (SIGPIPE); nothing was saved\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string first = (dir / "first.xlsx").string();
    const std::string second = (dir / "second.xlsx").string();
    test::WriteXlsx(first, TwoColumns());
    test::WriteXlsx(second, TwoColumns());
    const std::string firstBytes = ReadFileBytes(first);
    const std::string secondBytes = ReadFileBytes(second);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {first, second});
    const CliResult result = CliProcess(arguments, CliProcess::ClosedStdout{}).Finish();
    EXPECT_EQ(result.signal, SIGPIPE) << result.err;
    EXPECT_EQ(LinkedCells(first, 1), c.firstSaved ? 300 : 0);
    if (!c.firstSaved) {
      EXPECT_EQ(ReadFileBytes(first), firstBytes);
    }
    if (c.first) {
      EXPECT_NE(result.err.find("kolvard-cli: " + first + c.first), std::string::npos) << result.err;
    }
    EXPECT_NE(result.err.find("kolvard-cli: " + second +
                              ": not processed: stopped by a closed standard output "
                              "(SIGPIPE)\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(ReadFileBytes(second), secondBytes);
    EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"first.xlsx", "second.xlsx"}));
  }
}

// File names are bytes. "caf\xE9.xlsx" (Latin-1) is not UTF-8; beside it lies
// "caf\uFFFD.xlsx", the name a decoder's replacement character makes of it, which must
// never be the one edited.
TEST(CliNames, ANameThatIsNotUtf8IsOpenedAsGivenAndShownEscaped) {
  TempDir dir;
  const std::string latin = (dir / "caf\xE9.xlsx").string();
  const std::string replaced = (dir / "caf\xEF\xBF\xBD.xlsx").string();
  const std::string shown = (dir / "caf\\xE9.xlsx").string();
  test::WriteXlsx(latin, TwoColumns());
  test::WriteXlsx(replaced, TwoColumns());
  const std::string replacedBytes = ReadFileBytes(replaced);

  const CliResult run = test::RunCli({"--json", "--column", "Code", "--link", "https://a/%s", latin});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(LinkedCells(latin, 1), 300);
  EXPECT_EQ(ReadFileBytes(replaced), replacedBytes);
  const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(run.out));
  EXPECT_EQ(json.object().value("file").toString().toStdString(), shown) << run.out;

  const std::string copy = (dir / "copie \xE9t\xE9.xlsx").string();
  const CliResult output = test::RunCli({"--column", "Name", "--link", "https://b/%s", "-o", copy, latin});
  EXPECT_EQ(output.exitCode, 0) << output.err;
  EXPECT_EQ(LinkedCells(copy, 2), 300);
  EXPECT_NE(output.out.find("saved to " + (dir / "copie \\xE9t\\xE9.xlsx").string()), std::string::npos) << output.out;

  fs::remove(latin);
  const CliResult missing = test::RunCli({"--list", latin});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("kolvard-cli: " + shown + ": no such file\n"), std::string::npos) << missing.err;
  EXPECT_EQ(ReadFileBytes(replaced), replacedBytes);
}

// A stop signal that comes once the save has begun: the save is not cut short, so the
// workbook is saved whole and reported so, and the run then stops as after any other
// workbook. Played in a child process, which the signal handler and the save's fault hook
// (a SIGTERM at the sync) belong to.
TEST(CliInterrupt, ASignalDuringTheSaveLetsItFinishAndSaysSo) {
  TempDir dir;
  const std::string book = (dir / "book.xlsx").string();
  const std::string next = (dir / "next.xlsx").string();
  test::WriteXlsx(book, TwoColumns());
  test::WriteXlsx(next, TwoColumns());
  const std::string nextBytes = ReadFileBytes(next);
  const fs::path out = dir / "out.txt";
  const fs::path err = dir / "err.txt";
  const pid_t child = ::fork();
  if (child == 0) {
    cli::InstallInterruptHandler();
    automation::AutomationInitialize();
    automation::RegisterServer(ooxml::BuiltinServer());
    ooxml::SetSaveFaultHook([](ooxml::SaveStep step) {
      if (step == ooxml::SaveStep::kSync) ::raise(SIGTERM);
      return 0;
    });
    cli::CliOptions options;
    options.column = "Code";
    options.link = "https://a/%s";
    options.files = {book, next};
    std::ofstream outFile(out), errFile(err);
    const int code = cli::Run(options, outFile, errFile, false);
    outFile.close();
    errFile.close();
    ::_exit(code == cli::kExitFileFailed && cli::StopSignal() == SIGTERM ? 0 : 10 + code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LinkedCells(book, 1), 300);
  const std::string summary = ReadFileBytes(out);
  EXPECT_EQ(summary.rfind(book + ": sheet 'S', column A 'Code': ", 0), 0u) << summary;
  EXPECT_NE(summary.find(", 300 links added, 0 links replaced, saved\n"), std::string::npos) << summary;
  EXPECT_NE(ReadFileBytes(err).find("kolvard-cli: " + next + ": not processed: stopped by SIGTERM\n"),
            std::string::npos)
      << ReadFileBytes(err);
  EXPECT_EQ(ReadFileBytes(next), nextBytes);
  fs::remove(out);
  fs::remove(err);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"book.xlsx", "next.xlsx"}));
}

}  // namespace
}  // namespace kolvard
