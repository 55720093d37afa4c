#pragma once

// Replacing a file whole, so that a failure at any point leaves the old one as it was: the
// new content goes to a temporary file in the same folder (Begin), is flushed to disk (Sync)
// and then takes the target's name in one step (a Commit); until then, or when anything
// fails, the temporary file is removed again (Rollback, also on destruction).
//
// Each step asks the fault hook first: a non-zero errno value makes that step fail as if the
// system had returned it, so that tests can fail every step of a real write. The steps return
// errno values, not messages: each caller names its own file in its own words.

#include <sys/stat.h>
#include <sys/types.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <functional>
#include <string>
#include <string_view>

namespace kolvard::app {

enum class FileStep { kCreate, kWrite, kAttributes, kSync, kReplace };
// Called before each step; returns 0, or the errno value the step fails with. It may also
// act (change the target, for instance) to play another program at that moment.
using FileFault = std::function<int(FileStep)>;

class AtomicFile {
 public:
  // `dirFd`: the folder, open (the caller keeps it open while this lives); `folder`: its path.
  AtomicFile(int dirFd, std::string folder, FileFault fault = nullptr);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file `namePrefix` + six random characters in the folder, with an
  // exclusive flock held on it while it lives (CleanAbandoned leaves a locked file alone).
  // On Windows `dirFd` is unused (-1) and the file is opened without write sharing.
  int Begin(const std::string& namePrefix);

  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }  // folder + "/" + name
  const std::string& Name() const { return name_; }

  // The fault hook's answer for `step`, for writers that write through Fd() themselves.
  int Fault(FileStep step) const { return fault_ ? fault_(step) : 0; }
  // Writes all of `bytes` at `offset`.
  int WriteAt(const void* bytes, std::size_t size, off_t offset);
#ifndef _WIN32
  // The permissions `mode`; with `from`, its owner and group first, and its extended
  // attributes (the access control list among them) after: setting the permissions
  // rewrites the list's mask. Throws std::runtime_error naming `fromName` ("the workbook")
  // when the owner, the group or an attribute cannot be kept (only root gives a file
  // away, and only a member of a group gives it that group); returns an errno value for
  // the permissions.
  int SetMode(mode_t mode);
  int KeepAttributes(int from, const struct stat& fromStat, const std::string& fromName);
#endif
  int Sync();

  // Gives the temporary file the name `name` in the folder, never over a file that is there
  // (EEXIST then). The folder is synced.
  int CommitNew(const std::string& name);
#ifndef _WIN32
  // Swaps the temporary file with `name` in one step, when the file system can, and asks
  // `ours` about the file swapped out; when it is not the one expected the swap is undone
  // and `*notOurs` is set. Without the swap, `ours` is asked about the file at `name`
  // before a plain rename. After a swap the temporary name holds the old file, which
  // Rollback removes. The folder is synced.
  int CommitExchange(const std::string& name, const std::function<bool(const struct stat&)>& ours, bool* notOurs);
  // A plain rename over `name`, whatever is there. The folder is synced.
  int CommitOver(const std::string& name);
#else
  // Puts the file in place of `name` with ReplaceFileW, which gives it the replaced
  // file's attributes, security descriptor and alternate streams; `ours` is asked first
  // about the file at `name` (its handle, opened without following a link), and when it
  // says no, `*notOurs` is set and nothing is replaced.
  int CommitReplace(const std::string& name, const std::function<bool(HANDLE)>& ours, bool* notOurs);
#endif

  // The file written, kept open by the caller after the commit: a descriptor of its own.
  int DuplicateFd() const;
  // Removes the temporary name (the new file before a commit; the old one after a swap).
  void Rollback();

 private:
  int Injected(FileStep step) const { return Fault(step); }
#ifndef _WIN32
  void SyncFolder() const;
#endif

  int dirFd_;
  std::string folder_;
  FileFault fault_;
  int fd_ = -1;
  std::string path_;
  std::string name_;
  bool named_ = false;  // the temporary name is ours to remove
};

// Removes temporary files named `prefix` + "<pid>-XXXXXX" (six letters or digits, as Begin
// makes them, nothing else) whose writer is gone: `running`
// says whether a pid still runs, and a file still flock'ed is left alone. On Windows
// `dirFd` is unused and `folder` names the folder.
void RemoveAbandonedTemporaries(int dirFd, const std::string& prefix, const std::function<bool(pid_t)>& running,
                                const std::string& folder = {});
// Whether the name after `prefix` is "<pid>-XXXXXX" of a pid other than this process's;
// the pid in `*pid`.
bool IsTemporaryOfAnother(std::string_view entryName, const std::string& prefix, pid_t* pid);

}  // namespace kolvard::app
