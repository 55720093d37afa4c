#pragma once

// The running executable's path and its version strings.
//
// On Windows these are the system's module and version functions over the executable's
// VERSIONINFO resource (version.rc.in, windows/version_info.cpp). On Linux the version
// block is a table of strings placed in a section of its own (.kolvard.version) at build
// time, and read back from the file on disk, so that a copy of the program stripped of the
// section really has no version information.
//
// Block layout: the 8 bytes "KVVBLK1\0", then pairs of NUL-terminated texts
// (path, value), ended by an empty path. Paths have the form
// "StringFileInfo\<language><code page>\<key>", e.g. StringFileInfo\041D04E4\FileVersion.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kolvard {

inline constexpr const char* kVersionSectionName = ".kolvard.version";

// The full path of the running executable, uncut; empty when the system cannot tell.
std::string ModuleFileName();

// Size in bytes of the file's version block; 0 when it has none or cannot be read.
std::uint32_t GetFileVersionInfoSize(const std::string& fileName);
// Copies the version block into `block` (at most block.size() bytes). False on failure.
bool GetFileVersionInfo(const std::string& fileName, std::vector<char>& block);
// Looks a value up by path ("StringFileInfo\041D04E4\FileVersion"); letter case in the
// path is ignored.
std::optional<std::string> VerQueryValue(const std::vector<char>& block, const std::string& path);

inline constexpr char kVersionBlockMagic[8] = {'K', 'V', 'V', 'B', 'L', 'K', '1', '\0'};

struct VersionEntry {
  std::string_view path;
  std::string_view value;
};

// The one writer of the layout above. Writes the block to `out` when it is not null and
// returns its size; constexpr so that the build places a block it wrote in the executable.
constexpr std::size_t WriteVersionBlock(std::span<const VersionEntry> entries, char* out) {
  std::size_t size = 0;
  auto put = [&](std::string_view text) {
    for (char c : text) {
      if (out) out[size] = c;
      ++size;
    }
  };
  constexpr std::string_view kNul("\0", 1);
  put(std::string_view(kVersionBlockMagic, sizeof kVersionBlockMagic));
  for (const VersionEntry& entry : entries) {
    put(entry.path);
    put(kNul);
    put(entry.value);
    put(kNul);
  }
  put(kNul);
  return size;
}

// Builds a block from (path, value) pairs, for tests that make executables with other blocks.
std::string MakeVersionBlock(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace kolvard
