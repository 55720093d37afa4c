#pragma once

// What the file system says about a file, in the few forms every layer asks it: a descriptor
// that closes itself, whether two stats are one file, what identifies a file, whether a file is one the user may
// not change, and reading a small file that may be anything (a pipe, a link, a huge file)
// without waiting on it or reading more than it can sensibly hold.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kolvard {

// Owns one open descriptor; -1 for none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();

 private:
  int fd_;
};

#ifndef _WIN32
// The same file: device and inode (Windows has neither in a stat: the volume serial and
// file index of its handle stand for them).
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

// What identifies a file on disk, to notice that someone else replaced or changed it.
// On Windows the volume serial number and the file index stand for device and inode.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
#ifdef _WIN32
std::optional<FileIdentity> IdentityOfHandle(void* handle);
#else
FileIdentity IdentityOfStat(const struct stat& st);
#endif
// Nothing when the file cannot be looked at (it is gone, say); a path's final symbolic link
// is followed.
std::optional<FileIdentity> IdentityOf(const std::string& path);
std::optional<FileIdentity> IdentityOfFd(int fd);

// A file the user may not change: no write permission for them (or a read-only file
// system), or, for root, who may write anything, none for anyone. On Windows: the
// read-only attribute, or a file the user may not open for writing.
bool IsReadOnly(const std::string& path, const struct stat& st);

// Opens `path` for reading without following a final symbolic link and without waiting
// (a pipe or a device would block), and only when it is a regular file (on Windows: not a
// folder, a device or a reparse point such as a link or a junction). Returns the
// descriptor, or none with errno set: ELOOP for a symbolic link, EINVAL for anything else
// that is not a regular file, or the system's own (ENOENT...).
FileDescriptor OpenRegularForReading(const std::string& path);

// Opens the workbook `path` for reading, the way kolvard holds a workbook while it works
// on it: without waiting on a pipe or a device (Linux), and letting no other program
// write it meanwhile (Windows: shared for reading and deleting only; EBUSY when another
// program has it open for writing). Returns the descriptor, or -1 with errno set.
int OpenWorkbook(const std::string& path);

// What a path names, a final symbolic link (or junction) followed. kFailed leaves errno set
// (EACCES...); a path through something that is not a folder counts as missing.
enum class PathKind { kMissing, kRegular, kFolder, kOther, kFailed };
PathKind KindOfPath(const std::string& path);

enum class SmallFileRead { kRead, kMissing, kNotRegular, kFailed };
// Reads at most `limit` bytes of the regular file `path` into `*text` (a longer file is
// read up to the limit: no file of the kind asked for holds more).
SmallFileRead ReadSmallFile(const std::string& path, std::size_t limit, std::string* text);
// The same from an open descriptor, from its start.
std::string ReadAtMost(int fd, std::size_t limit);

}  // namespace kolvard
