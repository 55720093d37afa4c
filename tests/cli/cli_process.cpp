/*
 * Starts the command-line binary as a child process, collects what it prints and reports how it
 * ended. Both constructors go through Spawn, which leaves the child's pid and the read ends of its
 * pipes in the object. ReadErrUntil and FinishBy append to the same result_, so text read while
 * waiting for a message is still in the final result. FinishBy reaps the child and clears pid_, so
 * Signal and ReadErrUntil belong before it; the destructor kills and reaps a child that was never
 * finished.
 */
#include "tests/cli/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

extern char** environ;

namespace kolvard::test {

namespace {

// Appends what one read gives; false at the end of the pipe.
bool ReadSome(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) return false;
    // EINTR means a signal came before any byte was read, so the loop simply reads again.
    if (errno != EINTR) throw std::runtime_error("cannot read from kolvard-cli's pipe");
  }
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& arguments, const std::string& stdoutPath) {
  Spawn(arguments, stdoutPath, false);
}

CliProcess::CliProcess(const std::vector<std::string>& arguments, ClosedStdout) { Spawn(arguments, "", true); }

void CliProcess::Spawn(const std::vector<std::string>& arguments, const std::string& stdoutPath, bool closedStdout) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // With the read end gone before the child starts, even its first write finds no reader.
  if (closedStdout) {
    ::close(out[0]);
    out[0] = -1;
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so the child needs SIGPIPE put back to its
  // default.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdoutPath.empty()) {
    // dup2 makes a copy without close-on-exec: descriptor 1 survives the exec, the pipe's own
    // descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> argv{KOLVARD_CLI_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  // The pointers refer into argv's strings, so argv must not change from here to the spawn.
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const int spawned = ::posix_spawn(&pid_, KOLVARD_CLI_BINARY, &actions, &attributes, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " KOLVARD_CLI_BINARY);
  }
}

CliProcess::~CliProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) ::close(outFd_);
  if (errFd_ >= 0) ::close(errFd_);
}

bool CliProcess::ReadErrUntil(const std::string& text) {
  while (result_.err.find(text) == std::string::npos) {
    if (!ReadSome(errFd_, result_.err)) return false;
  }
  return true;
}

void CliProcess::Signal(int signal) { ::kill(pid_, signal); }

CliResult CliProcess::Finish() { return FinishBy(std::nullopt); }

CliResult CliProcess::FinishWithin(std::chrono::seconds limit) {
  return FinishBy(std::chrono::steady_clock::now() + limit);
}

// Polls both pipes together: draining one first could block a child that is filling the other.
CliResult CliProcess::FinishBy(std::optional<std::chrono::steady_clock::time_point> deadline) {
  bool outOpen = outFd_ >= 0;
  bool errOpen = true;
  while (outOpen || errOpen) {
    // poll skips a negative descriptor, which is how a finished pipe drops out.
    pollfd fds[2] = {{outOpen ? outFd_ : -1, POLLIN, 0}, {errOpen ? errFd_ : -1, POLLIN, 0}};
    int timeout = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of killing early; a negative value would
      // wait forever.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (ready == 0) {
      // Past the deadline: the process is ended, and its pipes then close.
      ::kill(pid_, SIGKILL);
      deadline.reset();
      continue;
    }
    // A hang-up without data also sets revents; the read then returns 0 and ends that pipe.
    if (outOpen && fds[0].revents != 0) outOpen = ReadSome(outFd_, result_.out);
    if (errOpen && fds[1].revents != 0) errOpen = ReadSome(errFd_, result_.err);
  }
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result_;
}

CliResult RunCli(const std::vector<std::string>& arguments) { return CliProcess(arguments).Finish(); }

}  // namespace kolvard::test
