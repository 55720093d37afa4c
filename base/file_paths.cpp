/*
 * Compares and resolves paths on disk with the error_code forms of std::filesystem, so a failed
 * lookup becomes a plain result.
 */
#include "base/file_paths.h"

#include <filesystem>
#include <system_error>

namespace kolvard {

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(PathOf(a), PathOf(b), error)) return true;
  // equivalent fails when a file does not exist; weakly_canonical resolves the part that does and
  // normalizes the rest.
  const auto ca = std::filesystem::weakly_canonical(PathOf(a), error);
  if (error) return false;
  const auto cb = std::filesystem::weakly_canonical(PathOf(b), error);
  return !error && ca == cb;
}

#ifndef _WIN32
std::string RealPath(const std::string& path) {
  std::error_code error;
  const auto real = std::filesystem::canonical(PathOf(path), error);
  return error ? path : StringOf(real);
}
#endif

}  // namespace kolvard
