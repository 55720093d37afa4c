// kolvard: the desktop window. Takes no command-line arguments of its own.

#include <QApplication>

#include "automation/server.h"
#include "automation/servers/server_choice.h"
#include "base/ulib.h"
#include "ui/fxl.h"
#include "ui/pictures.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  kolvard::ULibStartup();

  kolvard::automation::AutomationInitialize();
  kolvard::automation::RegisterServer(kolvard::automation::ChoosingServer());
  // No display name: the window system would append it to every caption ("... — KOLVARD"),
  // and the window's caption is its version strings alone. The task bar takes the name
  // from the desktop entry; the error boxes name KOLVARD themselves.
  QApplication::setApplicationName(QStringLiteral("KOLVARD"));
  QApplication::setDesktopFileName(QStringLiteral("kolvard"));
  QApplication::setWindowIcon(QIcon(kolvard::MainIconPicture()));
  {
    kolvard::TFxl window;
    window.show();
    QApplication::exec();
  }  // the window is destroyed here: its settings are saved while AppBaseName still holds

  kolvard::ULibShutdown();
  // The office, if one was used, keeps running with the workbook open.
  kolvard::automation::ReleaseServers();
  kolvard::automation::AutomationUninitialize();
  return 0;
}
