#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "cli/system.h"

namespace kolvard::cli {

namespace {

volatile std::sig_atomic_t stopSignal = 0;

// The first signal is the one the program ends by: a closed standard output raises SIGPIPE
// again at every later write.
void OnStopSignal(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

}  // namespace

void PrepareTerminal() {}

void RestoreTerminal() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void InstallInterruptHandler() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: a second signal ends the process at once; not for SIGPIPE, which every
    // write to the closed output raises again: the writes fail instead, and the workbook
    // is let go of at its next row. SA_RESTART: a status line being written when the
    // signal comes must still be written whole.
    action.sa_flags = signal == SIGPIPE ? SA_RESTART : SA_RESETHAND | SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

bool InterruptRequested() { return stopSignal != 0; }

int StopSignal() { return stopSignal; }

const char* StopSignalName() {
  switch (stopSignal) {
    case 0: return nullptr;
    case SIGINT: return "Ctrl+C";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGPIPE: return "a closed standard output (SIGPIPE)";
    default: return "a signal";
  }
}

void EndBySignal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

bool NameTaken(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

void CopyToBackup(const std::string& file, const std::string& backup) {
  const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) throw std::runtime_error("cannot read the workbook to back it up: " + std::string(std::strerror(errno)));
  struct stat st {};
  ::fstat(in, &st);
  // O_EXCL: an existing backup is never replaced, a link at its name not followed.
  const int out = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    if (error == EEXIST) throw std::runtime_error("backup '" + backup + "' already exists; nothing was changed");
    throw std::runtime_error("cannot write backup '" + backup + "': " + std::strerror(error));
  }
  std::string failure;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = std::strerror(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = std::strerror(errno);
        break;
      }
      done += w;
    }
    if (!failure.empty()) break;
  }
  if (failure.empty() && ::fsync(out) != 0) failure = std::strerror(errno);
  ::close(in);
  if (::close(out) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty()) {
    ::unlink(backup.c_str());
    throw std::runtime_error("cannot write backup '" + backup + "': " + failure + "; nothing was changed");
  }
}

}  // namespace kolvard::cli
