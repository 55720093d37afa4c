#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kolvard {

// Whether two paths name one file: the same file on disk, through links and other
// spellings; or, where either does not exist yet, the same path once made canonical.
bool SameFile(const std::string& a, const std::string& b);

// `path` made absolute with every link on the way followed (symbolic links, and on Windows
// junctions too); `path` as it is when the file cannot be reached.
std::string RealPath(const std::string& path);

// A path named in UTF-8 (the program's file names on Windows; bytes as they are on
// Linux), and back: a std::string alone would be taken in the system's 8-bit code page
// on Windows.
inline std::filesystem::path PathOf(std::string_view name) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}
inline std::string StringOf(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

}  // namespace kolvard
