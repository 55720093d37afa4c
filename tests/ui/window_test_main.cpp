// Runs the window tests inside one QApplication on the offscreen platform, with the
// settings kept in a folder of their own.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

#include "automation/server.h"
#include "base/ulib.h"
#include "tests/support/xlsx_builder.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kolvard::test::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  QApplication application(argc, argv);
  kolvard::ULibStartup();
  kolvard::automation::AutomationInitialize();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  kolvard::ULibShutdown();
  kolvard::automation::AutomationUninitialize();
  return result;
}
