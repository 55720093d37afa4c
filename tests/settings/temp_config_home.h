#pragma once

// Each test gets a configuration folder of its own: XDG_CONFIG_HOME points at a fresh
// temporary folder for the length of the test, so the user's real settings are never touched.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace kolvard::settings::testing {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";
inline constexpr std::string_view kKolvardKey = "[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n";

// Runs the current test again in a process of its own as an ordinary user (nobody), for the
// cases where rights matter and the suite runs as the superuser, who has them all. Returns
// whether that run passed.
inline bool PassesAsOrdinaryUser() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.c_str(),
            filter.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class TempConfigHome : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kolvard-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldValue_ = old;
    ::setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
  }

  void TearDown() override {
    if (oldValue_) {
      ::setenv("XDG_CONFIG_HOME", oldValue_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    // Tests take rights away from folders; give them back so the folder can go.
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_, ec))
      if (entry.is_directory(ec)) ::chmod(entry.path().c_str(), 0700);
    std::filesystem::remove_all(home_, ec);
  }

  const std::filesystem::path& Home() const { return home_; }
  std::filesystem::path Folder() const { return home_ / "Tavrenik"; }
  std::filesystem::path HivePath() const { return Folder() / "registry.reg"; }

  void WriteHive(std::string_view text) const {
    std::filesystem::create_directories(Folder());
    std::ofstream(HivePath(), std::ios::binary) << text;
  }

  std::string ReadHive() const {
    std::ifstream in(HivePath(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path home_;
  std::optional<std::string> oldValue_;
};

}  // namespace kolvard::settings::testing
