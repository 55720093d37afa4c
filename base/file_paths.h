#pragma once

#include <string>

namespace kolvard {

// Whether two paths name one file: the same file on disk, through links and other
// spellings; or, where either does not exist yet, the same path once made canonical.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace kolvard
