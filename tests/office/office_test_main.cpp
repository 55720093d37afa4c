// Runs the office tests in one process against one office that the run starts with a
// profile of its own, never the user's, and ends afterwards.

#include <gtest/gtest.h>


#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/ulib.h"
#include "automation/office/office_server.h"
#include "automation/server.h"
#include "automation/server_choice.h"
#include "tests/office/office_fixture.h"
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
  // The window's choosing server reaches this office too.
  setenv("KOLVARD_OFFICE_PROFILE", profile.c_str(), 1);

  QApplication application(argc, argv);
  kolvard::ULibStartup();
  kolvard::automation::AutomationInitialize();
  ::testing::InitGoogleTest(&argc, argv);
  int result = 0;
  if (!kolvard::office::OfficeInstalled()) {
    std::fprintf(stderr, "The office suite is not installed: the office tests are skipped\n");
  } else if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "No display (DISPLAY): the office tests are skipped\n");
  } else {
    result = RUN_ALL_TESTS();
    kolvard::office::TerminateOffice(target);
  }
  kolvard::automation::ReleaseServers();
  kolvard::ULibShutdown();
  kolvard::automation::AutomationUninitialize();
  return result;
}
