/*
 * Works out which profile each running office uses, and converts between folders and file URLs so
 * that profiles can be compared. RunningOffices walks /proc and hands each numeric entry to
 * OfficeProcessOf, which starts from the owner's default profile and lets the command line
 * override it. Profiles travel as URLs; ProfilePath turns them back into normalized paths, which
 * SameProfile compares. Processes may come and go during the walk, so the list is a snapshot.
 */
#include "automation/office_profiles.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/file_facts.h"
#include "base/text.h"

namespace kolvard::automation {

namespace {

// /proc files are small; none of those read here comes near this.
constexpr std::size_t kProcFileLimit = std::size_t{1} << 20;

std::string ProcFile(const std::string& path) {
  std::string text;
  // The outcome of the read is not reported: the caller judges by the text alone, and one that is
  // not the expected name rules the process out.
  ReadSmallFile(path, kProcFileLimit, &text);
  return text;
}

// The office process of a pid, with the profile from its command line; nothing when the
// process is not the office (or ended meanwhile).
std::optional<OfficeProcess> OfficeProcessOf(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  std::string comm = ProcFile(base + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (comm != "soffice.bin") return std::nullopt;
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0) return std::nullopt;
  // The default profile of the process's owner, not of this user, stands unless the command line
  // names another.
  OfficeProcess office{pid, st.st_uid, DefaultProfileUrl(st.st_uid)};
  const std::string cmdline = ProcFile(base + "/cmdline");
  static const std::string kOption = "-env:UserInstallation=";
  std::size_t start = 0;
  // The arguments are separated by NUL bytes. A last one without its NUL ends at the end of the
  // text, and if the option is repeated the last one wins.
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

std::string FileUrlOf(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    // With a null buffer getcwd allocates the result, which has to be freed here.
    char* cwd = ::getcwd(nullptr, 0);
    absolute = std::string(cwd ? cwd : "") + "/" + path;
    std::free(cwd);
  }
  // Unreserved characters and '/' stay; everything else is percent-encoded, which every
  // reader of file URLs decodes.
  std::string url = "file://";
  for (unsigned char c : absolute) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      AppendHexByte(url, c);
    }
  }
  return url;
}

std::string PathOfFileUrl(const std::string& url) {
  std::string rest = url;
  if (rest.rfind("file://", 0) == 0) rest = rest.substr(7);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A % without two hex digits after it is kept as it stands. For %20 the sum is 2 * 16 + 0 =
    // 32, a space.
    if (rest[i] == '%' && i + 2 < rest.size() && HexDigitValue(rest[i + 1]) >= 0 && HexDigitValue(rest[i + 2]) >= 0) {
      path += static_cast<char>(HexDigitValue(rest[i + 1]) * 16 + HexDigitValue(rest[i + 2]));
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

std::string DefaultProfileUrl(uid_t uid) {
  if (uid != ::getuid()) {
    // Another user's environment is not ours to read; their profile sits in their home.
    const passwd* entry = ::getpwuid(uid);
    // Empty when the user has no passwd entry, so callers must expect an office without a known
    // profile.
    return entry ? FileUrlOf(std::string(entry->pw_dir) + "/.config/libreoffice/4") : std::string();
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of .config under HOME.
  if (config && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.config";
  }
  return FileUrlOf(base + "/libreoffice/4");
}

std::string DefaultProfileUrl() { return DefaultProfileUrl(::getuid()); }

std::string ProfilePath(const std::string& url) {
  // Purely textual, so the folder need not exist: /a/./b/../c/ becomes /a/c. Symbolic links are
  // not resolved.
  std::string path = std::filesystem::path(PathOfFileUrl(url)).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool SameProfile(const std::string& a, const std::string& b) {
  const std::string pathA = ProfilePath(a), pathB = ProfilePath(b);
  struct stat statA {
  }, statB{};
  // stat follows symbolic links, so two different paths to one existing folder can still match. If
  // either folder cannot be examined, the normalized paths decide.
  if (::stat(pathA.c_str(), &statA) == 0 && ::stat(pathB.c_str(), &statB) == 0) return SameFile(statA, statB);
  return pathA == pathB;
}

std::vector<OfficeProcess> RunningOffices() {
  std::vector<OfficeProcess> offices;
  DIR* proc = ::opendir("/proc");
  if (!proc) return offices;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not wholly a positive number, such as self or meminfo.
    if (pid <= 0 || *end != '\0') continue;
    if (auto office = OfficeProcessOf(static_cast<pid_t>(pid))) offices.push_back(std::move(*office));
  }
  ::closedir(proc);
  return offices;
}

}  // namespace kolvard::automation
