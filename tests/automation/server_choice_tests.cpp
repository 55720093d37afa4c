// Which server edits a workbook: the rule over lock files and formats, without an office.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "automation/errors.h"
#include "automation/lock_file.h"
#include "automation/office/office_process.h"
#include "automation/office_profiles.h"
#include "automation/servers/choose_server.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::automation {
namespace {

using Kind = ServerChoice::Kind;

std::string ThisHost() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

class ServerChoiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xlsx = (dir / "book.xlsx").string();
    test::WriteXlsx(xlsx, {{"S", {{"a"}}}});
    xls = (dir / "old.xls").string();
    // The start of a compound file is all the rule looks at.
    Write(xls, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'));
  }
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void Lock(const std::string& document, const std::string& host, const std::string& profile) {
    Write(office::LockFilePath(document), "Ann\\, Lee,ann," + host + ",15.12.2026 10:00," + profile + ";");
  }
  std::string Refusal(const std::string& path, ServerMode mode, OfficeAvailability available = {true, true}) {
    try {
      ChooseServer(path, mode, target, available);
    } catch (const EOleException& e) {
      return e.what();
    }
    return "";
  }

  test::TempDir dir;
  std::string xlsx, xls;
  office::OfficeTarget target{"file:///nowhere/profile"};
};

TEST_F(ServerChoiceTest, FormatsGoWhereTheyCanBeEdited) {
  const std::string ods = (dir / "sheet.ods").string();
  test::WriteZip(ods, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", "<x/>"}});
  const std::string xlsb = (dir / "binary.xlsb").string();
  test::WriteZip(xlsb, {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.bin", "\x83\x01"}});
  struct Case {
    std::string path;
    ServerMode mode;
    Kind expected;
  } cases[] = {
      {xlsx, ServerMode::Auto, Kind::Builtin},  {xls, ServerMode::Auto, Kind::Office},
      {xlsx, ServerMode::Office, Kind::Office}, {xls, ServerMode::Builtin, Kind::Builtin},
      {ods, ServerMode::Auto, Kind::Office},    {xlsb, ServerMode::Auto, Kind::Office},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << ", mode " << static_cast<int>(c.mode));
    const ServerChoice choice = ChooseServer(c.path, c.mode, target, {true, true});
    EXPECT_EQ(choice.kind, c.expected) << c.path;
    if (choice.kind == Kind::Office) {
      EXPECT_EQ(choice.target, target);
    }
  }
  // Missing or damaged files go to the built-in engine, whose messages say what they are.
  EXPECT_EQ(ChooseServer((dir / "missing.xls").string(), ServerMode::Auto, target, {true, true}).kind, Kind::Builtin);
}

TEST_F(ServerChoiceTest, WithoutTheOfficeAnOfficeFormatSaysWhatToInstall) {
  EXPECT_EQ(Refusal(xls, ServerMode::Auto, {false, false}),
            xls +
                " is an Excel 97-2003 workbook (.xls), which only the office suite can edit here: install the "
                "office suite's spreadsheet (Debian and Ubuntu: sudo apt-get install libreoffice-calc)");
  EXPECT_NE(Refusal(xls, ServerMode::Auto, {true, false}).find("sudo apt-get install libreoffice-dev"),
            std::string::npos);
  // The built-in engine is not held back by a missing office.
  EXPECT_EQ(Refusal(xlsx, ServerMode::Auto, {false, false}), "");
}

TEST_F(ServerChoiceTest, LockFilesOfOtherMachinesRefuseAndStaleOnesAreIgnored) {
  Lock(xlsx, "elsewhere.example", "file:///home/ann/.config/libreoffice/4");
  const std::string refusal = Refusal(xlsx, ServerMode::Auto);
  EXPECT_EQ(refusal, xlsx +
                         " is open in the office suite on elsewhere.example by Ann, Lee (ann), since "
                         "15.12.2026 10:00; close it there first (if nobody has it open, delete " +
                         office::LockFilePath(xlsx) + ")");
  // Forcing a server does not get around someone else's open document.
  EXPECT_EQ(Refusal(xlsx, ServerMode::Builtin), refusal);
  EXPECT_EQ(Refusal(xlsx, ServerMode::Office), refusal);

  // On this machine, a lock whose office no longer runs was left behind by a crash.
  Lock(xlsx, ThisHost(), "file:///no/such/profile/anywhere");
  EXPECT_EQ(ChooseServer(xlsx, ServerMode::Auto, target, {true, true}).kind, Kind::Builtin);
  Lock(xls, ThisHost(), "file:///no/such/profile/anywhere");
  EXPECT_EQ(ChooseServer(xls, ServerMode::Auto, target, {true, true}).target, target);
}

// A lock file the office has made and not yet written is refused with what is known, not
// passed to the office, which would call it damaged and ask for it to be deleted.
TEST_F(ServerChoiceTest, ALockStillBeingWrittenIsRefusedForAMoment) {
  Write(LockFilePath(xls), "");
  const std::string refusal = xls + " cannot be opened yet: its lock file " + LockFilePath(xls) +
                              " has only just been made and is still empty or incomplete (its program may still "
                              "be writing it); try again in a moment";
  EXPECT_EQ(Refusal(xls, ServerMode::Auto), refusal);
  EXPECT_EQ(Refusal(xls, ServerMode::Office), refusal);
}

// kolvard's own lock file has the office's form; the choice tells the two apart by its
// "kolvard:PID" profile and by the flock its holder keeps.
TEST_F(ServerChoiceTest, KolvardLocksAreJudgedByTheirHolder) {
  // Held by this process (an earlier Connect to the same workbook): the engine has it.
  auto mine = EditLock::Acquire(xlsx);
  ASSERT_TRUE(mine);
  EXPECT_EQ(ChooseServer(xlsx, ServerMode::Auto, target, {true, true}).kind, Kind::Builtin);
  mine.reset();

  // Held by another process: refused, naming it.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto lock = EditLock::Acquire(xlsx);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    lock.reset();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::string refusal = Refusal(xlsx, ServerMode::Auto);
  EXPECT_EQ(refusal.rfind(xlsx + " is being edited by kolvard (process " + std::to_string(child) + ") of ", 0), 0u)
      << refusal;
  EXPECT_EQ(Refusal(xlsx, ServerMode::Office), refusal);
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  ::waitpid(child, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_FALSE(ReadOfficeLock(xlsx));

  // A lock naming a running process that holds nothing (its pid reused) is stale.
  Write(LockFilePath(xlsx), ",ann," + ThisHost() + ",15.12.2026 10:00,kolvard:" + std::to_string(::getppid()) + ";");
  EXPECT_EQ(ChooseServer(xlsx, ServerMode::Auto, target, {true, true}).kind, Kind::Builtin);
  // One from another machine cannot be judged from here.
  Write(LockFilePath(xlsx), ",ann,far.example,15.12.2026 10:00,kolvard:12;");
  EXPECT_EQ(Refusal(xlsx, ServerMode::Auto),
            xlsx +
                " is open in kolvard on far.example by ann, since 15.12.2026 10:00; close it there first (if "
                "nobody has it open, delete " +
                LockFilePath(xlsx) + ")");
}

TEST(OfficeLockFile, FieldsEscapesAndDamage) {
  test::TempDir dir;
  const std::string document = (dir / "a b,c.xls").string();
  EXPECT_EQ(office::LockFilePath(document), (dir / ".~lock.a b,c.xls#").string());
  EXPECT_FALSE(office::ReadOfficeLock(document));
  std::ofstream(office::LockFilePath(document)) << ",bob,host1,01.02.2026 03:04,file:///home/bob/x\\,y;\n";
  auto lock = office::ReadOfficeLock(document);
  ASSERT_TRUE(lock);
  EXPECT_EQ(lock->userName, "");
  EXPECT_EQ(lock->account, "bob");
  EXPECT_EQ(lock->host, "host1");
  EXPECT_EQ(lock->since, "01.02.2026 03:04");
  EXPECT_EQ(lock->profileUrl, "file:///home/bob/x,y");
  std::ofstream(office::LockFilePath(document)) << "truncated,lock";
  EXPECT_FALSE(office::ReadOfficeLock(document));
}

TEST(OfficeFileUrls, RoundTripAnyName) {
  for (const std::string path :
       {"/tmp/plain.xls", "/tmp/with space/and#hash%25.ods", "/tmp/Ärlig ö/å.xlsx", "/tmp/semi;colon,comma&amp.xls"}) {
    const std::string url = office::FileUrlOf(path);
    EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
    EXPECT_EQ(url.find_first_of(" #;,&"), std::string::npos) << url;
    EXPECT_EQ(office::PathOfFileUrl(url), path);
  }
  // Each user and profile gets a pipe of its own, the same one every time.
  EXPECT_EQ(office::PipeName({"file:///a"}), office::PipeName({"file:///a/"}));
  EXPECT_EQ(office::PipeName({"file:///a/./b"}), office::PipeName({"file:///a/b"}));
  EXPECT_NE(office::PipeName({"file:///a"}), office::PipeName({"file:///b"}));
}

// The office writes some characters of its profile's path as they are where a URL made here
// encodes them, and leaves out "./" steps; a profile is the folder, however it is spelled.
TEST(OfficeProfiles, OneFolderHoweverSpelled) {
  test::TempDir dir;
  const std::filesystem::path odd = dir / "ann@corp.example +'(),&=$!:" / "profile";
  std::filesystem::create_directories(odd);
  std::filesystem::create_directories(dir / "other");
  std::filesystem::create_directory_symlink(odd, dir / "linked");
  const std::string oddLiteral = "file://" + (dir / "ann@corp.example%20+'(),&=$!:" / "profile").string();
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {office::FileUrlOf(odd.string()), oddLiteral, true},
      {office::FileUrlOf(odd.string()), oddLiteral + "/", true},
      {"file://" + (dir / "ann@corp.example +'(),&=$!:" / "." / "profile").string(), oddLiteral, true},
      {"file://" + (dir / "other" / ".." / "ann@corp.example +'(),&=$!:/profile").string(), oddLiteral, true},
      {office::FileUrlOf((dir / "linked").string()), oddLiteral, true},
      {office::FileUrlOf((dir / "other").string()), oddLiteral, false},
      // Folders not made yet are compared by their paths.
      {"file:///no/such/./profile", "file:///no/such/profile/", true},
      {"file:///no/such/profile%40x", "file:///no/such/profile@x", true},
      {"file:///no/such/profile", "file:///no/such/profile2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameProfile(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(SameProfile(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
}

}  // namespace
}  // namespace kolvard::automation
