// Runs the office tests in one process against one office that the run starts with a
// profile of its own, never the user's, and ends afterwards.

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "automation/office/office_module.h"
#include "automation/office/office_server.h"
#include "automation/server.h"
#include "automation/servers/office_loader.h"
#include "automation/servers/server_choice.h"
#include "base/ulib.h"
#include "tests/office/office_fixture.h"
#include "tests/office/office_helpers.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::test {

const office::OfficeTarget& TestOffice() {
  static office::OfficeTarget target;
  return target;
}

namespace {

// A profile in which no window ever opened runs the graphics self-tests at every start; one
// that says it has seen this version starts in well under a second.
void SeedProfile(const std::filesystem::path& profile) {
  std::filesystem::create_directories(profile / "user");
  std::ofstream(profile / "user" / "registrymodifications.xcu")
      << R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" )"
         R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
         R"(<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse">)"
         R"(<value>7.4</value></prop></item>)"
         R"(<item oor:path="/org.openoffice.Setup/Office"><prop oor:name="ooSetupInstCompleted" oor:op="fuse">)"
         R"(<value>true</value></prop></item>)"
         R"(<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse">)"
         R"(<value>false</value></prop></item>)"
         R"(<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse">)"
         R"(<value>false</value></prop></item>)"
         R"(</oor:items>)";
}

}  // namespace
}  // namespace kolvard::test

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  kolvard::test::TempDir home;
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  const auto profile = home.path() / "office-profile";
  kolvard::test::SeedProfile(profile);
  auto& target = const_cast<kolvard::office::OfficeTarget&>(kolvard::test::TestOffice());
  target.profileUrl = kolvard::office::FileUrlOf(profile.string());
  // The window's choosing server reaches this office too, through the bridge linked here
  // (the tests read its log of questions); kolvard-cli, run as a process, loads the module.
  setenv("KOLVARD_OFFICE_PROFILE", profile.c_str(), 1);
  kolvard::automation::UseOfficeBridge(kolvard::office::LinkedOfficeBridge());

  QApplication application(argc, argv);
  kolvard::ULibStartup();
  kolvard::automation::AutomationInitialize();
  ::testing::InitGoogleTest(&argc, argv);
  // A run without the office reports the tests as skipped (77), not as passed; a run that
  // must test the office (KOLVARD_REQUIRE_OFFICE, set by scripts/test.sh) fails instead.
  const int skipped = std::getenv("KOLVARD_REQUIRE_OFFICE") ? 1 : 77;
  int result = 0;
  if (!kolvard::office::OfficeInstalled()) {
    std::fprintf(stderr,
                 "skipped: the office suite (LibreOffice Calc) is not installed; scripts/install-deps.sh "
                 "installs it unless given --no-office\n");
    result = skipped;
  } else if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "skipped: no display (DISPLAY) for the office, and xvfb-run is not installed\n");
    result = skipped;
  } else {
    result = RUN_ALL_TESTS();
    kolvard::test::TerminateOffice(target);
  }
  kolvard::automation::ReleaseServers();
  kolvard::ULibShutdown();
  kolvard::automation::AutomationUninitialize();
  return result;
}
