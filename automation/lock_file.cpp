#include "automation/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "base/file_facts.h"
#include "base/text.h"
#ifdef _WIN32
#include "base/windows/file_api.h"
// After <windows.h>, which it needs.
#include <restartmanager.h>
#else
#include "automation/office_profiles.h"
#endif

namespace kolvard::automation {

namespace {

constexpr std::string_view kKolvardProfile = "kolvard:";

// A lock file is one line of five fields: a name, an account, a host name, a time and a
// profile URL (a path, partly percent-encoded); none comes near this, escaped or not. An owner
// file is 162 bytes, of which only the first name is read.
constexpr std::size_t kLockFileLimit = std::size_t{64} << 10;
constexpr std::size_t kOwnerFileLimit = 4096;

std::string NotARegularFile(const std::string& what, const std::string& path) {
  return "its " + what + " " + path + " is not a regular file (a folder, a pipe, a device or a link); " +
         "nothing edits it while that is there";
}

// One line of five comma-separated fields, the last ending in ';'. Commas inside a field
// are escaped with a backslash.
std::optional<OfficeLock> ParseLock(const std::string& text, const std::string& lockPath) {
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      fields.back() += text[++i];
    } else if (c == ',') {
      fields.emplace_back();
    } else if (c == ';' || c == '\n' || c == '\r') {
      if (fields.size() >= 5) break;
    } else {
      fields.back() += c;
    }
  }
  if (fields.size() < 5) return std::nullopt;
  OfficeLock lock;
  lock.lockPath = lockPath;
  lock.userName = fields[0];
  lock.account = fields[1];
  lock.host = fields[2];
  lock.since = fields[3];
  lock.profileUrl = fields[4];
  return lock;
}

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
#else
constexpr const char* kSeparators = "/";
#endif

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

#ifndef _WIN32
std::string Escaped(const std::string& field) {
  std::string out;
  for (char c : field) {
    if (c == ',' || c == ';' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Whether a kolvard process still holds the lock file open: holders keep an exclusive
// flock on it for as long as they hold the workbook.
enum class FlockState { Held, Free, Unknown };
FlockState FlockStateOf(int fd) {
  if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
    ::flock(fd, LOCK_UN);
    return FlockState::Free;
  }
  return errno == EWOULDBLOCK ? FlockState::Held : FlockState::Unknown;
}

// A kolvard lock judged by its flock; where the file system has no flock, by its pid.
LockOwner KolvardOwner(const OfficeLock& lock, pid_t pid, FlockState flock) {
  if (lock.host != ThisHost()) return LockOwner::OtherHost;
  switch (flock) {
    case FlockState::Held: return pid == ::getpid() ? LockOwner::ThisProcess : LockOwner::Kolvard;
    case FlockState::Free: return LockOwner::None;
    case FlockState::Unknown: break;
  }
  if (pid == ::getpid()) return LockOwner::ThisProcess;
  return ProcessRuns(pid) ? LockOwner::Kolvard : LockOwner::None;
}

LockOwner OfficeOwner(const OfficeLock& lock) {
  if (lock.host != ThisHost()) return LockOwner::OtherHost;
  LockOwner found = LockOwner::None;
  for (const OfficeProcess& office : RunningOffices()) {
    if (!SameProfile(office.profileUrl, lock.profileUrl)) continue;
    if (office.owner == ::getuid()) return LockOwner::ThisUser;
    found = LockOwner::OtherUser;
  }
  return found;
}

std::string Refusal(const OfficeLock& lock, LockOwner owner) {
  const auto pid = KolvardLockPid(lock);
  switch (owner) {
    case LockOwner::Kolvard:
      return "it is being edited by kolvard (process " + std::to_string(pid.value_or(0)) + ") of " + HeldBy(lock) +
             "; try again once that has finished";
    case LockOwner::OtherHost:
      return std::string("it is open in ") + (pid ? "kolvard" : "the office suite") + " on " + lock.host + " by " +
             HeldBy(lock) + "; close it there first (if nobody has it open, delete " + lock.lockPath + ")";
    case LockOwner::OtherUser:
      return "it is open in the office suite of " + HeldBy(lock) +
             " on this machine; it can be changed once they "
             "close it";
    case LockOwner::ThisUser: return "it is open in your office suite; close it there first";
    case LockOwner::None:
    case LockOwner::ThisProcess: break;
  }
  return {};
}

std::string FullName() {
  const passwd* entry = ::getpwuid(::getuid());
  if (!entry || !entry->pw_gecos) return {};
  std::string gecos = entry->pw_gecos;
  return gecos.substr(0, gecos.find(','));
}

std::string Account() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry && entry->pw_name) return entry->pw_name;
  return std::to_string(::getuid());
}

std::string Now() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M", &local);
  return text;
}

std::string OwnLockText() {
  return Escaped(FullName()) + "," + Escaped(Account()) + "," + Escaped(ThisHost()) + "," + Now() + "," +
         std::string(kKolvardProfile) + std::to_string(::getpid()) + ";";
}

// Whether a file changed less than kLockBeingWritten ago. A change time ahead of the clock
// (another machine's, for a shared folder) counts as recent too.
bool ChangedJustNow(const struct stat& st) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - st.st_ctim.tv_sec < kLockBeingWritten.count();
}

bool CannotWriteHere(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Our lock's contents in a new file beside the lock file, already flocked, so that the
// lock file never shows up empty or unheld. Returns -1 with errno set on failure.
int WriteCandidate(const std::string& lockPath, const std::string& text, std::string& candidatePath) {
  std::string pattern = lockPath + ".kolvard-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  candidatePath = pattern;
  bool ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fchmod(fd, 0644) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!ok) {
    int err = errno;
    ::unlink(candidatePath.c_str());
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

#endif

std::mutex g_heldMutex;
std::map<std::string, std::weak_ptr<EditLock>>& HeldLocks() {
  static std::map<std::string, std::weak_ptr<EditLock>> held;
  return held;
}

// This process's lock on the workbook when another caller holds it already; g_heldMutex held.
std::shared_ptr<EditLock> AlreadyHeld(const std::string& documentPath) {
  auto& held = HeldLocks();
  std::erase_if(held, [](const auto& entry) { return entry.second.expired(); });
  const auto it = held.find(documentPath);
  return it == held.end() ? nullptr : it->second.lock();
}

}  // namespace

#ifndef _WIN32
std::string ThisHost() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

#endif

std::string LockFilePath(const std::string& documentPath) {
  return FolderOf(documentPath) + ".~lock." + NameOf(documentPath) + "#";
}

std::optional<OfficeLock> ReadOfficeLock(const std::string& documentPath) {
  const std::string lockPath = LockFilePath(documentPath);
  std::string text;
  if (ReadSmallFile(lockPath, kLockFileLimit, &text) != SmallFileRead::kRead) return std::nullopt;
  return ParseLock(text, lockPath);
}

std::optional<pid_t> KolvardLockPid(const OfficeLock& lock) {
  std::string_view profile = lock.profileUrl;
  if (profile.substr(0, kKolvardProfile.size()) != kKolvardProfile) return std::nullopt;
  profile.remove_prefix(kKolvardProfile.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(profile.data(), profile.data() + profile.size(), pid);
  if (ec != std::errc() || end != profile.data() + profile.size() || pid <= 0) return std::nullopt;
  return pid;
}

#ifndef _WIN32
bool ProcessRuns(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool LockBeingWritten(const std::string& documentPath) {
  const FileDescriptor fd = OpenRegularForReading(LockFilePath(documentPath));
  struct stat st {};
  return fd.Valid() && ::fstat(fd.Get(), &st) == 0 && !ParseLock(ReadAtMost(fd.Get(), kLockFileLimit), "") &&
         ChangedJustNow(st);
}

std::string BeingWrittenRefusal(const std::string& lockPath) {
  return "its lock file " + lockPath +
         " has only just been made and is still empty or incomplete (its program may still be writing it); try "
         "again in a moment";
}

LockOwner OwnerOf(const OfficeLock& lock) {
  const auto pid = KolvardLockPid(lock);
  if (!pid) return OfficeOwner(lock);
  const FileDescriptor fd = OpenRegularForReading(lock.lockPath);
  return KolvardOwner(lock, *pid, fd.Valid() ? FlockStateOf(fd.Get()) : FlockState::Unknown);
}
#endif

std::string HeldBy(const OfficeLock& lock) {
  std::string who = lock.userName.empty() ? lock.account : lock.userName + " (" + lock.account + ")";
  if (!lock.since.empty()) who += ", since " + lock.since;
  return who;
}

std::string OwnerFilePath(const std::string& documentPath) {
  return FolderOf(documentPath) + "~$" + NameOf(documentPath);
}

std::optional<std::string> ReadOwnerFile(const std::string& documentPath) {
  const std::string path = OwnerFilePath(documentPath);
  // A length byte and the name in the machine's 8-bit code page, padded to 54 bytes; then
  // a 16-bit length and the name in UTF-16. Only the first name is needed for a message.
  std::string bytes;
  if (ReadSmallFile(path, kOwnerFileLimit, &bytes) != SmallFileRead::kRead) return std::nullopt;
  std::string name;
  if (!bytes.empty()) {
    const std::size_t length = static_cast<unsigned char>(bytes[0]);
    if (length > 0 && length < 54 && bytes.size() > length) name = bytes.substr(1, length);
  }
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return name.empty() ? std::string("an unknown user") : name;
}

#ifndef _WIN32
EditLock::EditLock(std::string documentPath, std::string lockPath, int fd, std::string text)
    : documentPath_(std::move(documentPath)), lockPath_(std::move(lockPath)), fd_(fd), text_(std::move(text)) {}

EditLock::~EditLock() {
  // The lock file goes only while it is still ours: no kolvard takes over a lock we hold,
  // so a different file there was put by hand, and different text in ours was written by
  // an office that opened the workbook all the same and holds it now.
  struct stat mine {
  }, there{};
  if (::fstat(fd_, &mine) == 0 && ::lstat(lockPath_.c_str(), &there) == 0 && SameFile(mine, there) &&
      ReadAtMost(fd_, text_.size() + 1) == text_) {
    ::unlink(lockPath_.c_str());
  }
  ::close(fd_);
}

std::shared_ptr<EditLock> EditLock::Acquire(const std::string& documentPath) {
  std::lock_guard guard(g_heldMutex);
  if (auto lock = AlreadyHeld(documentPath)) return lock;
  auto& held = HeldLocks();
  {
    std::string ignored;
    if (ReadSmallFile(OwnerFilePath(documentPath), 0, &ignored) == SmallFileRead::kNotRegular) {
      throw WorkbookLocked(NotARegularFile("owner file", OwnerFilePath(documentPath)));
    }
  }
  if (auto user = ReadOwnerFile(documentPath)) {
    throw WorkbookLocked("it is open in the spreadsheet application of " + *user + " (its owner file " +
                         OwnerFilePath(documentPath) + " is beside it; if nobody has it open, delete that file)");
  }

  const std::string lockPath = LockFilePath(documentPath);
  const std::string text = OwnLockText();
  auto take = [&](int fd) {
    std::shared_ptr<EditLock> lock(new EditLock(documentPath, lockPath, fd, text));
    held[documentPath] = lock;
    return lock;
  };
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate;
    int fd = WriteCandidate(lockPath, text, candidate);
    if (fd < 0) {
      if (CannotWriteHere(errno)) return nullptr;
      throw std::runtime_error("cannot create its lock file " + lockPath + ": " + std::strerror(errno));
    }
    if (::link(candidate.c_str(), lockPath.c_str()) == 0) {
      ::unlink(candidate.c_str());
      return take(fd);
    }
    const int linkError = errno;
    auto drop = [&] {
      ::unlink(candidate.c_str());
      ::close(fd);
    };
    if (linkError != EEXIST) {
      // A file system without hard links: the lock file is made in place instead.
      drop();
      int direct = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
      if (direct >= 0) {
        if (::flock(direct, LOCK_EX | LOCK_NB) == 0 &&
            ::write(direct, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
          return take(direct);
        }
        ::unlink(lockPath.c_str());
        ::close(direct);
        continue;
      }
      if (errno != EEXIST) {
        if (CannotWriteHere(errno)) return nullptr;
        throw std::runtime_error("cannot create its lock file " + lockPath + ": " + std::strerror(errno));
      }
    }

    // A pipe in its place would hold open() (and every signal's wish to stop) for good.
    FileDescriptor existingFd = OpenRegularForReading(lockPath);
    if (!existingFd.Valid()) {
      const int openError = errno;
      drop();
      if (openError == ENOENT) continue;  // its holder just let go
      if (openError == EINVAL || openError == ELOOP) throw WorkbookLocked(NotARegularFile("lock file", lockPath));
      throw WorkbookLocked("its lock file " + lockPath + " cannot be read (" + std::strerror(openError) + ")");
    }
    const int existing = existingFd.Release();
    // Holding the stale file's flock makes takers of the same stale lock wait their turn.
    const bool flocked = ::flock(existing, LOCK_EX | LOCK_NB) == 0;
    const int flockError = errno;
    const auto lock = ParseLock(ReadAtMost(existing, kLockFileLimit), lockPath);
    const FlockState flock = flocked                     ? FlockState::Free
                             : flockError == EWOULDBLOCK ? FlockState::Held
                                                         : FlockState::Unknown;
    const auto pid = lock ? KolvardLockPid(*lock) : std::nullopt;
    LockOwner owner = LockOwner::None;
    if (pid) {
      owner = KolvardOwner(*lock, *pid, flock);
      // Not among this process's locks, so ours only by a reused pid, unless flocked
      // through another name of the workbook.
      if (owner == LockOwner::ThisProcess) owner = flock == FlockState::Held ? LockOwner::Kolvard : LockOwner::None;
    } else if (flock == FlockState::Held) {
      // Another kolvard is taking over the same stale lock or writing its own: look again.
      drop();
      ::close(existing);
      continue;
    } else if (lock) {
      owner = OfficeOwner(*lock);
    } else if (struct stat st{}; ::fstat(existing, &st) == 0 && ChangedJustNow(st)) {
      drop();
      ::close(existing);
      throw WorkbookLocked(BeingWrittenRefusal(lockPath));
    }
    if (owner != LockOwner::None) {
      drop();
      ::close(existing);
      throw WorkbookLocked(Refusal(*lock, owner));
    }
    // Left by a writer that no longer runs: replace it, if it is still the one we judged.
    struct stat judged {
    }, there{};
    const bool same = ::fstat(existing, &judged) == 0 && ::lstat(lockPath.c_str(), &there) == 0 &&
                      SameFile(judged, there);
    if (same && ::rename(candidate.c_str(), lockPath.c_str()) == 0) {
      ::close(existing);
      return take(fd);
    }
    drop();
    ::close(existing);
  }
  throw WorkbookLocked("its lock file " + lockPath + " keeps changing; another program is opening it");
}

#else

bool ProcessRuns(pid_t pid) {
  if (pid <= 0) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

std::string ThisHost() {
  wchar_t name[256];
  DWORD size = 256;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return win::Utf8(std::wstring_view(name, size));
}

namespace {

// The owner file as the spreadsheet application writes it: the user's name as a length
// byte and up to 53 bytes in the system's 8-bit code page, padded with blanks, then as a
// 16-bit length and up to 53 UTF-16 units, padded with blanks too: 162 bytes.
std::string OwnerFileBytes(const std::string& user) {
  constexpr std::size_t kNameRoom = 53;
  std::wstring wide = win::Wide(user).substr(0, kNameRoom);
  char narrow[kNameRoom * 2] = {};
  int narrowLength = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow,
                                           static_cast<int>(kNameRoom), nullptr, nullptr);
  if (narrowLength < 0) narrowLength = 0;
  std::string bytes(1, static_cast<char>(narrowLength));
  bytes.append(narrow, static_cast<std::size_t>(narrowLength));
  bytes.resize(1 + kNameRoom, ' ');
  bytes += static_cast<char>(wide.size() & 0xFF);
  bytes += static_cast<char>(wide.size() >> 8);
  wide.resize(kNameRoom, L' ');
  for (wchar_t c : wide) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>((c >> 8) & 0xFF);
  }
  return bytes;
}

// The name a program goes by: the one the Restart Manager gives, or its executable's.
std::string ProgramName(const RM_PROCESS_INFO& program) {
  const std::wstring_view given(program.strAppName, ::wcsnlen(program.strAppName, CCH_RM_MAX_APP_NAME));
  if (!given.empty()) return win::Utf8(given);
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, program.Process.dwProcessId);
  if (!process) return "a program";
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  const bool known = ::QueryFullProcessImageNameW(process, 0, image, &size);
  ::CloseHandle(process);
  if (!known) return "a program";
  const std::wstring_view path(image, size);
  return win::Utf8(path.substr(path.find_last_of(L'\\') + 1));
}

// The programs that use the file, as the Restart Manager knows them: "Notepad (process
// 4242)", one for each. Empty when it knows none, or cannot tell.
std::vector<std::string> ProgramsUsing(const std::string& documentPath) {
  DWORD session = 0;
  wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
  if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return {};
  // Without the prefix for long names where the name is short enough to go without.
  std::wstring path = win::ApiPath(documentPath);
  if (std::wstring plain = win::WithoutApiPrefix(path); plain.size() < MAX_PATH) path = std::move(plain);
  const wchar_t* files[] = {path.c_str()};
  std::vector<RM_PROCESS_INFO> programs;
  if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    // The list may grow between asking for its length and reading it.
    for (int attempt = 0; attempt < 4; ++attempt) {
      UINT needed = 0;
      UINT count = static_cast<UINT>(programs.size());
      DWORD reasons = 0;
      const DWORD result = ::RmGetList(session, &needed, &count, programs.data(), &reasons);
      if (result == ERROR_SUCCESS) {
        programs.resize(count);
        break;
      }
      programs.clear();
      if (result != ERROR_MORE_DATA) break;
      programs.resize(needed);
    }
  }
  ::RmEndSession(session);
  std::vector<std::string> names;
  for (const RM_PROCESS_INFO& program : programs) {
    names.push_back(ProgramName(program) + " (process " + std::to_string(program.Process.dwProcessId) + ")");
  }
  return names;
}

}  // namespace

std::string OpenForWritingRefusal(const std::string& documentPath) {
  const std::vector<std::string> programs = ProgramsUsing(documentPath);
  if (programs.empty()) return "another program has it open for writing; close it there first";
  std::string names;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (i > 0) names += i + 1 == programs.size() ? " and " : ", ";
    names += programs[i];
  }
  return "it is open for writing in " + names + "; close it there first";
}

EditLock::EditLock(std::string documentPath, std::string lockPath, int fd, std::string text)
    : documentPath_(std::move(documentPath)), lockPath_(std::move(lockPath)), fd_(fd), text_(std::move(text)) {}

EditLock::~EditLock() {
  // The owner file goes only while it is still the one we made: opened again by name for
  // deleting, and compared with ours by its volume and index.
  BY_HANDLE_FILE_INFORMATION mine{};
  const bool known = ::GetFileInformationByHandle(win::HandleOfFd(fd_), &mine);
  ::close(fd_);
  if (!known) return;
  HANDLE again = ::CreateFileW(win::ApiPath(lockPath_).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (again == INVALID_HANDLE_VALUE) return;
  BY_HANDLE_FILE_INFORMATION there{};
  if (::GetFileInformationByHandle(again, &there) && there.dwVolumeSerialNumber == mine.dwVolumeSerialNumber &&
      there.nFileIndexHigh == mine.nFileIndexHigh && there.nFileIndexLow == mine.nFileIndexLow) {
    FILE_DISPOSITION_INFO gone{TRUE};
    ::SetFileInformationByHandle(again, FileDispositionInfo, &gone, sizeof gone);
  }
  ::CloseHandle(again);
}

std::shared_ptr<EditLock> EditLock::Acquire(const std::string& documentPath) {
  std::lock_guard guard(g_heldMutex);
  if (auto lock = AlreadyHeld(documentPath)) return lock;
  auto& held = HeldLocks();
  // The office suite's lock file: nothing here tells whether its writer still runs, so a
  // lock file beside the workbook means it is open.
  {
    const std::string lockPath = LockFilePath(documentPath);
    std::string ignored;
    if (ReadSmallFile(lockPath, 0, &ignored) == SmallFileRead::kNotRegular) {
      throw WorkbookLocked(NotARegularFile("lock file", lockPath));
    }
    if (auto lock = ReadOfficeLock(documentPath)) {
      throw WorkbookLocked(std::string("it is open in ") + (KolvardLockPid(*lock) ? "kolvard" : "the office suite") +
                           " of " + HeldBy(*lock) + (lock->host.empty() ? "" : " on " + lock->host) +
                           "; close it there first (if nobody has it open, delete " + lockPath + ")");
    }
  }

  const std::string ownerPath = OwnerFilePath(documentPath);
  const std::wstring ownerApiPath = win::ApiPath(ownerPath);
  const std::string me = win::UserName();
  for (int attempt = 0; attempt < 4; ++attempt) {
    // Shared for reading only: nobody removes it while we hold it, so that an owner file
    // that can be removed is one its writer left behind. Held for writing alone, so that
    // readers that do not share deleting can still read it.
    HANDLE handle = ::CreateFileW(ownerApiPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      const std::string bytes = OwnerFileBytes(me);
      DWORD written = 0;
      if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
          written != bytes.size()) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(handle);
        ::DeleteFileW(ownerApiPath.c_str());
        throw std::runtime_error("cannot write its owner file " + ownerPath + ": " + win::MessageOf(error));
      }
      const int fd = win::FdOfHandle(handle, false);
      if (fd < 0) throw std::runtime_error("cannot hold its owner file " + ownerPath);
      std::shared_ptr<EditLock> lock(new EditLock(documentPath, ownerPath, fd, bytes));
      held[documentPath] = lock;
      return lock;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT) return nullptr;
    if (error != ERROR_FILE_EXISTS && error != ERROR_SHARING_VIOLATION) {
      throw std::runtime_error("cannot create its owner file " + ownerPath + ": " + win::MessageOf(error));
    }
    std::string ignored;
    if (ReadSmallFile(ownerPath, 0, &ignored) == SmallFileRead::kNotRegular) {
      throw WorkbookLocked(NotARegularFile("owner file", ownerPath));
    }
    const auto user = ReadOwnerFile(documentPath);
    // One left behind by this user's own program, which no longer holds it, is taken over.
    if (user && *user == me && ::DeleteFileW(ownerApiPath.c_str())) continue;
    if (!user && ::GetFileAttributesW(ownerApiPath.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    throw WorkbookLocked("it is open in the spreadsheet application of " + user.value_or("an unknown user") +
                         " (its owner file " + ownerPath + " is beside it; if nobody has it open, delete that file)");
  }
  throw WorkbookLocked("its owner file " + ownerPath + " keeps changing; another program is opening it");
}

#endif

}  // namespace kolvard::automation
