// kolvard-cli: the window's connection and pass, for terminals and scripts.

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "automation/server.h"
#include "automation/servers/server_choice.h"
#include "base/version.h"
#include "cli/options.h"
#include "cli/run.h"
#include "cli/system.h"

#ifdef _WIN32
#include "base/windows/file_api.h"
#else
#include "cli/heap.h"
#endif

namespace {

// A summary that could not be written is a failure a script must see: output redirected to
// a full disk would otherwise look like success.
int CheckStandardOutput(int exitCode) {
  errno = 0;
  std::cout.flush();
  const bool failed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  if (!failed) return exitCode;
  const int error = errno;
  std::cerr << kolvard::cli::kProgramName << ": cannot write to standard output"
            << (error != 0 ? std::string(": ") + std::strerror(error) : std::string()) << std::endl;
  return exitCode == kolvard::cli::kExitDone ? kolvard::cli::kExitFileFailed : exitCode;
}

int RunProgram(const std::vector<std::string>& arguments) {
  // The C library's messages (strerror) in the user's language, as in any program started
  // from a shell.
  std::setlocale(LC_ALL, "");

  const kolvard::cli::ParseResult parsed = kolvard::cli::ParseCommandLine(arguments);
  if (!parsed.options) {
    (parsed.exitCode == kolvard::cli::kExitDone ? std::cout : std::cerr) << parsed.text << std::flush;
    return CheckStandardOutput(parsed.exitCode);
  }
  const kolvard::cli::CliOptions& options = *parsed.options;
  if (options.mode == kolvard::cli::CliOptions::Mode::Version) {
    std::cout << kolvard::cli::kProgramName << ' ' << KOLVARD_VERSION << '\n';
    return CheckStandardOutput(kolvard::cli::kExitDone);
  }

  kolvard::cli::InstallInterruptHandler();
  // A stop ends a wait on an office that does not answer, not only the pass between rows.
  kolvard::automation::StopOfficeWaitsWhen(&kolvard::cli::StopSignalName);
  kolvard::automation::AutomationInitialize();
  using kolvard::automation::ServerMode;
  const ServerMode mode = options.server == kolvard::cli::CliOptions::Server::Builtin  ? ServerMode::Builtin
                          : options.server == kolvard::cli::CliOptions::Server::Office ? ServerMode::Office
                                                                                       : ServerMode::Auto;
  kolvard::automation::RegisterServer(kolvard::automation::ChoosingServer(mode));
  const int exitCode = kolvard::cli::Run(options, std::cout, std::cerr, kolvard::cli::StandardErrorIsTerminal());
  // Every workbook is closed by now; letting go of the servers before a signal ends the
  // process lets the engine remove the lock files it made.
  kolvard::automation::ReleaseServers();
  kolvard::automation::AutomationUninitialize();
  return CheckStandardOutput(exitCode);
}

int Main(const std::vector<std::string>& arguments) {
  kolvard::cli::PrepareTerminal();
  const int exitCode = RunProgram(arguments);
  kolvard::cli::RestoreTerminal();
  if (const int signal = kolvard::cli::StopSignal()) kolvard::cli::EndBySignal(signal);
  return exitCode;
}

}  // namespace

#ifdef _WIN32
// The arguments as the system keeps them, UTF-16, so that every file name arrives whole
// whatever the console's code page.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(kolvard::win::Utf8(argv[i]));
  return Main(arguments);
}
#else
int main(int argc, char** argv) {
  kolvard::ReadyHeapForOneJob();
  return Main(std::vector<std::string>(argv, argv + argc));
}
#endif
