#include "base/atomic_file.h"

#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#else
#include "base/windows/file_api.h"
#endif

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kolvard::app {

namespace {

#ifndef _WIN32
// Signals that end the program wait until the file has been swapped and checked, so that
// an interrupted replace never leaves the target swapped out.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

[[noreturn]] void Fail(const std::string& what, int err) { throw std::runtime_error(what + ": " + std::strerror(err)); }

bool Skippable(const char* name, int err) {
  if (err == ENOTSUP) return true;
  // Labels of the security modules and trusted attributes are the system's to set.
  return (err == EPERM || err == EACCES) &&
         (std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0);
}

// The extended attributes of `from`, the access control list among them, onto `to`.
void CopyExtendedAttributes(int from, const std::string& fromName, int to, const std::string& toName) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return;
    Fail("cannot read the extended attributes of " + fromName, errno);
  }
  std::vector<char> names(static_cast<std::size_t>(size) + 1);
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) Fail("cannot read the extended attributes of " + fromName, errno);
  std::vector<char> value;
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) {
      if (Skippable(name, errno)) continue;
      Fail(std::string("cannot read the extended attribute ") + name + " of " + fromName, errno);
    }
    value.resize(static_cast<std::size_t>(length) + 1);
    length = ::fgetxattr(from, name, value.data(), value.size());
    if (length < 0) Fail(std::string("cannot read the extended attribute ") + name + " of " + fromName, errno);
    if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0 && !Skippable(name, errno)) {
      Fail(std::string("cannot keep the extended attribute ") + name + " on " + toName, errno);
    }
  }
}

std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry && entry->pw_name ? std::string(entry->pw_name) : "user " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry && entry->gr_name ? std::string(entry->gr_name) : "group " + std::to_string(gid);
}

#endif

// mkostemp's six characters: letters and digits.
bool IsTemporarySuffix(std::string_view rest) {
  if (rest.size() != 6) return false;
  for (char c : rest) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

AtomicFile::AtomicFile(int dirFd, std::string folder, FileFault fault)
    : dirFd_(dirFd), folder_(std::move(folder)), fault_(std::move(fault)) {}

#ifndef _WIN32
AtomicFile::~AtomicFile() {
  Rollback();
  if (fd_ >= 0) ::close(fd_);
}

int AtomicFile::Begin(const std::string& namePrefix) {
  if (int err = Injected(FileStep::kCreate)) return err;
  std::string pattern = folder_ + "/" + namePrefix + "XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) return errno;
  path_ = pattern;
  name_ = path_.substr(path_.rfind('/') + 1);
  named_ = true;
  ::flock(fd_, LOCK_EX | LOCK_NB);
  return 0;
}

#endif

int AtomicFile::WriteAt(const void* bytes, std::size_t size, off_t offset) {
  if (int err = Injected(FileStep::kWrite)) return err;
  const auto* in = static_cast<const char*>(bytes);
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::pwrite(fd_, in + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

#ifndef _WIN32
int AtomicFile::SetMode(mode_t mode) {
  if (int err = Injected(FileStep::kAttributes)) return err;
  return ::fchmod(fd_, mode) == 0 ? 0 : errno;
}

int AtomicFile::KeepAttributes(int from, const struct stat& fromStat, const std::string& fromName) {
  if (int err = Injected(FileStep::kAttributes)) return err;
  if (::fchown(fd_, fromStat.st_uid, fromStat.st_gid) != 0) {
    // Only root gives a file away; the group is kept when the user is a member of it.
    (void)::fchown(fd_, static_cast<uid_t>(-1), fromStat.st_gid);
  }
  // A replacement with another owner or group could shut out the people the file was
  // shared with (its owner, with 0660, could no longer read it); writing into the file
  // itself instead could not be undone half-way.
  struct stat made {};
  if (::fstat(fd_, &made) != 0) return errno;
  if (made.st_uid != fromStat.st_uid) {
    throw std::runtime_error(fromName + " belongs to " + UserName(fromStat.st_uid) +
                             ", and a file saved by anyone else would belong to them instead; it was left as it "
                             "is (its owner can save it, or save it under another name)");
  }
  if (made.st_gid != fromStat.st_gid) {
    throw std::runtime_error(fromName + " belongs to the group " + GroupName(fromStat.st_gid) +
                             ", and a file saved by you would belong to the group " + GroupName(made.st_gid) +
                             " instead; it was left as it is (a member of " + GroupName(fromStat.st_gid) +
                             " can save it, or save it under another name)");
  }
  if (::fchmod(fd_, fromStat.st_mode & 07777) != 0) return errno;
  CopyExtendedAttributes(from, fromName, fd_, path_);
  return 0;
}

int AtomicFile::Sync() {
  if (int err = Injected(FileStep::kSync)) return err;
  return ::fsync(fd_) == 0 ? 0 : errno;
}

void AtomicFile::SyncFolder() const { ::fsync(dirFd_); }

int AtomicFile::CommitNew(const std::string& name) {
  SignalsHeld held;
  if (int err = Injected(FileStep::kReplace)) return err;
  if (::renameat2(dirFd_, name_.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without it: a hard link is never made over an existing name either.
    if (::linkat(dirFd_, name_.c_str(), dirFd_, name.c_str(), 0) != 0) return errno;
    ::unlinkat(dirFd_, name_.c_str(), 0);
  }
  named_ = false;
  SyncFolder();
  return 0;
}

int AtomicFile::CommitExchange(const std::string& name, const std::function<bool(const struct stat&)>& ours,
                               bool* notOurs) {
  *notOurs = false;
  SignalsHeld held;
  if (int err = Injected(FileStep::kReplace)) return err;
  // The swap puts the new file in place and the old one under the temporary name in one
  // step; what was swapped out tells whether it was still the file expected.
  if (::renameat2(dirFd_, name_.c_str(), dirFd_, name.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat out {};
    if (::fstatat(dirFd_, name_.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0 || !ours(out)) {
      ::renameat2(dirFd_, name_.c_str(), dirFd_, name.c_str(), RENAME_EXCHANGE);
      *notOurs = true;
      return 0;
    }
    // The temporary name now holds the old file: Rollback removes it.
    SyncFolder();
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the swap: the same check just before a plain rename.
  struct stat now {};
  if (::fstatat(dirFd_, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !ours(now)) {
    *notOurs = true;
    return 0;
  }
  if (::renameat(dirFd_, name_.c_str(), dirFd_, name.c_str()) != 0) return errno;
  named_ = false;
  SyncFolder();
  return 0;
}

int AtomicFile::CommitOver(const std::string& name) {
  SignalsHeld held;
  if (int err = Injected(FileStep::kReplace)) return err;
  if (::renameat(dirFd_, name_.c_str(), dirFd_, name.c_str()) != 0) return errno;
  named_ = false;
  SyncFolder();
  return 0;
}

int AtomicFile::DuplicateFd() const { return ::dup(fd_); }

void AtomicFile::Rollback() {
  if (named_) ::unlinkat(dirFd_, name_.c_str(), 0);
  named_ = false;
}

#endif

bool IsTemporaryOfAnother(std::string_view entryName, const std::string& prefix, pid_t* pid) {
  if (entryName.substr(0, prefix.size()) != prefix) return false;
  std::string_view rest = entryName.substr(prefix.size());
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), *pid);
  if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-') return false;
  // Only a name of exactly the form Begin makes: a user's own ".NAME.kolvard-1-notes"
  // is theirs.
  if (!IsTemporarySuffix(std::string_view(end + 1, rest.data() + rest.size() - (end + 1)))) return false;
  return *pid != ::getpid();
}

#ifndef _WIN32
void RemoveAbandonedTemporaries(int dirFd, const std::string& prefix, const std::function<bool(pid_t)>& running,
                                const std::string&) {
  int scanFd = ::dup(dirFd);
  if (scanFd < 0) return;
  DIR* dir = ::fdopendir(scanFd);
  if (!dir) {
    ::close(scanFd);
    return;
  }
  std::vector<std::string> abandoned;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view entryName = entry->d_name;
    pid_t pid = 0;
    if (!IsTemporaryOfAnother(entryName, prefix, &pid) || running(pid)) continue;
    abandoned.emplace_back(entryName);
  }
  ::closedir(dir);
  for (const std::string& entryName : abandoned) {
    int fd = ::openat(dirFd, entryName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      ::unlinkat(dirFd, entryName.c_str(), 0);
    }
    ::close(fd);
  }
}

#endif

}  // namespace kolvard::app
