// The atomic file writer's steps on Windows: the temporary file beside the target, flushed
// with FlushFileBuffers and put in place with ReplaceFileW (or MoveFileExW for a new
// name); what a later save finds of a writer that is gone is removed by the pid in its name.

#include <io.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <vector>

#include "base/atomic_file.h"
#include "base/windows/file_api.h"

namespace kolvard::app {

namespace {

std::wstring Joined(const std::string& folder, const std::string& name) { return win::ApiPath(folder + "\\" + name); }

int LastErrno() { return win::ErrnoOf(::GetLastError()); }

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

AtomicFile::~AtomicFile() {
  Rollback();
  if (fd_ >= 0) ::close(fd_);
}

int AtomicFile::Begin(const std::string& namePrefix) {
  if (int err = Injected(FileStep::kCreate)) return err;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = namePrefix;
    for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    // DELETE: a failed save removes it through this handle. Readers are let in, writers
    // and deleters are not.
    HANDLE handle = ::CreateFileW(Joined(folder_, name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      return LastErrno();
    }
    fd_ = win::FdOfHandle(handle, false);
    if (fd_ < 0) return errno;
    name_ = name;
    path_ = folder_ + "\\" + name;
    named_ = true;
    return 0;
  }
  return EEXIST;
}

int AtomicFile::Sync() {
  if (int err = Injected(FileStep::kSync)) return err;
  return ::FlushFileBuffers(win::HandleOfFd(fd_)) ? 0 : LastErrno();
}

int AtomicFile::CommitNew(const std::string& name) {
  if (int err = Injected(FileStep::kReplace)) return err;
  // Renamed through its own handle, which stays open on it; without ReplaceIfExists a file
  // made under the name meanwhile stays.
  const std::wstring to = Joined(folder_, name);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::copy(to.begin(), to.end(), rename->FileName);
  if (!::SetFileInformationByHandle(win::HandleOfFd(fd_), FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
    return LastErrno();
  }
  named_ = false;
  return 0;
}

int AtomicFile::CommitReplace(const std::string& name, const std::function<bool(HANDLE)>& ours, bool* notOurs) {
  *notOurs = false;
  if (int err = Injected(FileStep::kReplace)) return err;
  const std::wstring target = Joined(folder_, name);
  {
    HANDLE there = ::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (there == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
        *notOurs = true;
        return 0;
      }
      return LastErrno();
    }
    const bool same = ours(there);
    ::CloseHandle(there);
    if (!same) {
      *notOurs = true;
      return 0;
    }
  }
  // ReplaceFileW opens the new file for itself alone: this handle lets go of it first, and
  // the file is opened again at its new name, as the same file (its volume and index).
  BY_HANDLE_FILE_INFORMATION written{};
  if (!::GetFileInformationByHandle(win::HandleOfFd(fd_), &written)) return LastErrno();
  ::close(fd_);
  fd_ = -1;
  // The replaced file goes to a name of the temporary files' form, and is removed from
  // there: at once, or, while the workbook's old handle still reads it, when that closes.
  // One left by a writer that was killed is removed by a later save.
  std::string backup = name_;
  std::random_device random;
  for (std::size_t i = backup.size() - 6; i < backup.size(); ++i)
    backup[i] = kLetters[random() % (sizeof kLetters - 1)];
  const std::wstring backupPath = Joined(folder_, backup);
  if (!::ReplaceFileW(target.c_str(), Joined(folder_, name_).c_str(), backupPath.c_str(),
                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    return LastErrno();
  }
  named_ = false;
  ::DeleteFileW(backupPath.c_str());
  HANDLE reopened = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reopened == INVALID_HANDLE_VALUE) return 0;  // in place; DuplicateFd says it cannot be kept open
  BY_HANDLE_FILE_INFORMATION now{};
  if (!::GetFileInformationByHandle(reopened, &now) || now.dwVolumeSerialNumber != written.dwVolumeSerialNumber ||
      now.nFileIndexHigh != written.nFileIndexHigh || now.nFileIndexLow != written.nFileIndexLow) {
    ::CloseHandle(reopened);
    return 0;
  }
  fd_ = win::FdOfHandle(reopened, true);
  return 0;
}

int AtomicFile::DuplicateFd() const {
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), win::HandleOfFd(fd_), ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    errno = LastErrno();
    return -1;
  }
  return win::FdOfHandle(copy, false);
}

void AtomicFile::Rollback() {
  if (!named_) return;
  // The file is open here without delete sharing for others, so it is marked for deletion
  // through this handle, which is what lets it go even while open.
  FILE_DISPOSITION_INFO gone{TRUE};
  if (fd_ < 0 || !::SetFileInformationByHandle(win::HandleOfFd(fd_), FileDispositionInfo, &gone, sizeof gone)) {
    ::DeleteFileW(Joined(folder_, name_).c_str());
  }
  named_ = false;
}

void RemoveAbandonedTemporaries(int, const std::string& prefix, const std::function<bool(pid_t)>& running,
                                const std::string& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW(Joined(folder, prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string entryName = win::Utf8(found.cFileName);
    pid_t pid = 0;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !IsTemporaryOfAnother(entryName, prefix, &pid) || running(pid)) {
      continue;
    }
    // A writer that still has it open (a pid reused meanwhile) keeps it: deleting fails.
    ::DeleteFileW(Joined(folder, entryName).c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

}  // namespace kolvard::app
