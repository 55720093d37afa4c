#pragma once

// The per-workbook work of kolvard-cli: the window's connection and pass, hosted by
// in-memory controls filled from the command line.

#include <ostream>

#include "cli/options.h"

namespace kolvard::cli {

// Runs a Link or List command on every workbook in turn and gives the exit code. Needs an
// initialised automation layer with a registered server.
int Run(const CliOptions& options, std::ostream& out, std::ostream& err, bool stderrIsTerminal);

}  // namespace kolvard::cli
