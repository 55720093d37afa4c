#pragma once

// Windows: UTF-8 names to the system's UTF-16 file API, its errors as errno values, and the
// positioned reads and writes that POSIX has and the C run time lacks, so that the layers
// above keep working on descriptors on both systems. The descriptors are the C run time's,
// each over a system handle that this file opens itself (CreateFileW), so that sharing,
// attributes and long names are the program's to choose.

#ifdef _WIN32

#include <sys/types.h>
#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kolvard::win {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

// `path` for the file API: made absolute, '/' as '\', and with the "\\?\" prefix, which
// lifts the limit of 260 characters.
std::wstring ApiPath(const std::string& path);

// A path of the file API without its "\\?\" prefix: "C:\dir\book.xlsx",
// "\\server\share\book.xlsx".
std::wstring WithoutApiPrefix(std::wstring_view path);

// The file `path` names with every symbolic link and junction on the way followed, as the
// system names it, without the prefix; nothing when it cannot be opened.
std::optional<std::string> FinalPath(const std::string& path);

// The errno value closest to a system error code (ENOENT, EACCES, EBUSY for a file that
// another program holds, EEXIST...).
int ErrnoOf(DWORD error);
// The system's own text for an error code, without the line break it ends with.
std::string MessageOf(DWORD error);

// A descriptor that owns `handle` (closed with it); -1, with errno, when none can be made.
int FdOfHandle(HANDLE handle, bool readOnly);
HANDLE HandleOfFd(int fd);

// The user's name, as the system keeps it for the logged-on user.
std::string UserName();

}  // namespace kolvard::win

// What the engine's reads and writes at an offset are on POSIX.
ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset);
// And the search for bytes in bytes that the GNU C library has.
void* memmem(const void* haystack, std::size_t haystackSize, const void* needle, std::size_t needleSize);

#endif
