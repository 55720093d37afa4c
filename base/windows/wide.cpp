/*
 * Bridges callers that use UTF-8 names, descriptors and errno to the wide-character, handle-based
 * file API of Windows. Names go through Wide and ApiPath on the way in, and through
 * WithoutApiPrefix and Utf8 on the way back; FinalPath makes the whole round trip, and RealPath
 * falls back to its input when that yields nothing. Positioned reads and writes share one
 * template, which fetches the handle under the descriptor and turns a system error into errno
 * through ErrnoOf.
 */
#include <io.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "base/file_paths.h"
#include "base/windows/file_api.h"

namespace kolvard::win {

// Converts in two calls, the first measuring and the second filling. The length is passed
// explicitly, so no closing NUL is counted; empty text returns early because the system call
// rejects a length of zero.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Slashes and relative parts must be resolved before the prefix goes on, since the system takes a
// prefixed name literally. A name that already has the prefix therefore gets only its slashes
// turned.
std::wstring ApiPath(const std::string& path) {
  std::wstring wide = Wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // With no room given, the result counts the closing NUL; the second call's result does not. For
  // "C:\a" that is 5, then 4, and the resize drops the spare character.
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  full.resize(written);
  // "\\server\share\..." takes the prefix as "\\?\UNC\server\share\...".
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring WithoutApiPrefix(std::wstring_view path) {
  // Tested before the shorter prefix, which would match as well and leave "UNC\server\share"
  // instead of "\\server\share".
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + std::wstring(path.substr(8));
  if (path.rfind(L"\\\\?\\", 0) == 0) return std::wstring(path.substr(4));
  return std::wstring(path);
}

std::optional<std::string> FinalPath(const std::string& path) {
  const std::wstring apiPath = ApiPath(path);
  // Attributes alone: no holder's sharing stands in the way.
  HANDLE handle = ::CreateFileW(apiPath.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // Room for the longest name there is: Wine tells no length when the room is too small.
  std::wstring final(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(handle, final.data(), static_cast<DWORD>(final.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(handle);
  // Wine names no file beyond 260 characters: such a one keeps the path it was reached by.
  if (n == 0 || n >= final.size()) return Utf8(WithoutApiPrefix(apiPath));
  final.resize(n);
  return Utf8(WithoutApiPrefix(final));
}

// Several system codes share one errno value, so the original code cannot be recovered from the
// result; a code not listed becomes EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_ACCESS: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_INVALID_NAME: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return ENOSYS;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return EIO;
  }
}

std::string MessageOf(DWORD error) {
  wchar_t* text = nullptr;
  // The system allocates the text, hence the LocalFree below. Inserts are ignored because no
  // arguments are supplied for them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n ? Utf8(std::wstring_view(text, n)) : "error " + std::to_string(error);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return out;
}

// Takes the handle over in either outcome: on failure it is closed here, so the caller must not
// close it again.
int FdOfHandle(HANDLE handle, bool readOnly) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (readOnly ? _O_RDONLY : _O_RDWR));
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

HANDLE HandleOfFd(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::string UserName() {
  wchar_t name[257];
  DWORD size = 257;
  if (!::GetUserNameW(name, &size) || size == 0) return {};
  // On success the size includes the closing NUL, which is left out.
  return Utf8(std::wstring_view(name, size - 1));
}

}  // namespace kolvard::win

namespace kolvard {

// The C++ library's canonical() follows no link on Windows: the system says where it leads.
std::string RealPath(const std::string& path) { return win::FinalPath(path).value_or(path); }

}  // namespace kolvard

namespace {

template <typename Call>
ssize_t AtOffset(int fd, std::size_t size, off_t offset, Call call) {
  HANDLE handle = kolvard::win::HandleOfFd(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  OVERLAPPED at{};
  // The offset is split into 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD done = 0;
  // One call moves at most 1 GiB, so the count fits a DWORD. A larger request comes back short,
  // and the caller has to continue from there.
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (!call(handle, asked, &done, &at)) {
    const DWORD error = ::GetLastError();
    // Reading at or past the end with an explicit offset is reported as an error here, while POSIX
    // pread returns 0.
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = kolvard::win::ErrnoOf(error);
    return -1;
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) {
  return AtOffset(fd, size, offset, [buffer](HANDLE h, DWORD n, DWORD* done, OVERLAPPED* at) {
    return ::ReadFile(h, buffer, n, done, at);
  });
}

ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  return AtOffset(fd, size, offset, [buffer](HANDLE h, DWORD n, DWORD* done, OVERLAPPED* at) {
    return ::WriteFile(h, buffer, n, done, at);
  });
}

// An empty needle matches at the start of the haystack.
void* memmem(const void* haystack, std::size_t haystackSize, const void* needle, std::size_t needleSize) {
  const std::string_view in(static_cast<const char*>(haystack), haystackSize);
  const std::size_t at = in.find(std::string_view(static_cast<const char*>(needle), needleSize));
  return at == std::string_view::npos ? nullptr : const_cast<char*>(in.data() + at);
}
