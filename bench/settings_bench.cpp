// The settings file at sizes far past what the window ever writes: how long the window's
// start (LoadSettings) and close (SaveSettings) take with a file of many keys, of many
// values in one key, and of one huge value, from 1 MB to 50 MB. Linear growth shows as a steady figure per megabyte.
//
//   settings_bench [MEGABYTES...]     (default: 1 4 16 50)
//
// Works in a temporary folder of its own (XDG_CONFIG_HOME), never in the user's settings.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/form_settings.h"

namespace {

using Clock = std::chrono::steady_clock;
using kolvard::settings::FormSettings;

constexpr std::size_t kMegabyte = 1024 * 1024;

// Many keys of a few values each, as a hive that other programs share would hold, around the
// program's own key.
std::string ManyValues(std::size_t bytes, std::size_t& values) {
  std::string text = "Windows Registry Editor Version 5.00\n\n";
  values = 0;
  for (std::size_t key = 0; text.size() < bytes; ++key) {
    text += "[HKEY_CURRENT_USER\\Software\\Other\\Key" + std::to_string(key) + "]\n";
    for (int i = 0; i < 8 && text.size() < bytes; ++i, ++values)
      text += "\"Value" + std::to_string(i) + "\"=\"some text that a program keeps, " + std::to_string(values) +
              "\"\n\"Number" + std::to_string(i) + "\"=dword:0000002a\n";
    text += "\n";
    if (key == 100) text += "[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n\"Link\"=\"http://x/%s\"\n\n";
  }
  return text;
}

// All in the program's own key, as a file that something filled with values would be.
std::string OneKey(std::size_t bytes, std::size_t& values) {
  std::string text = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n";
  for (values = 0; text.size() < bytes; ++values)
    text += "\"Extra" + std::to_string(values) + "\"=\"some text that a program keeps\"\n";
  return text + "\n";
}

// The program's key with a Link of the given size.
std::string OneValue(std::size_t bytes) {
  return "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tavrenik\\kolvard]\n\"Link\"=\"" +
         std::string(bytes, 'x') + "\"\n\n";
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Measure(const std::filesystem::path& file, const char* kind, const std::string& text, std::size_t values) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
  FormSettings settings;
  const auto start = Clock::now();
  kolvard::settings::LoadSettings("kolvard", settings);
  const auto loaded = Clock::now();
  kolvard::settings::SaveSettings("kolvard", settings);
  const auto saved = Clock::now();
  const double megabytes = static_cast<double>(std::filesystem::file_size(file)) / kMegabyte;
  std::printf("%-12s %8.1f %9zu %9.3f %9.3f %10.3f %10.3f\n", kind, megabytes, values, Seconds(loaded - start),
              Seconds(saved - loaded), Seconds(loaded - start) / megabytes, Seconds(saved - loaded) / megabytes);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  if (sizes.empty()) sizes = {1, 4, 16, 50};

  std::string folder = (std::filesystem::temp_directory_path() / "kolvard-settings-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  const std::filesystem::path file = std::filesystem::path(folder) / "Tavrenik" / "registry.reg";
  std::filesystem::create_directories(file.parent_path());

  std::printf("%-12s %8s %9s %9s %9s %10s %10s\n", "file", "MB", "values", "start s", "close s", "start s/MB",
              "close s/MB");
  for (const std::size_t size : sizes) {
    std::size_t values = 0;
    const std::string many = ManyValues(size * kMegabyte, values);
    Measure(file, "many keys", many, values);
    const std::string oneKey = OneKey(size * kMegabyte, values);
    Measure(file, "one key", oneKey, values);
    Measure(file, "one value", OneValue(size * kMegabyte), 1);
  }
  std::filesystem::remove_all(folder);
  return 0;
}
