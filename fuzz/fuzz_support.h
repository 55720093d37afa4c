#pragma once

// What the fuzz targets share: packages written from parts, and the rule that a reader
// may refuse bytes only with its own documented error. Anything else (a standard-library
// exception, a crash, a sanitizer report) is a fault libFuzzer keeps as a crash input.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace kolvard::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Writes a zip package of `parts` (name -> bytes, stored uncompressed) to `path`.
void WritePackage(const std::string& path, const std::map<std::string, std::string>& parts);

// A sound package of one worksheet "S" (content types, package and workbook relationships,
// shared strings, a sheet holding one number): each target replaces the parts it fuzzes.
std::map<std::string, std::string> SoundPackage();

// A per-process scratch file name under /dev/shm (or the temporary folder).
std::string ScratchPath(const char* name);

// Opens the workbook at `path` and reads and edits it the way a pass does: every worksheet's
// first cells and links, one link added and one replaced. Refusals as FormatError are fine.
void ExerciseWorkbook(const std::string& path);

}  // namespace kolvard::fuzz
