#include "settings/hive_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/atomic_file.h"
#include "base/file_facts.h"

namespace kolvard::settings {

namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "of an unknown kind";
}

// A descriptor that is a regular file, or the message that refuses it.
std::string NotRegularProblem(int fd, const std::filesystem::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "Cannot read settings file '" + path.string() + "': " + ErrnoText(errno);
  if (S_ISREG(st.st_mode)) return {};
  return "Cannot read settings file '" + path.string() + "': it is " + FileKind(st.st_mode) + ", not a regular file";
}

// Something that cannot be opened at all (a socket) is refused the same way when it is no
// regular file; empty otherwise.
std::string NotRegularPath(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return "Cannot read settings file '" + path.string() + "': it is " + FileKind(st.st_mode) + ", not a regular file";
}

// Errors that mean the folder takes no new file, not that this file or its data is wrong.
bool FolderRefuses(int error) { return error == EACCES || error == EPERM || error == EROFS; }

std::mutex g_faultMutex;
app::FileFault g_fault;

int HiveFault(app::FileStep step) {
  app::FileFault fault;
  {
    std::lock_guard lock(g_faultMutex);
    fault = g_fault;
  }
  return fault ? fault(step) : 0;
}

}  // namespace

void SetHiveFileFaultHook(app::FileFault fault) {
  std::lock_guard lock(g_faultMutex);
  g_fault = std::move(fault);
}

std::filesystem::path HiveFilePath() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    std::filesystem::path home;
    const char* env = std::getenv("HOME");
    if (env != nullptr && env[0] == '/') {
      home = env;
    } else {
      char buffer[4096];
      passwd entry{};
      passwd* found = nullptr;
      if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
          found->pw_dir != nullptr && found->pw_dir[0] == '/')
        home = found->pw_dir;
    }
    if (home.empty()) return {};
    base = home / ".config";
  }
  return base / "Tavrenik" / "registry.reg";
}

HiveFile::HiveFile(std::filesystem::path path) : path_(std::move(path)) {}

HiveFile::Lock::Lock(const HiveFile& file) : path_(file.path_) {
  auto fail = [this](int error) {
    return EHiveFileError("Cannot lock settings file '" + path_.string() + "': " + ErrnoText(error));
  };
  // The file is replaced whole by a rename, so a lock taken on it may turn out to be on a
  // version that is already gone; then the new one is locked instead.
  while (true) {
    // O_NONBLOCK: a named pipe put in the file's place must not stop the program for ever.
    fd_ = FileDescriptor(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_.Valid() && errno == ENOENT) {
      // Without O_EXCL, so that a link to a file not yet made makes that file.
      fd_ = FileDescriptor(::open(path_.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
      created_ = fd_.Valid();
    }
    if (!fd_.Valid()) {
      const int error = errno;
      if (const std::string problem = NotRegularPath(path_); !problem.empty()) throw EHiveFileFormatError(problem);
      throw fail(error);
    }
    if (const std::string problem = NotRegularProblem(fd_.Get(), path_); !problem.empty()) {
      throw EHiveFileFormatError(problem);
    }
    // Closing the descriptor releases the lock.
    while (::flock(fd_.Get(), LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      throw fail(errno);
    }
    struct stat locked {
    }, current{};
    if (::fstat(fd_.Get(), &locked) == 0 && ::stat(path_.c_str(), &current) == 0 && SameFile(locked, current)) return;
    fd_ = FileDescriptor();
    created_ = false;
  }
}

void HiveFile::Lock::DropIfCreatedEmpty() {
  struct stat st {};
  if (created_ && ::fstat(fd_.Get(), &st) == 0 && st.st_size == 0) ::unlink(path_.c_str());
}

Hive HiveFile::Read() const {
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer that never comes. A
  // link is followed: the file may be kept elsewhere.
  const FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.Valid()) {
    const int error = errno;
    if (error == ENOENT) return {};
    if (const std::string problem = NotRegularPath(path_); !problem.empty()) throw EHiveFileFormatError(problem);
    throw EHiveFileError("Cannot read settings file '" + path_.string() + "': " + ErrnoText(error));
  }
  if (const std::string problem = NotRegularProblem(fd.Get(), path_); !problem.empty()) {
    throw EHiveFileFormatError(problem);
  }
  std::string text;
  char buffer[16384];
  while (true) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EHiveFileError("Cannot read settings file '" + path_.string() + "': " + ErrnoText(errno));
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  try {
    return ParseHive(text);
  } catch (const EHiveParseError& e) {
    throw EHiveFileFormatError("Cannot read settings file '" + path_.string() + "': " + e.what());
  }
}

void HiveFile::WriteLocked(const Hive& hive) const {
  std::string text;
  try {
    text = FormatHive(hive);
  } catch (const std::invalid_argument& e) {
    throw EHiveFileError("Cannot write settings file '" + path_.string() + "': " + e.what());
  }

  // A file that is a link to one kept elsewhere (a dotfiles folder, say) stays a link.
  std::filesystem::path target = path_;
  std::error_code ec;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, ec); ++hops) {
    const std::filesystem::path link = std::filesystem::read_symlink(target, ec);
    if (ec) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }

  // The file of our own is private to the user; one kept elsewhere keeps its permissions.
  mode_t mode = 0600;
  struct stat targetStat {};
  if (target != path_ && ::stat(target.c_str(), &targetStat) == 0 && S_ISREG(targetStat.st_mode))
    mode = targetStat.st_mode & 07777;

  const std::string folder = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  auto cannotCreate = [&](int error) {
    const std::string message = "Cannot write settings file '" + target.string() + "': ";
    if (FolderRefuses(error))
      throw EHiveFolderNotWritable(message + "cannot create a file in its folder '" + folder +
                                   "': " + ErrnoText(error));
    throw EHiveFileError(message + ErrnoText(error));
  };
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) cannotCreate(errno);
  app::AtomicFile temp(dir.Get(), folder, HiveFault);
  if (const int error = temp.Begin(target.filename().string() + ".")) cannotCreate(error);
  auto fail = [&](const std::string& what, int error) {
    return EHiveFileError("Cannot " + what + " settings file '" + temp.Path() + "': " + ErrnoText(error));
  };
  int error = temp.SetMode(mode);
  if (error == 0) error = temp.WriteAt(text.data(), text.size(), 0);
  if (error == 0) error = temp.Sync();
  if (error != 0) throw fail("write", error);
  if (const int renameError = temp.CommitOver(target.filename().string())) throw fail("rename", renameError);
}

void HiveFile::CreateFolder() const {
  std::filesystem::path prefix;
  for (const auto& part : path_.parent_path()) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
      throw EHiveFileError("Cannot create folder '" + prefix.string() + "': " + ErrnoText(errno));
  }
  struct stat st {};
  if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EHiveFileError("Cannot create folder '" + prefix.string() + "': " + ErrnoText(ENOTDIR));
}

bool HiveFile::Writable() const {
  const std::filesystem::path folder = path_.parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(folder.c_str(), W_OK | X_OK) != 0)
    return false;
  if (::stat(path_.c_str(), &st) != 0) return errno == ENOENT;
  return !IsReadOnly(path_.string(), st);
}

}  // namespace kolvard::settings
