#pragma once

// The main window on Windows: the dialog template of fxl.rc with the system's own
// controls, bound to the window's operations (core/form_operations.h) as the Linux window
// is. Text is UTF-8 inside and UTF-16 at the system's API.

// Before windows.h, whose LOCALE_USER_DEFAULT is a macro.
#include "core/form_operations.h"

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <memory>
#include <optional>
#include <string>

namespace kolvard {

class TFxl {
 public:
  // Makes the window from its template; FormCreate runs before it is first shown.
  explicit TFxl(HINSTANCE instance);
  ~TFxl();
  TFxl(const TFxl&) = delete;
  TFxl& operator=(const TFxl&) = delete;

  HWND Handle() const { return hwnd_; }
  // Dispatches messages until the window is gone; a WM_QUIT ends it too.
  int Run();

  // An error box captioned with the application title.
  static void ShowError(HWND owner, const std::string& message);

 private:
  class WindowHost;

  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
  HWND Control(int id) const { return ::GetDlgItem(hwnd_, id); }

  // Event handlers.
  void FormCreate();
  void FormDestroy();
  void BBopenClick();
  void EreadFlikRub();
  void BrubClick();

  void CreateComponents();
  void LayOut();
  void LoadSettings();
  void SaveSettings();
  void SetStatus(const std::string& text, Colour colour);
  void ShowBusy(bool busy);
  // After an operation: its error to the error box (not for a pass that the user
  // stopped), then a close that was asked for while it ran.
  void Finish(const std::optional<FormOperations::Result>& result);

  HWND hwnd_ = nullptr;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<FormOperations> operations_;
  HWND tooltip_ = nullptr;
  HIMAGELIST folderPicture_ = nullptr;
  // The status line's colour once SetStatus has set one; the face colour of buttons before.
  std::optional<Colour> statusColour_;
  HBRUSH statusBrush_ = nullptr;
  bool busy_ = false;
  bool closePending_ = false;
};

}  // namespace kolvard
