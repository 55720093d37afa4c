// kolvard-cli: the window's connection and pass, for terminals and scripts.

#include <unistd.h>

#include <iostream>

#include <QCoreApplication>

#include "app/version.h"
#include "automation/server.h"
#include "automation/server_choice.h"
#include "cli/options.h"
#include "cli/run.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QString::fromUtf8(kolvard::cli::kProgramName));
  QCoreApplication::setApplicationVersion(QStringLiteral(KOLVARD_VERSION));

  const kolvard::cli::ParseResult parsed = kolvard::cli::ParseCommandLine(QCoreApplication::arguments());
  if (!parsed.options) {
    (parsed.exitCode == kolvard::cli::kExitDone ? std::cout : std::cerr) << parsed.text << std::flush;
    return parsed.exitCode;
  }
  const kolvard::cli::CliOptions& options = *parsed.options;
  if (options.mode == kolvard::cli::CliOptions::Mode::Version) {
    std::cout << kolvard::cli::kProgramName << ' ' << KOLVARD_VERSION << '\n';
    return kolvard::cli::kExitDone;
  }

  kolvard::cli::InstallInterruptHandler();
  kolvard::automation::AutomationInitialize();
  using kolvard::automation::ServerMode;
  const ServerMode mode = options.server == kolvard::cli::CliOptions::Server::Builtin ? ServerMode::Builtin
                          : options.server == kolvard::cli::CliOptions::Server::Office ? ServerMode::Office
                                                                                        : ServerMode::Auto;
  kolvard::automation::RegisterServer(kolvard::automation::ChoosingServer(mode));
  const int exitCode = kolvard::cli::Run(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  kolvard::automation::ReleaseServers();
  kolvard::automation::AutomationUninitialize();
  return exitCode;
}
