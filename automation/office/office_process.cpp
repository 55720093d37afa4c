#include "automation/office/office_process.h"

#include <dirent.h>
#include <pwd.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace kolvard::office {

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Profile URLs compare without a trailing slash.
std::string Canonical(std::string url) {
  while (!url.empty() && (url.back() == '/' || url.back() == ';')) url.pop_back();
  return url;
}

std::string DefaultProfileUrl(uid_t uid = ::getuid()) {
  if (uid != ::getuid()) {
    // Another user's environment is not ours to read; their profile sits in their home.
    const passwd* entry = ::getpwuid(uid);
    return entry ? FileUrlOf(std::string(entry->pw_dir) + "/.config/libreoffice/4") : std::string();
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return FileUrlOf(base + "/libreoffice/4");
}

std::string ThisHost() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

OfficeTarget DefaultTarget() {
  OfficeTarget target;
  if (const char* profile = std::getenv("KOLVARD_OFFICE_PROFILE"); profile && *profile) {
    std::string value = profile;
    target.profileUrl = value.rfind("file:", 0) == 0 ? value : FileUrlOf(value);
  }
  return target;
}

std::string OfficeProgram() { return std::string(KOLVARD_OFFICE_HOME) + "/program/soffice"; }

bool OfficeInstalled() {
  // The spreadsheet module, not only the suite's shared core.
  return IsFile(OfficeProgram()) && IsFile(std::string(KOLVARD_OFFICE_HOME) + "/program/libsclo.so");
}

std::string PipeName(const OfficeTarget& target) {
  // FNV-1a over the profile: stable across runs and processes, short enough for a pipe.
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : Canonical(target.profileUrl.empty() ? DefaultProfileUrl() : target.profileUrl)) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char text[32];
  std::snprintf(text, sizeof text, "kolvard_%016llx", static_cast<unsigned long long>(hash));
  return text;
}

pid_t StartOfficeProgram(const OfficeTarget& target) {
  const std::string program = OfficeProgram();
  std::vector<std::string> args = {program, "--nologo", "--norestore",
                                   "--accept=pipe,name=" + PipeName(target) + ";urp;"};
  if (!target.profileUrl.empty()) args.push_back("-env:UserInstallation=" + target.profileUrl);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own: closing the terminal or interrupting this program leaves the
  // office (and whatever the user has open in it) alone.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    throw std::runtime_error("The office suite could not be started (" + program + ": " + std::strerror(rc) + ")");
  }
  return pid;
}

std::optional<int> ReapOfficeProgram(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::string FileUrlOf(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    absolute = std::string(cwd ? cwd : "") + "/" + path;
    std::free(cwd);
  }
  // Unreserved characters and '/' stay; everything else is percent-encoded, as the
  // office itself writes file URLs.
  static const char* const kHex = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : absolute) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

std::string PathOfFileUrl(const std::string& url) {
  std::string rest = url;
  if (rest.rfind("file://", 0) == 0) rest = rest.substr(7);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
      path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

std::string LockFilePath(const std::string& documentPath) {
  const std::size_t slash = documentPath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : documentPath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? documentPath : documentPath.substr(slash + 1);
  return folder + ".~lock." + name + "#";
}

std::optional<OfficeLock> ReadOfficeLock(const std::string& documentPath) {
  OfficeLock lock;
  lock.lockPath = LockFilePath(documentPath);
  if (!IsFile(lock.lockPath)) return std::nullopt;
  // One line of five comma-separated fields, the last ending in ';'. Commas inside a
  // field are escaped with a backslash.
  std::string text = ReadWhole(lock.lockPath);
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
  lock.userName = fields[0];
  lock.account = fields[1];
  lock.host = fields[2];
  lock.since = fields[3];
  lock.profileUrl = fields[4];
  return lock;
}

namespace {

// The profile of an office process, from its command line; nothing when the process is not
// the office (or ended meanwhile).
std::optional<OfficeProcess> OfficeProcessOf(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string comm = ReadWhole(base + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm != "soffice.bin") return std::nullopt;
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) return std::nullopt;
  OfficeProcess office{pid, st.st_uid, DefaultProfileUrl(st.st_uid)};
  const std::string cmdline = ReadWhole(base + "/cmdline");
  static const std::string kOption = "-env:UserInstallation=";
  std::size_t start = 0;
  while (start < cmdline.size()) {
    std::size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    const std::string arg = cmdline.substr(start, end - start);
    if (arg.rfind(kOption, 0) == 0) office.profileUrl = arg.substr(kOption.size());
    start = end + 1;
  }
  return office;
}

}  // namespace

std::vector<OfficeProcess> RunningOffices() {
  std::vector<OfficeProcess> offices;
  DIR* proc = ::opendir("/proc");
  if (!proc) return offices;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (auto office = OfficeProcessOf(static_cast<pid_t>(pid))) offices.push_back(std::move(*office));
  }
  ::closedir(proc);
  return offices;
}

std::vector<OfficeProcess> RunningOfficesOf(const OfficeTarget& target) {
  const std::string profile = Canonical(target.profileUrl.empty() ? DefaultProfileUrl() : target.profileUrl);
  std::vector<OfficeProcess> offices = RunningOffices();
  std::erase_if(offices, [&](const OfficeProcess& office) { return Canonical(office.profileUrl) != profile; });
  return offices;
}

LockOwner OwnerOf(const OfficeLock& lock) {
  if (lock.host != ThisHost()) return LockOwner::OtherHost;
  const std::string profile = Canonical(lock.profileUrl);
  LockOwner found = LockOwner::None;
  for (const OfficeProcess& office : RunningOffices()) {
    if (Canonical(office.profileUrl) != profile) continue;
    if (office.owner == ::getuid()) return LockOwner::ThisUser;
    found = LockOwner::OtherUser;
  }
  return found;
}

}  // namespace kolvard::office
