#include <windows.h>

#include <csignal>
#include <stdexcept>

#include "base/windows/file_api.h"
#include "cli/system.h"

namespace kolvard::cli {

namespace {

// Console control events come on a thread of their own.
volatile LONG stopEvent = -1;
volatile LONG runEnded = 0;
UINT previousOutputCodePage = 0;
DWORD previousErrorMode = 0;
bool errorModeChanged = false;

BOOL WINAPI OnConsoleControl(DWORD event) {
  // A second request gets the system's own handling, which ends the process at once.
  if (::InterlockedCompareExchange(&stopEvent, static_cast<LONG>(event), -1) != -1) return FALSE;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console window, logging off, shutting down: the process is ended as soon as
  // this returns, so the run is given the few seconds the system allows to let go of the
  // workbook unsaved (or finish a save begun).
  for (int waited = 0; waited < 45 && ::InterlockedCompareExchange(&runEnded, 0, 0) == 0; ++waited) ::Sleep(100);
  return TRUE;
}

}  // namespace

void PrepareTerminal() {
  // Every text kolvard writes is UTF-8.
  previousOutputCodePage = ::GetConsoleOutputCP();
  if (previousOutputCodePage != 0) ::SetConsoleOutputCP(CP_UTF8);
  // The progress line is redrawn with the terminal's escape sequences.
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(error, &mode) && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    previousErrorMode = mode;
    errorModeChanged = ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

void RestoreTerminal() {
  ::InterlockedExchange(&runEnded, 1);
  if (previousOutputCodePage != 0) ::SetConsoleOutputCP(previousOutputCodePage);
  if (errorModeChanged) ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), previousErrorMode);
}

bool StandardErrorIsTerminal() {
  // _isatty also says yes for the NUL device; only a console has a console mode.
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::size_t TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) return static_cast<std::size_t>(columns);
  }
  return 80;
}

void InstallInterruptHandler() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool InterruptRequested() { return ::InterlockedCompareExchange(&stopEvent, -1, -1) != -1; }

int StopSignal() {
  switch (::InterlockedCompareExchange(&stopEvent, -1, -1)) {
    case -1: return 0;
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return SIGBREAK;
    default: return SIGTERM;
  }
}

const char* StopSignalName() {
  switch (::InterlockedCompareExchange(&stopEvent, -1, -1)) {
    case -1: return nullptr;
    case CTRL_C_EVENT: return "Ctrl+C";
    case CTRL_BREAK_EVENT: return "Ctrl+Break";
    case CTRL_CLOSE_EVENT: return "the console window closing";
    default: return "the user logging off or the system shutting down";
  }
}

void EndBySignal(int) {
  // What a console program that Ctrl+C ended exits with: cmd and PowerShell stop a batch
  // on it.
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

bool NameTaken(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (::GetFileAttributesExW(win::ApiPath(path).c_str(), GetFileExInfoStandard, &data)) return true;
  const DWORD error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

void CopyToBackup(const std::string& file, const std::string& backup) {
  const std::wstring to = win::ApiPath(backup);
  // Fails on an existing name, and copies the attributes and streams with the bytes.
  if (!::CopyFileW(win::ApiPath(file).c_str(), to.c_str(), TRUE)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      throw std::runtime_error("backup '" + backup + "' already exists; nothing was changed");
    }
    throw std::runtime_error("cannot write backup '" + backup + "': " + win::MessageOf(error) +
                             "; nothing was changed");
  }
  HANDLE handle = ::CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = ERROR_SUCCESS;
  if (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle)) error = ::GetLastError();
  if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  if (error != ERROR_SUCCESS) {
    ::DeleteFileW(to.c_str());
    throw std::runtime_error("cannot write backup '" + backup + "': " + win::MessageOf(error) +
                             "; nothing was changed");
  }
}

}  // namespace kolvard::cli
