// kolvard.exe: the desktop window on Windows. Takes no command-line arguments.

// First: it includes windows.h after the core's headers.
#include "ui/windows/fxl.h"

#include <commctrl.h>
#include <objbase.h>

#include "automation/server.h"
#include "automation/servers/server_choice.h"
#include "base/ulib.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  // The automation calls are made on this thread, in its single-threaded apartment.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  kolvard::ULibStartup();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  kolvard::automation::AutomationInitialize();
  kolvard::automation::RegisterServer(kolvard::automation::ChoosingServer());
  {
    kolvard::TFxl window(instance);
    if (window.Handle() == nullptr) {
      kolvard::TFxl::ShowError(nullptr, "The window cannot be made: error " + std::to_string(::GetLastError()));
    } else {
      window.Run();
    }
  }  // the window is gone here: its settings were saved while AppBaseName still held

  kolvard::ULibShutdown();
  kolvard::automation::ReleaseServers();
  kolvard::automation::AutomationUninitialize();
  if (SUCCEEDED(com)) ::CoUninitialize();
  return 0;
}
