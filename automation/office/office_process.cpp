/*
 * Finds the office's start program, launches it so that it listens on a pipe, and reports on the
 * launched child and on offices already running. The target's profile ties these together:
 * PipeName hashes its folder into the name that StartOfficeProgram puts on the command line, and
 * RunningOfficesOf filters processes by it. The pid from StartOfficeProgram goes to
 * ReapOfficeProgram, which can be polled until it yields a status. Nothing is remembered here
 * between calls, so the caller keeps the pid.
 */
#include "automation/office/office_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace kolvard::office {

namespace {

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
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
  // The folder, not the address: every spelling of one profile reaches the same office.
  const std::string profile = target.profileUrl.empty() ? automation::DefaultProfileUrl() : target.profileUrl;
  // Bytes are taken unsigned, so a non-ASCII character cannot sign-extend into the upper bits of
  // the hash.
  for (unsigned char c : automation::ProfilePath(profile)) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  // The 8-character prefix, 16 zero-padded hex digits and the terminator take 25 of these 32
  // bytes.
  char text[32];
  std::snprintf(text, sizeof text, "kolvard_%016llx", static_cast<unsigned long long>(hash));
  return text;
}

pid_t StartOfficeProgram(const OfficeTarget& target) {
  const std::string program = OfficeProgram();
  std::vector<std::string> args = {program, "--nologo", "--norestore",
                                   "--accept=pipe,name=" + PipeName(target) + ";urp;"};
  if (!target.profileUrl.empty()) args.push_back("-env:UserInstallation=" + target.profileUrl);
  // These pointers lead into the strings of args, which must stay unchanged until the spawn.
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
  // Blocked and ignored signals would pass on to the spawned program, so the mask is emptied and
  // three signals go back to their default action.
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
  // posix_spawn returns the error number itself, so strerror gets rc and not errno.
  if (rc != 0) {
    throw std::runtime_error("The office suite could not be started (" + program + ": " + std::strerror(rc) + ")");
  }
  return pid;
}

std::optional<int> ReapOfficeProgram(pid_t pid) {
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs and -1 once it was reaped; both become
  // nullopt. A pid of 0 or less would make it wait for a whole group of children.
  if (pid <= 0 || ::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal is reported as a shell does: SIGKILL, 9, gives 137, which cannot be taken
  // for a successful exit.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<OfficeProcess> RunningOfficesOf(const OfficeTarget& target) {
  const std::string profile = target.profileUrl.empty() ? automation::DefaultProfileUrl() : target.profileUrl;
  std::vector<OfficeProcess> offices = RunningOffices();
  std::erase_if(offices,
                [&](const OfficeProcess& office) { return !automation::SameProfile(office.profileUrl, profile); });
  return offices;
}

}  // namespace kolvard::office
