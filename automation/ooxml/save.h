#pragma once

// Writing a package: every entry of the base file copied as it is (compressed data
// included), the changed parts replaced or added, into a temporary file beside the target
// that is synced and renamed over it. A failure leaves the target as it was and no
// temporary file behind.

#include <functional>
#include <map>
#include <string>

namespace kolvard::ooxml {

enum class SaveStep { kCopy, kWrite, kSync, kRename };
// For tests: called before each step; a non-zero errno value makes that step fail as if
// the system had returned it.
using SaveFaultHook = std::function<int(SaveStep)>;
void SetSaveFaultHook(SaveFaultHook hook);

// `parts`: normalised part name -> new bytes. `storedNames`: normalised part name -> the
// entry's name in the base zip, for parts that exist there. Throws std::runtime_error
// with the reason (the caller names the workbook).
void WritePackage(const std::string& basePath, const std::map<std::string, std::string>& parts,
                  const std::map<std::string, std::string>& storedNames, const std::string& target);

}  // namespace kolvard::ooxml
