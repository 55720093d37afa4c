#include "automation/ooxml/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kolvard::ooxml {

namespace {

std::mutex g_hookMutex;
SaveFaultHook g_hook;

int InjectedFault(SaveStep step) {
  std::lock_guard lock(g_hookMutex);
  return g_hook ? g_hook(step) : 0;
}

[[noreturn]] void Fail(const std::string& what, int err) {
  throw std::runtime_error(what + ": " + std::strerror(err));
}

// Removes the temporary file unless the save got as far as renaming it.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return path_; }
  void Release() { path_.clear(); }

 private:
  std::string path_;
};

void WriteAll(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot write " + name, errno);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void CopyFile(const std::string& from, int toFd, const std::string& toName) {
  if (int err = InjectedFault(SaveStep::kCopy)) Fail("cannot write " + toName, err);
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) Fail("cannot read " + from, errno);
  std::vector<char> buffer(1u << 20);
  while (true) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(in);
      Fail("cannot read " + from, err);
    }
    if (n == 0) break;
    try {
      WriteAll(toFd, buffer.data(), static_cast<std::size_t>(n), toName);
    } catch (...) {
      ::close(in);
      throw;
    }
  }
  ::close(in);
}

void ApplyParts(const std::string& zipPath, const std::map<std::string, std::string>& parts,
                const std::map<std::string, std::string>& storedNames) {
  int err = 0;
  zip_t* archive = zip_open(zipPath.c_str(), 0, &err);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot reopen the copy of the package (" + why + ")");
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
    // A part added by an earlier save of this session is in the base file already.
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
  if (int injected = InjectedFault(SaveStep::kWrite)) {
    zip_discard(archive);
    Fail("cannot write the new package", injected);
  }
  if (zip_close(archive) != 0) fail("cannot write the new package");
}

}  // namespace

void SetSaveFaultHook(SaveFaultHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

void WritePackage(const std::string& basePath, const std::map<std::string, std::string>& parts,
                  const std::map<std::string, std::string>& storedNames, const std::string& target) {
  std::filesystem::path targetPath(target);
  std::string folder = targetPath.parent_path().string();
  if (folder.empty()) folder = ".";
  std::string pattern = folder + "/." + targetPath.filename().string() + ".kolvard-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) Fail("cannot create a temporary file in " + folder, errno);
  TempFile temp(name.data());
  try {
    CopyFile(basePath, fd, temp.Path());
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) Fail("cannot write " + temp.Path(), errno);

  // Entries not replaced keep their bytes: libzip copies unchanged entries of an archive
  // it rewrites as they are, compressed data included.
  if (!parts.empty()) ApplyParts(temp.Path(), parts, storedNames);

  struct stat existing {};
  bool targetExists = ::stat(target.c_str(), &existing) == 0;
  mode_t mode;
  if (targetExists) {
    mode = existing.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  int syncFd = ::open(temp.Path().c_str(), O_RDONLY | O_CLOEXEC);
  if (syncFd < 0) Fail("cannot open " + temp.Path(), errno);
  int injected = InjectedFault(SaveStep::kSync);
  if (injected == 0 && targetExists) {
    if (::fchown(syncFd, existing.st_uid, existing.st_gid) != 0) {
      // Only the owner's root can give a file away; the owner keeps it either way.
    }
  }
  if (injected == 0 && ::fchmod(syncFd, mode) != 0) injected = errno;
  if (injected == 0 && ::fsync(syncFd) != 0) injected = errno;
  ::close(syncFd);
  if (injected) Fail("cannot write " + temp.Path() + " to disk", injected);

  if (int err = InjectedFault(SaveStep::kRename)) Fail("cannot replace " + target, err);
  if (::rename(temp.Path().c_str(), target.c_str()) != 0) Fail("cannot replace " + target, errno);
  temp.Release();
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
}

}  // namespace kolvard::ooxml
