#pragma once

// Writing a package: every entry of the opened file copied as it is (compressed data
// included), the changed parts replaced or added, into one temporary file beside the
// target that is synced and then swapped with the target in one step. The file swapped
// out must be the one that was opened, unchanged; otherwise the swap is undone and the
// other program's file stays. A failure leaves the target as it was and no temporary file
// behind; one left by a writer that was killed is removed by the next save beside it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "automation/errors.h"
#include "automation/ooxml/package.h"
#include "automation/ooxml/part_source.h"
#include "base/atomic_file.h"

namespace kolvard::ooxml {

using SaveStep = app::FileStep;
// For tests: called before each step; a non-zero errno value makes that step fail as if
// the system had returned it. The hook may also act (change the file, for instance) to
// play another program at that moment.
using SaveFaultHook = std::function<int(SaveStep)>;
void SetSaveFaultHook(SaveFaultHook hook);

// The package a save starts from: the file as it was opened.
struct SaveBase {
  int fd = -1;            // open on the file, for reading
  FileIdentity identity;  // what the file was when it was opened
  std::string path;       // where it is: absolute, symbolic links resolved
};

// `parts`: the new parts. `storedNames`: part name -> the entry's name in the base zip,
// or the name a new part is written under. `target`: `base.path` to save
// in place, or another file (a symbolic link is followed; only a regular file or a new
// name is written). Returns a descriptor open on the written file, now at the target, or
// -1 when nothing needed writing. Throws std::runtime_error with the reason (the caller
// names the workbook).
// Part name -> its new bytes, read while the package is written.
using PartSources = std::map<std::string, std::unique_ptr<PartSource>>;

// The deflate level for the parts written (a part of up to kWholePartLimit is deflated
// whole by libdeflate, a larger one streamed through zlib): see bench/README.md.
inline constexpr int kDeflateLevel = 4;
// A relationships part is a list of entries alike but for their ids and targets: level 1
// deflates it much faster to nearly level 4's size (bench/README.md).
inline constexpr int kRelationshipsDeflateLevel = 1;

int WritePackage(const SaveBase& base, const PartSources& parts, const std::map<std::string, std::string>& storedNames,
                 const std::string& target);

// The message of a save refused because the file changed on disk since it was opened.
using automation::kChangedOnDisk;

}  // namespace kolvard::ooxml
