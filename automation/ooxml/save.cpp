#include "automation/ooxml/save.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "automation/lock_file.h"
#include "automation/ooxml/fd_archive.h"

namespace kolvard::ooxml {

namespace {

std::mutex g_hookMutex;
SaveFaultHook g_hook;

int InjectedFault(SaveStep step) {
  SaveFaultHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_hook;
  }
  return hook ? hook(step) : 0;
}

[[noreturn]] void Fail(const std::string& what, int err) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

std::string FolderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// ".NAME.kolvard-PID-XXXXXX": the pid and the flock its writer holds tell a later save
// whether the writer is gone.
std::string TempPrefix(const std::string& name) { return "." + name + ".kolvard-"; }

// Removes what writers that were killed mid-save left beside `name`.
void RemoveAbandonedTemporaries(int dirFd, const std::string& name) {
  const std::string prefix = TempPrefix(name);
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
    if (entryName.substr(0, prefix.size()) != prefix) continue;
    std::string_view rest = entryName.substr(prefix.size());
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-') continue;
    if (pid == ::getpid() || automation::ProcessRuns(pid)) continue;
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

// The temporary file of one save: removed again unless it became the target.
class TempFile {
 public:
  TempFile(int dirFd, std::string folder, const std::string& targetName) : dirFd_(dirFd) {
    std::string pattern = folder + "/" + TempPrefix(targetName) + std::to_string(::getpid()) + "-XXXXXX";
    if (int err = InjectedFault(SaveStep::kCreate)) Fail("cannot create a temporary file in " + folder, err);
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) Fail("cannot create a temporary file in " + folder, errno);
    path_ = pattern;
    name_ = NameOf(pattern);
    ::flock(fd_, LOCK_EX | LOCK_NB);
  }
  ~TempFile() {
    if (!name_.empty()) ::unlinkat(dirFd_, name_.c_str(), 0);
    if (fd_ >= 0) ::close(fd_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  const std::string& Name() const { return name_; }
  // The file is the target now: its name is no longer ours to remove.
  int Release() {
    name_.clear();
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int dirFd_;
  int fd_ = -1;
  std::string path_;
  std::string name_;
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// Signals that end the program wait until the file has been swapped and checked, so that
// an interrupted save never leaves the target swapped out.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

void CopyBytes(int from, std::uint64_t size, int to, const std::string& toName) {
  std::vector<char> buffer(1u << 20);
  std::uint64_t at = 0;
  while (at < size) {
    if (int injected = InjectedFault(SaveStep::kWrite)) Fail("cannot write " + toName, injected);
    ssize_t n = ::pread(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - at), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read the workbook", errno);
    if (n == 0) throw std::runtime_error(kChangedOnDisk);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), static_cast<off_t>(at) + done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) Fail("cannot write " + toName, errno);
      done += w;
    }
    at += static_cast<std::uint64_t>(n);
  }
}

void WriteArchive(const SaveBase& base, const std::map<std::string, std::string>& parts,
                  const std::map<std::string, std::string>& storedNames, const TempFile& temp) {
  int err = 0;
  zip_t* archive = OpenFdArchive(base.fd, static_cast<std::uint64_t>(base.identity.size), temp.Fd(),
                                 [] { return InjectedFault(SaveStep::kWrite); }, &err);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot read the package again (" + why + ")");
  }
  auto fail = [&](const std::string& what) {
    std::string why = zip_error_strerror(zip_get_error(archive));
    zip_discard(archive);
    throw std::runtime_error(what + " (" + why + ")");
  };
  for (const auto& [name, bytes] : parts) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (!source) fail("cannot prepare " + name);
    auto stored = storedNames.find(name);
    zip_int64_t index = stored == storedNames.end() ? zip_name_locate(archive, name.c_str(), ZIP_FL_NOCASE)
                                                    : zip_name_locate(archive, stored->second.c_str(), 0);
    if (index >= 0) {
      if (zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0) != 0) {
        zip_source_free(source);
        fail("cannot replace " + name);
      }
    } else {
      index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        zip_source_free(source);
        fail("cannot add " + name);
      }
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  }
  // Entries not replaced keep their bytes: libzip copies an unchanged entry's compressed
  // data as it is.
  if (zip_close(archive) != 0) {
    const zip_error_t* error = zip_get_error(archive);
    const int system = zip_error_code_system(error);
    std::string why = zip_error_strerror(const_cast<zip_error_t*>(error));
    zip_discard(archive);
    if (zip_error_code_zip(error) == ZIP_ER_WRITE && system != 0) Fail("cannot write the new package", system);
    throw std::runtime_error("cannot write the new package (" + why + ")");
  }
}

bool Skippable(const char* name, int err) {
  if (err == ENOTSUP) return true;
  // Labels of the security modules and trusted attributes are the system's to set.
  return (err == EPERM || err == EACCES) &&
         (std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0);
}

// The extended attributes of `from`, the access control list among them, onto `to`.
void CopyExtendedAttributes(int from, int to, const std::string& toName) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) {
    if (errno == ENOTSUP) return;
    Fail("cannot read the extended attributes of the workbook", errno);
  }
  std::vector<char> names(static_cast<std::size_t>(size) + 1);
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) Fail("cannot read the extended attributes of the workbook", errno);
  std::vector<char> value;
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.data() + at)) + 1) {
    const char* name = names.data() + at;
    ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) {
      if (Skippable(name, errno)) continue;
      Fail(std::string("cannot read the extended attribute ") + name + " of the workbook", errno);
    }
    value.resize(static_cast<std::size_t>(length) + 1);
    length = ::fgetxattr(from, name, value.data(), value.size());
    if (length < 0) Fail(std::string("cannot read the extended attribute ") + name + " of the workbook", errno);
    if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(length), 0) != 0 && !Skippable(name, errno)) {
      Fail(std::string("cannot keep the extended attribute ") + name + " on " + toName, errno);
    }
  }
}

// Owner and group where allowed, permissions, then the access control list and the other
// extended attributes: the list comes last because setting the permissions rewrites its
// mask.
void KeepAttributes(int existingFd, const struct stat& existing, const TempFile& temp) {
  if (int injected = InjectedFault(SaveStep::kAttributes)) Fail("cannot set the permissions of " + temp.Path(), injected);
  if (::fchown(temp.Fd(), existing.st_uid, existing.st_gid) != 0) {
    // Only root gives a file away; the group is kept when the user is a member of it.
    (void)::fchown(temp.Fd(), static_cast<uid_t>(-1), existing.st_gid);
  }
  if (::fchmod(temp.Fd(), existing.st_mode & 07777) != 0) Fail("cannot set the permissions of " + temp.Path(), errno);
  CopyExtendedAttributes(existingFd, temp.Fd(), temp.Path());
}

bool IsReadOnly(const std::string& path, const struct stat& st) {
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno == EACCES || errno == EROFS || errno == EPERM;
  // Root may write anything; a file nobody may write is still one the user meant to keep.
  return ::geteuid() == 0 && (st.st_mode & 0222) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool Unchanged(const SaveBase& base) {
  auto now = IdentityOfFd(base.fd);
  return now && *now == base.identity;
}

// What a save into `target` will replace: nothing (a new name), or a regular file.
struct Target {
  std::string path;  // symbolic links resolved
  bool exists = false;
  struct stat st {};
};

Target ResolveTarget(const std::string& target) {
  Target out;
  out.path = target;
  struct stat link {};
  if (::lstat(target.c_str(), &link) != 0) {
    if (errno != ENOENT) Fail("cannot look at " + target, errno);
    return out;
  }
  if (S_ISLNK(link.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(target, ec);
    if (ec) throw std::runtime_error(target + " is a symbolic link to a file that does not exist");
    out.path = resolved.string();
  }
  if (::stat(out.path.c_str(), &out.st) != 0) Fail("cannot look at " + out.path, errno);
  if (!S_ISREG(out.st.st_mode)) {
    throw std::runtime_error(out.path + " is not a regular file; only a regular file or a new name can be written");
  }
  out.exists = true;
  return out;
}

void SyncFolder(int dirFd) { ::fsync(dirFd); }

}  // namespace

void SetSaveFaultHook(SaveFaultHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

int WritePackage(const SaveBase& base, const std::map<std::string, std::string>& parts,
                 const std::map<std::string, std::string>& storedNames, const std::string& target) {
  const bool inPlace = target == base.path;
  Target to = ResolveTarget(target);
  if (inPlace) {
    if (!to.exists) throw std::runtime_error("the file no longer exists");
    struct stat opened {};
    if (::fstat(base.fd, &opened) != 0 || !SameFile(opened, to.st) || !Unchanged(base)) {
      throw std::runtime_error(kChangedOnDisk);
    }
  } else if (to.exists && to.st.st_dev == base.identity.device && to.st.st_ino == base.identity.inode) {
    throw std::runtime_error(to.path + " is the workbook itself; save it instead");
  }
  if (inPlace && parts.empty()) return -1;  // nothing to change
  if (to.exists) {
    if (IsReadOnly(to.path, to.st)) throw std::runtime_error("the file is read-only; it was left as it is");
    if (to.st.st_nlink > 1) {
      // A new file under this name would leave the other names with the old content, and
      // writing into the file itself cannot be undone half-way: neither keeps the promise.
      throw std::runtime_error("the file has " + std::to_string(to.st.st_nlink - 1) +
                               " other name(s) (hard links), which a save would part from it; save it under "
                               "another name instead");
    }
  }

  const std::string folder = FolderOf(to.path);
  const std::string name = NameOf(to.path);
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) Fail("cannot open the folder " + folder, errno);
  RemoveAbandonedTemporaries(dir.Get(), name);

  TempFile temp(dir.Get(), folder, name);
  try {
    if (parts.empty()) {
      CopyBytes(base.fd, static_cast<std::uint64_t>(base.identity.size), temp.Fd(), temp.Path());
    } else {
      WriteArchive(base, parts, storedNames, temp);
    }
  } catch (const std::runtime_error&) {
    // Bytes read from a file that another program was rewriting in place mean nothing.
    if (!Unchanged(base)) throw std::runtime_error(kChangedOnDisk);
    throw;
  }
  if (!Unchanged(base)) throw std::runtime_error(kChangedOnDisk);

  // The attributes come from the file being replaced: for a save in place, the one that
  // was opened; whether it is still the one at the name is settled by the swap.
  Descriptor other(to.exists && !inPlace ? ::open(to.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                                         : -1);
  if (to.exists) {
    const int existing = inPlace ? base.fd : other.Get();
    struct stat now {};
    if (existing < 0 || ::fstat(existing, &now) != 0 || !SameFile(now, to.st)) {
      throw std::runtime_error(to.path + " was replaced by another program meanwhile");
    }
    KeepAttributes(existing, now, temp);
  } else {
    if (int injected = InjectedFault(SaveStep::kAttributes)) Fail("cannot set the permissions of " + temp.Path(), injected);
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(temp.Fd(), 0666 & ~mask) != 0) Fail("cannot set the permissions of " + temp.Path(), errno);
  }

  int injected = InjectedFault(SaveStep::kSync);
  if (injected == 0 && ::fsync(temp.Fd()) != 0) injected = errno;
  if (injected) Fail("cannot write " + temp.Path() + " to disk", injected);

  SignalsHeld held;
  if (int err = InjectedFault(SaveStep::kReplace)) Fail("cannot replace " + to.path, err);
  if (!to.exists) {
    // A new name: never over a file another program made there meanwhile.
    if (::renameat2(dir.Get(), temp.Name().c_str(), dir.Get(), name.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno != EINVAL && errno != ENOSYS) {
        if (errno == EEXIST) throw std::runtime_error(to.path + " was created by another program meanwhile");
        Fail("cannot create " + to.path, errno);
      }
      if (::linkat(dir.Get(), temp.Name().c_str(), dir.Get(), name.c_str(), 0) != 0) {
        if (errno == EEXIST) throw std::runtime_error(to.path + " was created by another program meanwhile");
        Fail("cannot create " + to.path, errno);
      }
      ::unlinkat(dir.Get(), temp.Name().c_str(), 0);
    }
    SyncFolder(dir.Get());
    return temp.Release();
  }

  // The swap puts the new file in place and the old one under the temporary name in one
  // step; what was swapped out tells whether it was still the file we opened.
  if (::renameat2(dir.Get(), temp.Name().c_str(), dir.Get(), name.c_str(), RENAME_EXCHANGE) == 0) {
    struct stat out {};
    const bool same = ::fstatat(dir.Get(), temp.Name().c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                      SameFile(out, to.st) && (!inPlace || Unchanged(base));
    if (!same) {
      ::renameat2(dir.Get(), temp.Name().c_str(), dir.Get(), name.c_str(), RENAME_EXCHANGE);
      throw std::runtime_error(inPlace ? kChangedOnDisk : to.path + " was replaced by another program meanwhile");
    }
    // The temporary name now holds the old file: TempFile removes it.
    int fd = temp.Fd();
    SyncFolder(dir.Get());
    const int kept = ::dup(fd);
    if (kept < 0) Fail("cannot keep the saved file open", errno);
    return kept;
  }
  if (errno != EINVAL && errno != ENOSYS) Fail("cannot replace " + to.path, errno);
  // A file system without the swap: the same check just before a plain rename.
  struct stat now {};
  if (::fstatat(dir.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(now, to.st) ||
      (inPlace && !Unchanged(base))) {
    throw std::runtime_error(inPlace ? kChangedOnDisk : to.path + " was replaced by another program meanwhile");
  }
  if (::renameat(dir.Get(), temp.Name().c_str(), dir.Get(), name.c_str()) != 0) Fail("cannot replace " + to.path, errno);
  SyncFolder(dir.Get());
  return temp.Release();
}

}  // namespace kolvard::ooxml
