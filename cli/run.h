#pragma once

// The per-workbook work of kolvard-cli: the window's connection and pass, hosted by
// in-memory controls filled from the command line.

#include <ostream>

#include "cli/options.h"

namespace kolvard::cli {

// Ctrl+C, SIGTERM, SIGHUP and SIGPIPE (standard output closed) ask the running pass to
// stop at its next row, and end at once a wait on an office that does not answer
// (StopSignalName); the workbook is then not saved (a save already begun is finished)
// and the ones after it are not started. A second Ctrl+C, SIGTERM or SIGHUP ends the
// process at once (the engine replaces files atomically, so even that leaves no
// half-written workbook).
void InstallInterruptHandler();
bool InterruptRequested();
// The signal that stopped the run, 0 when none did.
int StopSignal();
// Its name as the messages give it ("Ctrl+C"), null when none did; only reads, so that
// another thread may ask (the office bridge, whose waits it ends).
const char* StopSignalName();
// Ends the process by `signal` with its default action, as a shell expects of a program
// that a signal stopped: a loop over files then stops too.
void EndBySignal(int signal);

// Runs a Link or List command on every workbook in turn and gives the exit code. Needs an
// initialised automation layer with a registered server.
int Run(const CliOptions& options, std::ostream& out, std::ostream& err, bool stderrIsTerminal);

}  // namespace kolvard::cli
