/*
 * Two implementations, chosen by _WIN32, answer the same questions about a file, one through
 * Windows handles and one through POSIX calls. Failed opens give their cause in errno, so a caller
 * must read it before another call changes it. ReadSmallFile shows the usual path:
 * OpenRegularForReading yields an owning FileDescriptor, ReadAtMost reads from it, and the
 * destructor closes it on return.
 */
#include "base/file_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include "base/windows/file_api.h"
#endif

namespace kolvard {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // On self-assignment the close below would run first, and Release would then hand back a number
  // already closed.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

// Gives up ownership: the destructor then finds -1 and closes nothing, so closing falls to whoever
// takes the number.
int FileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

#ifdef _WIN32
std::optional<FileIdentity> IdentityOfHandle(void* handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  FileIdentity id;
  id.device = info.dwVolumeSerialNumber;
  // The index comes in two 32-bit halves, and the high one is widened before the shift so that its
  // bits are kept: high 1 and low 2 give 4294967298.
  id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  id.size = static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  // Hundreds of nanoseconds since 1601: the nanoseconds only need to change with it.
  id.mtimeNs = static_cast<std::int64_t>(
      ((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime) * 100);
  return id;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  // Asking for attributes only, with all sharing allowed, lets this work on a file that others
  // hold open; FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
  HANDLE handle = ::CreateFileW(win::ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  auto id = IdentityOfHandle(handle);
  ::CloseHandle(handle);
  return id;
}

std::optional<FileIdentity> IdentityOfFd(int fd) { return IdentityOfHandle(win::HandleOfFd(fd)); }

bool IsReadOnly(const std::string& path, const struct stat&) {
  const std::wstring wide = win::ApiPath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a failed query would pass
  // for a read-only file.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return true;
  // Write access refused by the file's security: asked for with every kind of sharing,
  // so that another program's hold on it does not count here.
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_ACCESS_DENIED;
  ::CloseHandle(handle);
  return false;
}

FileDescriptor OpenRegularForReading(const std::string& path) {
  // The reparse flag opens a link itself instead of its target, and the backup flag lets a folder
  // open, so both reach the attribute test below and get their own errno.
  HANDLE handle = ::CreateFileW(win::ApiPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = win::ErrnoOf(::GetLastError());
    return FileDescriptor();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info);
  if (!known || ::GetFileType(handle) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
    const bool link = known && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    ::CloseHandle(handle);
    errno = link ? ELOOP : EINVAL;
    return FileDescriptor();
  }
  return FileDescriptor(win::FdOfHandle(handle, true));
}

// Without FILE_FLAG_BACKUP_SEMANTICS a folder is refused by CreateFileW itself; nothing else here
// checks the kind of file.
int OpenWorkbook(const std::string& path) {
  // Deleting stays shared: ReplaceFileW puts the saved file in its place while it is open.
  HANDLE handle = ::CreateFileW(win::ApiPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = win::ErrnoOf(::GetLastError());
    return -1;
  }
  return win::FdOfHandle(handle, true);
}
PathKind KindOfPath(const std::string& path) {
  // Opened, not asked for its attributes: those would be a link's own, and a device such as
  // "NUL" has none.
  HANDLE handle = ::CreateFileW(win::ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
      return PathKind::kMissing;
    }
    errno = win::ErrnoOf(error);
    return PathKind::kFailed;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  PathKind kind = PathKind::kOther;
  // A pipe or a device such as NUL is not a disk file and stays kOther, as does a disk file whose
  // information cannot be read.
  if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info)) {
    kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kFolder : PathKind::kRegular;
  }
  ::CloseHandle(handle);
  return kind;
}
#else
PathKind KindOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR comes from a path such as "a.txt/b" where a.txt is a file. A link whose target is
    // gone gives ENOENT, so it too counts as missing.
    return errno == ENOENT || errno == ENOTDIR ? PathKind::kMissing : PathKind::kFailed;
  }
  return S_ISREG(st.st_mode) ? PathKind::kRegular : S_ISDIR(st.st_mode) ? PathKind::kFolder : PathKind::kOther;
}

FileIdentity IdentityOfStat(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

std::optional<FileIdentity> IdentityOfFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

// O_NONBLOCK stays set on the descriptor, and the kind of file is not checked, unlike in
// OpenRegularForReading.
int OpenWorkbook(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

bool IsReadOnly(const std::string& path, const struct stat& st) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno == EACCES || errno == EROFS || errno == EPERM;
  }
  // Root may write anything; a file nobody may write is still one the user meant to keep.
  return ::geteuid() == 0 && (st.st_mode & 0222) == 0;
}

FileDescriptor OpenRegularForReading(const std::string& path) {
  // Opened first and examined through the descriptor, so the check and the later reads concern the
  // same file even if the path is replaced in between.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valid()) return fd;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return FileDescriptor();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return FileDescriptor();
  }
  // Reads of a regular file never wait; the flag only kept open() from waiting.
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}
#endif

std::string ReadAtMost(int fd, std::size_t limit) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0; text.size() < limit;) {
    // The last chunk is cut to what is left: a limit of 5000 asks for 4096 bytes, then 904.
    const std::size_t want = std::min(sizeof buffer, limit - text.size());
    // The offset is passed in, so reading starts at byte 0 wherever the descriptor stands; a short
    // read just moves the offset by what arrived.
    const ssize_t n = ::pread(fd, buffer, want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

SmallFileRead ReadSmallFile(const std::string& path, std::size_t limit, std::string* text) {
  const FileDescriptor fd = OpenRegularForReading(path);
  // *text is written only on kRead; the other results leave it as it was.
  if (!fd.Valid()) {
    if (errno == ENOENT) return SmallFileRead::kMissing;
    if (errno == EINVAL || errno == ELOOP) return SmallFileRead::kNotRegular;
    return SmallFileRead::kFailed;
  }
  *text = ReadAtMost(fd.Get(), limit);
  return SmallFileRead::kRead;
}

}  // namespace kolvard
