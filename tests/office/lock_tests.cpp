// An office's lock file judged while that office runs: however its profile is spelled on
// its command line, in the environment it started with and in the lock it writes, the
// workbook it has open is not taken from it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "automation/lock_file.h"
#include "automation/office/office_process.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard {
namespace {

namespace fs = std::filesystem;

constexpr auto kOpenWait = std::chrono::seconds(120);

// Characters the office writes as they are in the profile address of its lock, where a
// file: URL made here encodes them.
constexpr const char* kLiteralInLocks = "ann@corp.example +'(),&=$!:";

// An environment variable set for the life of a scope, and put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {  // `value` null: unset
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  void Set(const char* value) {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// The office's start program opening one document, headless, in a process group of its own
// so that the office it starts can be ended with it. Its environment is this process's.
class OfficeWithDocument {
 public:
  OfficeWithDocument(const fs::path& document, const std::string& profileOption) {
    std::vector<std::string> args = {office::OfficeProgram(), "--headless", "--norestore"};
    if (!profileOption.empty()) args.push_back(profileOption);
    args.push_back(document.string());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, STDOUT_FILENO);
      ::dup2(quiet, STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~OfficeWithDocument() {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  OfficeWithDocument(const OfficeWithDocument&) = delete;
  OfficeWithDocument& operator=(const OfficeWithDocument&) = delete;

 private:
  pid_t pid_;
};

// Waits until the office has written its lock beside the document.
std::optional<automation::OfficeLock> OfficeLockOf(const fs::path& document) {
  const auto deadline = std::chrono::steady_clock::now() + kOpenWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto lock = automation::ReadOfficeLock(document.string())) return lock;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::string AcquireRefusal(const fs::path& document) {
  try {
    automation::EditLock::Acquire(document.string());
  } catch (const automation::WorkbookLocked& e) {
    return e.what();
  }
  return "(taken over)";
}

TEST(OfficeLocks, ALiveOfficesLockIsKnownHoweverItsProfileIsSpelled) {
  test::TempDir dir;
  const fs::path odd = dir / kLiteralInLocks;
  struct Case {
    const char* name;
    fs::path home;              // HOME for the office and for the judgement; empty: unchanged
    std::string profileOption;  // empty: the office's default profile in HOME
  } cases[] = {
      {"a profile address encoded on the command line",
       {},
       "-env:UserInstallation=" + office::FileUrlOf((odd / "profile").string())},
      {"a profile address with a ./ step",
       {},
       "-env:UserInstallation=file://" + (dir / "plain" / "." / "profile").string()},
      {"the default profile in a home folder with those characters", odd / "home", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    fs::create_directories(c.home.empty() ? folder : c.home);
    const fs::path document = folder / "book.xlsx";
    test::WriteXlsx(document, {{"S", {{"Code"}, {"a"}}}});
    std::optional<ScopedEnv> home, config;
    if (!c.home.empty()) {
      home.emplace("HOME", c.home.c_str());
      config.emplace("XDG_CONFIG_HOME", nullptr);
    }

    OfficeWithDocument running(document, c.profileOption);
    const auto lock = OfficeLockOf(document);
    ASSERT_TRUE(lock) << "the office did not open " << document;
    const std::string written = test::ReadFileBytes(automation::LockFilePath(document.string()));
    EXPECT_EQ(automation::OwnerOf(*lock), automation::LockOwner::ThisUser) << written;
    EXPECT_EQ(AcquireRefusal(document), "it is open in your office suite; close it there first") << written;
    EXPECT_EQ(test::ReadFileBytes(automation::LockFilePath(document.string())), written);
  }
}

}  // namespace
}  // namespace kolvard
