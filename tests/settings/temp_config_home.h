#pragma once

// Each test gets a configuration folder of its own: XDG_CONFIG_HOME points at a fresh
// temporary folder for the length of the test, so the user's real settings are never touched.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace kolvard::settings::testing {

inline constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";
inline constexpr std::string_view kKolvardKey = "[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n";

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
