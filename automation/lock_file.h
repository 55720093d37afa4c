#pragma once

// Who holds a workbook open for editing, and holding it ourselves.
//
// The office suite leaves ".~lock.NAME#" beside a document it has open: one line of five
// comma-separated fields (full name, account, host, time, profile URL). kolvard writes the
// same file while it edits a workbook, so that office users see who has it, and puts
// "kolvard:PID" where an office puts its profile. The other platform's spreadsheet
// application leaves an owner file "~$NAME" beside a workbook on a shared folder instead.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kolvard::automation {

#ifndef _WIN32
// A file: URL for a local path (made absolute) and back.
std::string FileUrlOf(const std::string& path);
std::string PathOfFileUrl(const std::string& url);

// The office's default profile of a user, as a file: URL.
std::string DefaultProfileUrl(uid_t uid);
std::string DefaultProfileUrl();
// Profile URLs compare without a trailing slash.
std::string CanonicalProfileUrl(std::string url);
#endif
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

#ifndef _WIN32
// An office process running on this machine, and the profile (a file: URL) it runs with.
struct OfficeProcess {
  pid_t pid = 0;
  uid_t owner = 0;
  std::string profileUrl;
};
std::vector<OfficeProcess> RunningOffices();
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
// process; the lock file goes when the last of them lets go.
class EditLock {
 public:
  // On Windows the lock is the owner file, "~$NAME", made hidden and held open while
  // the workbook is edited; an office's lock file is honoured but none is written.
  // `documentPath`: absolute, symbolic links resolved. Throws WorkbookLocked when a live
  // writer holds the workbook (a lock file of a running office or kolvard, one from another
  // machine, or an owner file). A lock left by a writer of this machine that no longer runs
  // is taken over. Returns nullptr when the folder does not let us write a lock file: the
  // workbook can then be read, and a save will fail on the folder anyway.
  static std::shared_ptr<EditLock> Acquire(const std::string& documentPath);
  ~EditLock();
  EditLock(const EditLock&) = delete;
  EditLock& operator=(const EditLock&) = delete;

  const std::string& LockPath() const { return lockPath_; }

 private:
  EditLock(std::string documentPath, std::string lockPath, int fd);
  std::string documentPath_;
  std::string lockPath_;
  int fd_;
};

}  // namespace kolvard::automation
