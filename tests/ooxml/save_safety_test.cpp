// What keeps other people's work safe while a workbook is open and saved: the lock file,
// other programs that change or replace the file, what the file system says about it,
// packages that mean different things to different readers, and saves cut short.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "automation/errors.h"
#include "automation/lock_file.h"
#include "automation/ooxml/engine.h"
#include "automation/ooxml/save.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

namespace fs = std::filesystem;
namespace xl = automation::xl;
using automation::EOleException;
using kolvard::test::ReadFileBytes;

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EOleException& e) {
    return e.what();
  }
  return "(no error)";
}

std::shared_ptr<xl::Worksheet> Sheet(const std::shared_ptr<xl::Workbook>& wb) { return FirstSheet(wb); }

void Link(const std::shared_ptr<xl::Workbook>& wb, int row, const std::string& address) {
  auto sheet = Sheet(wb);
  sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(row, 1), address);
}

std::int32_t LinkCount(const fs::path& path, int row) {
  return FirstSheet(OpenFresh(path))->Cells()->Item(row, 1)->GetHyperlinks()->Count();
}

// A pid that is certainly not running: a child that has ended and been reaped.
pid_t EndedPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "book.xlsx";
    kolvard::test::WriteXlsx(path_, {{"S", {{"Code"}, {"a"}, {"b"}, {"c"}}}});
    lock_ = (dir_ / ".~lock.book.xlsx#").string();
  }
  void TearDown() override { SetSaveFaultHook(nullptr); }

  static void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Another program's workbook, written beside ours and renamed over it, as editors save.
  void ReplaceByAnotherProgram() {
    kolvard::test::WriteXlsx(dir_ / "other.tmp", {{"Theirs", {{"Code"}, {"x"}}}});
    fs::rename(dir_ / "other.tmp", path_);
  }

  kolvard::test::TempDir dir_;
  fs::path path_;
  std::string lock_;
};

// --- the lock file ---------------------------------------------------------------------------

TEST_F(SafetyTest, TheLockFileNamesUsFromOpeningToTheEndOfTheSave) {
  auto wb = OpenFresh(path_);
  auto lock = automation::ReadOfficeLock(path_.string());
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->host, automation::ThisHost());
  EXPECT_FALSE(lock->account.empty());
  EXPECT_EQ(automation::KolvardLockPid(*lock), ::getpid());
  EXPECT_EQ(lock->since.size(), std::string("16.12.2026 05:30").size());
  Link(wb, 2, "https://x/a");
  wb->Save(0);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"book.xlsx"});
  // The next edit takes the lock again; closing lets go of it.
  Link(wb, 3, "https://x/b");
  EXPECT_TRUE(fs::exists(lock_));
  wb->Close(0);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"book.xlsx"});
}

// A second process that holds the workbook: a child that opens it and waits.
TEST_F(SafetyTest, ALiveHolderIsRefusedByNameAndAStaleOneIsTakenOver) {
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto wb = OpenFresh(path_);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    if (c == 'k') ::raise(SIGKILL);  // dies holding it, as a crash would
    wb->Close(0);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::string before = ReadFileBytes(path_);
  const std::string refusal = ErrorOf([&] { OpenFresh(path_); });
  EXPECT_EQ(refusal.rfind("Cannot open workbook '" + path_.string() + "': it is being edited by kolvard (process " +
                              std::to_string(child) + ") of ",
                          0),
            0u)
      << refusal;
  EXPECT_NE(refusal.find("; try again once that has finished"), std::string::npos) << refusal;
  EXPECT_EQ(ReadFileBytes(path_), before);

  c = 'k';
  ASSERT_EQ(::write(release[1], &c, 1), 1);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(fs::exists(lock_));  // left by the killed holder
  auto wb = OpenFresh(path_);
  EXPECT_EQ(automation::KolvardLockPid(*automation::ReadOfficeLock(path_.string())), ::getpid());
  Link(wb, 2, "https://x/a");
  wb->Save(0);
  EXPECT_EQ(LinkCount(path_, 2), 1);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(SafetyTest, LockAndOwnerFilesOfOthers) {
  struct Case {
    const char* name;
    std::string lockText;   // written as .~lock.book.xlsx#
    std::string ownerFile;  // written as ~$book.xlsx
    std::string refusal;    // empty: opens, taking a stale lock over
  } cases[] = {
      {"kolvard on another machine", "Ann Lee,ann,far.example,15.12.2026 10:00,kolvard:77;", "",
       "it is open in kolvard on far.example by Ann Lee (ann), since 15.12.2026 10:00; close it there first (if "
       "nobody has it open, delete " +
           lock_ + ")"},
      {"office on another machine", ",bob,far.example,15.12.2026 10:00,file:///home/bob/.config/libreoffice/4;", "",
       "it is open in the office suite on far.example by bob, since 15.12.2026 10:00; close it there first (if "
       "nobody has it open, delete " +
           lock_ + ")"},
      {"kolvard here that ended",
       ",ann," + automation::ThisHost() + ",15.12.2026 10:00,kolvard:" + std::to_string(EndedPid()) + ";", "", ""},
      {"office here that ended", ",ann," + automation::ThisHost() + ",15.12.2026 10:00,file:///no/such/profile;", "",
       ""},
      {"owner file", "",
       std::string("\x03"
                   "Ann") +
           std::string(50, ' ') + std::string(110, '\0'),
       "it is open in the spreadsheet application of Ann (its owner file " + (dir_ / "~$book.xlsx").string() +
           " is beside it; if nobody has it open, delete that file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(lock_);
    fs::remove(dir_ / "~$book.xlsx");
    if (!c.lockText.empty()) WriteText(lock_, c.lockText);
    if (!c.ownerFile.empty()) WriteText((dir_ / "~$book.xlsx").string(), c.ownerFile);
    const std::string before = ReadFileBytes(path_);
    if (c.refusal.empty()) {
      auto wb = OpenFresh(path_);
      EXPECT_EQ(automation::KolvardLockPid(*automation::ReadOfficeLock(path_.string())), ::getpid());
      wb->Close(0);
      EXPECT_FALSE(fs::exists(lock_));
    } else {
      EXPECT_EQ(ErrorOf([&] { OpenFresh(path_); }), "Cannot open workbook '" + path_.string() + "': " + c.refusal);
      EXPECT_EQ(ReadFileBytes(path_), before);
      if (!c.lockText.empty()) {
        EXPECT_EQ(ReadFileBytes(lock_), c.lockText);
      }
    }
  }
}

// An office makes its lock file and then writes it: one that holds no lock yet is that office's
// while it is new, and left by a writer that ended once it has had time to be written.
TEST_F(SafetyTest, ALockThatHoldsNoLockYetIsRefusedForAMomentThenTakenOver) {
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""}, {"cut short", "Ann Lee,ann,ho"}, {"not a lock at all", "garbage"}};
  std::vector<fs::path> books;
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const fs::path book = dir_ / name / "book.xlsx";
    fs::create_directories(book.parent_path());
    kolvard::test::WriteXlsx(book, {{"S", {{"Code"}, {"a"}}}});
    const std::string lock = automation::LockFilePath(book.string());
    WriteText(lock, text);
    const std::string before = ReadFileBytes(book);
    EXPECT_EQ(ErrorOf([&] { OpenFresh(book); }),
              "Cannot open workbook '" + book.string() + "': its lock file " + lock +
                  " has only just been made and is still empty or incomplete (its program may still be writing "
                  "it); try again in a moment");
    EXPECT_EQ(ReadFileBytes(lock), text);
    EXPECT_EQ(ReadFileBytes(book), before);
    books.push_back(book);
  }
  std::this_thread::sleep_for(automation::kLockBeingWritten + std::chrono::seconds(1));
  for (const fs::path& book : books) {
    SCOPED_TRACE(book);
    auto wb = OpenFresh(book);
    EXPECT_EQ(automation::KolvardLockPid(*automation::ReadOfficeLock(book.string())), ::getpid());
    wb->Close(0);
    EXPECT_FALSE(fs::exists(automation::LockFilePath(book.string())));
  }
}

// The office offers the user named in kolvard's lock to open the workbook all the same, and
// then writes its own lock over ours, in place: from then on the lock is the office's.
TEST_F(SafetyTest, ALockAnOfficeWroteOverOursIsLeftToTheOffice) {
  const std::string theirs = ",ann," + automation::ThisHost() +
                             ",18.12.2026 00:45,file:///home/ann/.config/libreoffice/4;";
  for (bool save : {true, false}) {
    SCOPED_TRACE(save ? "saved" : "closed unsaved");
    fs::remove(lock_);
    auto wb = OpenFresh(path_);
    Link(wb, 2, "https://x/a");
    ASSERT_TRUE(fs::exists(lock_));
    std::ofstream(lock_, std::ios::binary | std::ios::trunc) << theirs;
    if (save) wb->Save(0);
    wb->Close(0);
    EXPECT_EQ(ReadFileBytes(lock_), theirs);
  }
}

// --- another program changes or replaces the file -----------------------------------------------

TEST_F(SafetyTest, AnotherProgramsChangeAtEachStepOfTheSaveIsKept) {
  for (SaveStep step :
       {SaveStep::kCreate, SaveStep::kWrite, SaveStep::kAttributes, SaveStep::kSync, SaveStep::kReplace}) {
    SCOPED_TRACE(static_cast<int>(step));
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(inPlace ? "rewritten in place" : "replaced");
      kolvard::test::WriteXlsx(path_, {{"S", {{"Code"}, {"a"}, {"b"}}}});
      auto wb = OpenFresh(path_);
      Link(wb, 2, "https://x/a");
      std::string theirs;
      bool done = false;
      SetSaveFaultHook([&](SaveStep at) {
        if (at != step || done) return 0;
        done = true;
        if (inPlace) {
          // Same inode, other bytes: what a program that writes files in place leaves.
          kolvard::test::WriteXlsx(dir_ / "other.tmp", {{"Theirs", {{"Code"}, {"x"}}}});
          std::string bytes = ReadFileBytes(dir_ / "other.tmp");
          fs::remove(dir_ / "other.tmp");
          std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
        } else {
          ReplaceByAnotherProgram();
        }
        theirs = ReadFileBytes(path_);
        return 0;
      });
      EXPECT_EQ(ErrorOf([&] { wb->Save(0); }),
                "Cannot save workbook '" + path_.string() + "': " + std::string(kChangedOnDisk));
      SetSaveFaultHook(nullptr);
      EXPECT_EQ(ReadFileBytes(path_), theirs);
      wb->Close(0);
      EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"book.xlsx"});
      // Opening it again reads their file.
      auto again = OpenFresh(path_);
      EXPECT_EQ(Sheet(again)->Name(), "Theirs");
    }
  }
}

TEST_F(SafetyTest, ACopyIsMadeFromTheFileThatWasOpened) {
  auto wb = OpenFresh(path_);
  const auto opened = kolvard::test::ReadZipEntries(path_);
  Link(wb, 2, "https://x/a");
  ReplaceByAnotherProgram();
  wb->SaveCopyAs((dir_ / "copy.xlsx").string(), 0);
  auto copy = kolvard::test::ReadZipEntries(dir_ / "copy.xlsx");
  EXPECT_EQ(copy["xl/workbook.xml"], opened.at("xl/workbook.xml"));
  EXPECT_EQ(copy["xl/sharedStrings.xml"], opened.at("xl/sharedStrings.xml"));
  EXPECT_EQ(LinkCount(dir_ / "copy.xlsx", 2), 1);
}

TEST_F(SafetyTest, AfterASaveTheWorkbookIsWhatTheFileHolds) {
  auto app = NewApplication();
  auto wb = app->GetWorkbooks()->Open(path_.string(), 0);
  Link(wb, 2, "https://x/a");
  wb->Save(0);
  // Saved, the workbook holds nothing unsaved: another program's later change is read
  // afresh by the next open instead of being shadowed by the copy in memory.
  EXPECT_EQ(app->GetWorkbooks()->Open(path_.string(), 0).get(), wb.get());
  ReplaceByAnotherProgram();
  auto again = app->GetWorkbooks()->Open(path_.string(), 0);
  EXPECT_NE(again.get(), wb.get());
  EXPECT_EQ(Sheet(again)->Name(), "Theirs");
  // A second pass over the saved workbook replaces the link it made, in the new file.
  auto fresh = app->GetWorkbooks()->Open((dir_ / "book.xlsx").string(), 0);
  Link(fresh, 2, "https://x/again");
  fresh->Save(0);
  EXPECT_EQ(FirstSheet(OpenFresh(path_))->Cells()->Item(2, 1)->GetHyperlinks()->Item(1)->Address(), "https://x/again");
}

// --- what the file system says ---------------------------------------------------------------

TEST_F(SafetyTest, ReadOnlyAndHardLinkedFilesAreRefusedUntouched) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"read-only",
       [&] { fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read); },
       "the file is read-only; it was left as it is"},
      {"hard link", [&] { fs::create_hard_link(path_, dir_ / "other-name.xlsx"); },
       "the file has 1 other name(s) (hard links), which a save would part from it; save it under another name "
       "instead"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kolvard::test::WriteXlsx(path_, {{"S", {{"Code"}, {"a"}}}});
    auto wb = OpenFresh(path_);
    Link(wb, 2, "https://x/a");
    c.arrange();
    struct stat before {};
    ::stat(path_.c_str(), &before);
    const std::string bytes = ReadFileBytes(path_);
    EXPECT_EQ(ErrorOf([&] { wb->Save(0); }), "Cannot save workbook '" + path_.string() + "': " + c.message);
    struct stat after {};
    ::stat(path_.c_str(), &after);
    EXPECT_EQ(ReadFileBytes(path_), bytes);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    wb->Close(0);
    fs::remove(dir_ / "other-name.xlsx");
    fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(SafetyTest, ASymbolicLinkStaysALinkAndItsTargetIsSaved) {
  fs::create_directory(dir_ / "real");
  fs::rename(path_, dir_ / "real" / "book.xlsx");
  fs::create_symlink("real/book.xlsx", path_);
  auto wb = OpenFresh(path_);
  EXPECT_TRUE(fs::exists(dir_ / "real" / ".~lock.book.xlsx#"));
  Link(wb, 2, "https://x/a");
  wb->Save(0);
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(fs::read_symlink(path_), "real/book.xlsx");
  EXPECT_EQ(LinkCount(dir_ / "real" / "book.xlsx", 2), 1);
  EXPECT_EQ(Listing(dir_ / "real"), std::vector<std::string>{"book.xlsx"});
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST_F(SafetyTest, OwnerModeAclAndExtendedAttributesAreKept) {
  ASSERT_TRUE(Shell("command -v setfacl >/dev/null && command -v setfattr >/dev/null"))
      << "the acl and attr packages are missing (scripts/install-deps.sh installs them)";
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const std::string file = "'" + path_.string() + "'";
  ASSERT_TRUE(Shell("setfacl -m u:65534:rw " + file + " && setfattr -n user.origin -v 'made by hand' " + file));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  }
  const std::string acl = Output("getfacl -cp " + file);
  struct stat before {};
  ::stat(path_.c_str(), &before);

  auto wb = OpenFresh(path_);
  Link(wb, 2, "https://x/a");
  wb->Save(0);
  struct stat after {};
  ::stat(path_.c_str(), &after);
  EXPECT_EQ(after.st_mode, before.st_mode);  // the group bits hold the ACL's mask, unwidened
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(Output("getfacl -cp " + file), acl);
  EXPECT_EQ(Output("getfattr --only-values -n user.origin " + file), "made by hand");
  EXPECT_EQ(LinkCount(path_, 2), 1);
}

TEST_F(SafetyTest, OnlyARegularFileOrANewNameIsWritten) {
  auto wb = OpenFresh(path_);
  Link(wb, 2, "https://x/a");
  const fs::path fifo = dir_ / "pipe.xlsx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<fs::path> nodes{fifo, dir_.path()};
  if (::geteuid() == 0) {
    // A device of our own, never the system's /dev/null.
    const fs::path device = dir_ / "null.xlsx";
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    nodes.push_back(device);
  }
  for (const fs::path& node : nodes) {
    SCOPED_TRACE(node.string());
    struct stat before {};
    ::stat(node.c_str(), &before);
    EXPECT_NE(ErrorOf([&] { wb->SaveCopyAs(node.string(), 0); }).find("is not a regular file"), std::string::npos);
    struct stat after {};
    ::stat(node.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  // A new name is created.
  wb->SaveCopyAs((dir_ / "new.xlsx").string(), 0);
  EXPECT_EQ(LinkCount(dir_ / "new.xlsx", 2), 1);
}

// --- packages that are not what they seem ---------------------------------------------------

TEST_F(SafetyTest, AmbiguousEntryNamesAndHugeParsedPartsAreRefused) {
  Parts parts = MinimalParts(Worksheet("<sheetData/>"));
  std::vector<std::pair<std::string, std::string>> entries(parts.begin(), parts.end());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string message;
  } cases[] = {
      {"same name twice", entries, "its zip archive is damaged (two entries are named 'xl/worksheets/sheet1.xml')"},
      {"same name in other case", entries,
       "its zip archive is damaged (two entries are named 'XL/worksheets/sheet1.xml')"},
      {"leading slash", entries,
       "its zip archive is damaged (the entry '/xl/worksheets/sheet1.xml' has an absolute name)"},
      {"styles inflating past the cap", entries,
       "xl/styles.xml is too large to be read (65 MiB inflated; no real workbook has one over 64 MiB)"},
  };
  // Written under a name of the same length, then renamed in the archive's bytes: zip
  // writers will not write two entries of one name.
  cases[0].entries.emplace_back("xl/worksheets/sheet9.xml", Worksheet("<sheetData/>"));
  cases[1].entries.emplace_back("XL/worksheets/sheet1.xml", Worksheet("<sheetData/>"));
  for (auto& entry : cases[2].entries) {
    if (entry.first == "xl/worksheets/sheet1.xml") entry.first = "/xl/worksheets/sheet1.xml";
  }
  for (auto& entry : cases[3].entries) {
    if (entry.first == "xl/styles.xml") {
      entry.second.insert(entry.second.find("<fonts"), std::string((65u << 20) - entry.second.size() + 16, ' '));
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir_ / "odd.xlsx";
    kolvard::test::WriteZip(path, c.entries);
    std::string bytes = ReadFileBytes(path);
    for (std::size_t at; (at = bytes.find("xl/worksheets/sheet9.xml")) != std::string::npos;) bytes[at + 19] = '1';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const std::string before = ReadFileBytes(path);
    EXPECT_EQ(ErrorOf([&] { OpenFresh(path); }), "Cannot open workbook '" + path.string() + "': " + c.message);
    EXPECT_EQ(ReadFileBytes(path), before);
  }
}

// --- temporary files and signals ----------------------------------------------------------------

TEST_F(SafetyTest, OneTemporaryFileBesideTheTargetHoldsTheWholeResult) {
  auto wb = OpenFresh(path_);
  Link(wb, 2, "https://x/a");
  std::vector<std::string> atReplace;
  std::uintmax_t tempSize = 0;
  SetSaveFaultHook([&](SaveStep step) {
    if (step == SaveStep::kReplace) {
      atReplace = Listing(dir_.path());
      for (const auto& name : atReplace) {
        if (name.rfind(".book.xlsx.kolvard-" + std::to_string(::getpid()) + "-", 0) == 0)
          tempSize = fs::file_size(dir_ / name);
      }
    }
    return 0;
  });
  wb->Save(0);
  ASSERT_EQ(atReplace.size(), 3u);  // the workbook, its lock and one temporary file
  EXPECT_EQ(tempSize, fs::file_size(path_));
}

TEST_F(SafetyTest, TemporaryFilesOfKilledWritersAreRemovedByTheNextSave) {
  // A writer killed (SIGKILL) in the middle of its save: nothing can clean up after it.
  pid_t child = ::fork();
  if (child == 0) {
    auto wb = OpenFresh(path_);
    Link(wb, 2, "https://x/a");
    SetSaveFaultHook([](SaveStep step) {
      if (step == SaveStep::kSync) ::raise(SIGKILL);
      return 0;
    });
    wb->Save(0);
    ::_exit(3);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string left = ".book.xlsx.kolvard-" + std::to_string(child) + "-";
  auto hasLeft = [&] {
    for (const auto& name : Listing(dir_.path())) {
      if (name.rfind(left, 0) == 0) return true;
    }
    return false;
  };
  ASSERT_TRUE(hasLeft());
  // One whose writer still runs stays, and so do names of another form: the user's own.
  const std::vector<std::string> kept = {
      ".book.xlsx.kolvard-" + std::to_string(::getppid()) + "-abcdef",
      left + "my-notes.txt",
      left + "abcdefg",
      left + "abcde",
      left + "ab.def",
  };
  for (const std::string& name : kept) WriteText((dir_ / name).string(), "theirs");

  auto wb = OpenFresh(path_);
  Link(wb, 2, "https://x/b");
  wb->Save(0);
  auto listing = Listing(dir_.path());
  auto expected = kept;
  expected.push_back("book.xlsx");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listing, expected);
}

std::atomic<int> g_terms{0};
void CountTerm(int) { ++g_terms; }

TEST_F(SafetyTest, ATerminationSignalWaitsUntilTheFileIsInPlace) {
  struct sigaction action {
  }, previous{};
  action.sa_handler = CountTerm;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, &previous);
  g_terms = 0;
  auto wb = OpenFresh(path_);
  Link(wb, 2, "https://x/a");
  int seenInside = -1;
  SetSaveFaultHook([&](SaveStep step) {
    if (step == SaveStep::kReplace) {
      ::raise(SIGTERM);
      seenInside = g_terms;
    }
    return 0;
  });
  wb->Save(0);
  ::sigaction(SIGTERM, &previous, nullptr);
  EXPECT_EQ(seenInside, 0);  // held back while the file was being swapped
  EXPECT_EQ(g_terms, 1);     // and delivered once it was in place
  EXPECT_EQ(LinkCount(path_, 2), 1);
}

// --- what is only read, and what may be anything -------------------------------------------------

std::shared_ptr<xl::Workbook> OpenReadOnly(const fs::path& path) {
  return NewApplication()->GetWorkbooks()->Open(path.string(), 0, true);
}

// Bytes this process has read through read(2) and its kin so far.
std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

TEST_F(SafetyTest, ReadingTakesNoLockAndIsNotRefusedByOne) {
  const std::string theirs = ",bob,far.example,15.12.2026 10:00,file:///home/bob/.config/libreoffice/4;";
  WriteText(lock_, theirs);
  auto wb = OpenReadOnly(path_);
  Link(wb, 2, "https://x/a");  // an edit made in memory only, as a dry run makes them
  EXPECT_EQ(ReadFileBytes(lock_), theirs);
  EXPECT_NE(ErrorOf([&] { wb->Save(0); }).find("it was opened read-only"), std::string::npos);
  fs::remove(lock_);
  EXPECT_NE(ErrorOf([&] { wb->SaveCopyAs((dir_ / "copy.xlsx").string(), 0); }).find("it was opened read-only"),
            std::string::npos);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"book.xlsx"});
  wb->Close(0);
}

// A lock or owner file that is not a regular file: open() of a pipe would wait for a writer
// for good, with every signal to stop restarting it.
TEST_F(SafetyTest, ALockOrOwnerFileThatIsNotARegularFileRefusesTheWorkbook) {
  const std::string owner = (dir_ / "~$book.xlsx").string();
  const struct {
    const char* name;
    std::function<void()> make;
    std::string refused;  // the path named
  } cases[] = {
      {"a pipe as the lock file", [&] { ASSERT_EQ(::mkfifo(lock_.c_str(), 0644), 0); }, lock_},
      {"a folder as the lock file", [&] { fs::create_directory(lock_); }, lock_},
      {"a link as the lock file", [&] { fs::create_symlink("book.xlsx", lock_); }, lock_},
      {"a pipe as the owner file", [&] { ASSERT_EQ(::mkfifo(owner.c_str(), 0644), 0); }, owner},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const auto listed = Listing(dir_.path());
    EXPECT_EQ(ErrorOf([&] { OpenFresh(path_); }),
              "Cannot open workbook '" + path_.string() + "': its " +
                  (c.refused == owner ? "owner file " : "lock file ") + c.refused +
                  " is not a regular file (a folder, a pipe, a device or a link); nothing edits it while that is "
                  "there");
    EXPECT_EQ(Listing(dir_.path()), listed);  // no candidate lock file left behind
    // Reading needs no lock.
    EXPECT_EQ(Sheet(OpenReadOnly(path_))->Name(), "S");
    fs::remove(c.refused);
  }
}

// A lock file is one short line: a huge one is read no further than a lock file can go.
TEST_F(SafetyTest, AHugeLockOrOwnerFileIsReadOnlyAsFarAsSuchAFileGoes) {
  constexpr off_t kHuge = off_t{64} << 20;
  const std::string owner = (dir_ / "~$book.xlsx").string();
  const struct {
    const char* name;
    std::string path;
    std::string head;
    std::string refusal;
  } cases[] = {
      {"lock file", lock_, ",bob,far.example,15.12.2026 10:00,file:///home/bob/.config/libreoffice/4;",
       "it is open in the office suite on far.example by bob"},
      {"owner file", owner,
       "\x03"
       "Ann" +
           std::string(50, ' '),
       "it is open in the spreadsheet application of Ann"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(c.path, c.head);
    fs::resize_file(c.path, static_cast<std::uintmax_t>(kHuge));  // sparse: no disk taken
    const std::uint64_t before = BytesReadSoFar();
    const std::string refusal = ErrorOf([&] { OpenFresh(path_); });
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    EXPECT_LT(BytesReadSoFar() - before, std::uint64_t{4} << 20);
    fs::remove(c.path);
  }
}

TEST_F(SafetyTest, ACopyIsNotWrittenOverAFileSomeoneHolds) {
  const fs::path target = dir_ / "theirs.xlsx";
  const std::string targetLock = (dir_ / ".~lock.theirs.xlsx#").string();
  const std::string targetOwner = (dir_ / "~$theirs.xlsx").string();
  const struct {
    const char* name;
    std::string lockText;
    std::string ownerFile;
    std::string refusal;
  } cases[] = {
      {"open in an office on another machine",
       ",bob,far.example,15.12.2026 10:00,file:///home/bob/.config/libreoffice/4;", "",
       "it is open in the office suite on far.example by bob"},
      {"saved by kolvard on another machine", "Ann Lee,ann,far.example,15.12.2026 10:00,kolvard:77;", "",
       "it is open in kolvard on far.example by Ann Lee (ann)"},
      {"marked by an owner file", "",
       "\x03"
       "Ann" +
           std::string(50, ' '),
       "it is open in the spreadsheet application of Ann"},
  };
  auto wb = OpenFresh(path_);
  Link(wb, 2, "https://x/a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kolvard::test::WriteXlsx(target, {{"Theirs", {{"Code"}, {"x"}}}});
    const std::string bytes = ReadFileBytes(target);
    if (!c.lockText.empty()) WriteText(targetLock, c.lockText);
    if (!c.ownerFile.empty()) WriteText(targetOwner, c.ownerFile);
    const std::string error = ErrorOf([&] { wb->SaveCopyAs(target.string(), 0); });
    EXPECT_EQ(error.rfind("Cannot save a copy of workbook '" + path_.string() + "' as '" + target.string() +
                              "': " + target.string() + " is in use: " + c.refusal,
                          0),
              0u)
        << error;
    EXPECT_EQ(ReadFileBytes(target), bytes);
    fs::remove(targetLock);
    fs::remove(targetOwner);
  }
  // Once nobody holds it, it is written, and its lock goes with the save.
  wb->SaveCopyAs(target.string(), 0);
  EXPECT_EQ(LinkCount(target, 2), 1);
  EXPECT_FALSE(fs::exists(targetLock));
}

// "link/../x.xlsx" where link leads into another folder: the kernel's x.xlsx is the one
// beside that folder, and so is the copy's.
TEST_F(SafetyTest, ANameThroughALinkAndDotDotIsTheFileTheSystemOpens) {
  fs::create_directories(dir_ / "far" / "inner");
  kolvard::test::WriteXlsx(dir_ / "far" / "book.xlsx", {{"Far", {{"Code"}, {"a"}, {"b"}}}});
  fs::create_directory_symlink("far/inner", dir_ / "link");
  const std::string here = ReadFileBytes(path_);
  auto wb = OpenFresh(dir_ / "link" / ".." / "book.xlsx");
  EXPECT_EQ(Sheet(wb)->Name(), "Far");
  Link(wb, 2, "https://x/a");
  wb->SaveCopyAs((dir_ / "link" / ".." / "copy.xlsx").string(), 0);
  wb->Save(0);
  EXPECT_EQ(LinkCount(dir_ / "far" / "book.xlsx", 2), 1);
  EXPECT_EQ(LinkCount(dir_ / "far" / "copy.xlsx", 2), 1);
  EXPECT_EQ(ReadFileBytes(path_), here);
  EXPECT_FALSE(fs::exists(dir_ / "copy.xlsx"));
}

}  // namespace
}  // namespace kolvard::ooxml::test
