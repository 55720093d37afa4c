#pragma once

// What kolvard-cli asks of the system it runs on: requests to stop (signals on Linux, the
// console's control events on Windows), the terminal, and the backup copy of a workbook.

#include <cstddef>
#include <string>

namespace kolvard::cli {

// Readies the terminal for the program's output (Windows: UTF-8 and the escape sequences
// that redraw the progress line); undone by RestoreTerminal.
void PrepareTerminal();
void RestoreTerminal();
bool StandardErrorIsTerminal();
// The width of the terminal that standard error shows in; 80 when it is none.
std::size_t TerminalColumns();

// Ctrl+C, SIGTERM, SIGHUP and SIGPIPE (standard output closed) ask the running pass to
// stop at its next row, and end at once a wait on an office that does not answer
// (StopSignalName); the workbook is then not saved (a save already begun is finished)
// and the ones after it are not started. A second Ctrl+C, SIGTERM or SIGHUP ends the
// process at once (the engine replaces files atomically, so even that leaves no
// half-written workbook). On Windows: Ctrl+C, Ctrl+Break and the console window closing.
void InstallInterruptHandler();
bool InterruptRequested();
// What stopped the run (a signal number; on Windows the console event's nearest signal),
// 0 when nothing did.
int StopSignal();
// Its name as the messages give it ("Ctrl+C"), null when none did; only reads, so that
// another thread may ask (the office bridge, whose waits it ends).
const char* StopSignalName();
// Ends the process as one stopped by `signal` ends, as a shell expects: a loop over files
// then stops too.
[[noreturn]] void EndBySignal(int signal);

// Whether anything has the name `path`, a link to nothing included.
bool NameTaken(const std::string& path);
// Copies `file` to the new file `backup`: the same bytes and permissions, flushed to disk.
// An existing backup, perhaps of an earlier state worth more than this one, is never
// replaced. Throws std::runtime_error saying why, with nothing left at `backup`.
void CopyToBackup(const std::string& file, const std::string& backup);

}  // namespace kolvard::cli
