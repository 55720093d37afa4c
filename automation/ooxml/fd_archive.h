#pragma once

// A zip archive read from an open file descriptor rather than a path: whatever happens to
// the file's name meanwhile (replaced, renamed, changed into a link), the archive keeps
// reading the file that was opened. Writing one back sends the whole new archive to a
// second descriptor, once, with the untouched entries copied from the first.

#include <sys/types.h>

#include <cstdint>
#include <functional>

struct zip;

namespace kolvard::ooxml {

// Called before each write of the new archive; a non-zero errno value fails it.
using WriteFault = std::function<int()>;

// Opens the archive in `readFd` (`size` bytes; the descriptor stays the caller's). With
// `writeFd` >= 0 the archive can be changed, and zip_close writes it to `writeFd` from
// offset 0. Returns nullptr with the libzip error code in `*error`.
zip* OpenFdArchive(int readFd, std::uint64_t size, int writeFd, WriteFault fault, int* error);

}  // namespace kolvard::ooxml
