#include "base/file_facts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kolvard {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int FileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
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

bool IsReadOnly(const std::string& path, const struct stat& st) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno == EACCES || errno == EROFS || errno == EPERM;
  }
  // Root may write anything; a file nobody may write is still one the user meant to keep.
  return ::geteuid() == 0 && (st.st_mode & 0222) == 0;
}

FileDescriptor OpenRegularForReading(const std::string& path) {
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

std::string ReadAtMost(int fd, std::size_t limit) {
  std::string text;
  char buffer[4096];
  for (off_t at = 0; text.size() < limit;) {
    const std::size_t want = std::min(sizeof buffer, limit - text.size());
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
  if (!fd.Valid()) {
    if (errno == ENOENT) return SmallFileRead::kMissing;
    if (errno == EINVAL || errno == ELOOP) return SmallFileRead::kNotRegular;
    return SmallFileRead::kFailed;
  }
  *text = ReadAtMost(fd.Get(), limit);
  return SmallFileRead::kRead;
}

}  // namespace kolvard
