#pragma once

// Runs the built kolvard-cli as a real process, with its own pipes for stdout and stderr.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kolvard::test {

struct CliResult {
  int exitCode = -1;  // -1 when the process ended by a signal
  int signal = 0;     // the signal that ended it
  std::string out;
  std::string err;
};

class CliProcess {
 public:
  // `stdoutPath`: a file to open as standard output in place of a pipe.
  explicit CliProcess(const std::vector<std::string>& arguments, const std::string& stdoutPath = "");
  // Standard output a pipe that nobody reads any more, as after "| head -1" has ended:
  // the first write raises SIGPIPE (whatever this process does with that signal).
  struct ClosedStdout {};
  CliProcess(const std::vector<std::string>& arguments, ClosedStdout);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Reads standard error until it holds `text`; false when the process closed it first.
  bool ReadErrUntil(const std::string& text);
  void Signal(int signal);
  // Reads both pipes to their end and waits for the process.
  CliResult Finish();
  // The same, but a process still running after `limit` is killed (its result's signal is
  // then SIGKILL): a test of a wait that must end fails instead of hanging.
  CliResult FinishWithin(std::chrono::seconds limit);

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  CliResult result_;

  void Spawn(const std::vector<std::string>& arguments, const std::string& stdoutPath, bool closedStdout);
  CliResult FinishBy(std::optional<std::chrono::steady_clock::time_point> deadline);
};

CliResult RunCli(const std::vector<std::string>& arguments);

}  // namespace kolvard::test
