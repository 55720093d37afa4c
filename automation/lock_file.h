#pragma once

// Who holds a workbook open for editing, and holding it ourselves.
//
// The office suite leaves ".~lock.NAME#" beside a document it has open: one line of five
// comma-separated fields (full name, account, host, time, profile URL). kolvard writes the
// same file while it edits a workbook, so that office users see who has it, and puts
// "kolvard:PID" where an office puts its profile. The other platform's spreadsheet
// application leaves an owner file "~$NAME" beside a workbook on a shared folder instead.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kolvard::automation {

std::string ThisHost();

struct OfficeLock {
  std::string lockPath;
  std::string userName;  // the office's idea of the user's full name; may be empty
  std::string account;   // the system user
  std::string host;
  std::string since;
  std::string profileUrl;
};
std::string LockFilePath(const std::string& documentPath);
// Nothing when there is no lock file or it is not one (too few fields).
std::optional<OfficeLock> ReadOfficeLock(const std::string& documentPath);
// The process that wrote the lock when kolvard wrote it.
std::optional<pid_t> KolvardLockPid(const OfficeLock& lock);

enum class LockOwner {
  None,         // no lock file, or one whose writer no longer runs
  ThisProcess,  // this very process (an earlier Connect to the same workbook)
  ThisUser,     // an office of this user on this machine has the document open
  OtherUser,    // an office of another user on this machine
  OtherHost,    // a writer on another machine (the file is on a shared folder)
  Kolvard,      // another kolvard process on this machine is editing it
};
#ifndef _WIN32
// Who holds the document open, judging the lock by the processes that run here.
LockOwner OwnerOf(const OfficeLock& lock);
#endif
// Whether a process of this machine runs (one of another user's counts).
bool ProcessRuns(pid_t pid);
// "Ann Lee (ann), since 15.12.2026 10:00", for messages.
std::string HeldBy(const OfficeLock& lock);

// A lock file that holds no lock (empty, or cut short) counts as one still being written for
// this long after it last changed: an office makes its lock file first and writes it next.
inline constexpr std::chrono::seconds kLockBeingWritten{5};
// Whether the lock file beside a document holds no lock yet but changed less than
// kLockBeingWritten ago.
bool LockBeingWritten(const std::string& documentPath);
// What refuses a document whose lock file is being written: "its lock file ... try again
// in a moment".
std::string BeingWrittenRefusal(const std::string& lockPath);

#ifdef _WIN32
// What refuses a workbook that another program has open for writing: the programs the
// system's Restart Manager names as using it ("it is open for writing in Notepad (process
// 4242); close it there first"), or "another program has it open for writing; close it
// there first" when it names none.
std::string OpenForWritingRefusal(const std::string& documentPath);
#endif

// "~$NAME" beside the workbook, and the user name it records.
std::string OwnerFilePath(const std::string& documentPath);
std::optional<std::string> ReadOwnerFile(const std::string& documentPath);

// Someone else holds the workbook; the message names them.
class WorkbookLocked : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// This process's lock on one workbook. Acquire shares one lock among the callers of a
// process; the lock file goes when the last of them lets go, unless someone has written
// over it meanwhile (an office told to open the workbook all the same makes the lock its
// own that way).
class EditLock {
 public:
  // On Windows the lock is the owner file, "~$NAME", made hidden and held open while
  // the workbook is edited; an office's lock file is honoured but none is written.
  // `documentPath`: absolute, symbolic links resolved. Throws WorkbookLocked when a live
  // writer holds the workbook (a lock file of a running office or kolvard, one from another
  // machine, one still being written, or an owner file). A lock left by a writer of this
  // machine that no longer runs is taken over. Returns nullptr when the folder does not let
  // us write a lock file: the workbook can then be read, and a save will fail on the folder
  // anyway.
  static std::shared_ptr<EditLock> Acquire(const std::string& documentPath);
  ~EditLock();
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;

  const std::string& LockPath() const { return lockPath_; }

 private:
  EditLock(std::string documentPath, std::string lockPath, int fd, std::string text);
  std::string documentPath_;
  std::string lockPath_;
  int fd_;
  std::string text_;  // what this process wrote into the lock file
};

}  // namespace kolvard::automation
