#pragma once

// The executable's version block: a table of strings placed in a section of its own
// (.kolvard.version) at build time, and read back from the file on disk, so that a copy
// of the program stripped of the section really has no version information.
//
// Block layout: the 8 bytes "KVVBLK1\0", then pairs of NUL-terminated texts
// (path, value), ended by an empty path. Paths have the form
// "StringFileInfo\<language><code page>\<key>", e.g. StringFileInfo\041D04E4\FileVersion.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolvard {

inline constexpr const char* kVersionSectionName = ".kolvard.version";

// Size in bytes of the file's version block; 0 when it has none or cannot be read.
std::uint32_t GetFileVersionInfoSize(const std::string& fileName);
// Copies the version block into `block` (at most block.size() bytes). False on failure.
bool GetFileVersionInfo(const std::string& fileName, std::vector<char>& block);
// Looks a value up by path; letter case in the path is ignored.
std::optional<std::string> VerQueryValue(const std::vector<char>& block, const std::string& path);

// Builds a block from (path, value) pairs; used by the build and by tests.
std::string MakeVersionBlock(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace kolvard
