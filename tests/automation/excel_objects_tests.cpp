/*
 * Runs the application, workbook and worksheet wrappers against a fake server that counts
 * connections and keeps a log. The tests cover when a server is contacted, how a wrapper is bound
 * and released, and which error an unbound one raises. Each test starts on an initialised thread
 * with a newly registered server.
 */
#include <gtest/gtest.h>

#include "automation/errors.h"
#include "automation/excel_objects.h"
#include "automation/server.h"
#include "tests/support/fake_server.h"

namespace kolvard::automation {
namespace {

class ExcelObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    AutomationInitialize();
    server.Register();
  }
  void TearDown() override { AutomationUninitialize(); }
  test::FakeServer server;
};

// Returns the message of what `f` raises. The fixed text for no exception makes a missing error
// fail the comparison.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

TEST_F(ExcelObjects, MakingThemReachesNoServer) {
  TExcelApplication app;
  TExcelWorkbook workbook;
  TExcelWorksheet worksheet;
  EXPECT_FALSE(app.Connected());
  EXPECT_EQ(server.connects, 0);
}

// The repeated Connect on one object and the Connect on a second one both leave the count at 1,
// and both objects hold the same interface.
TEST_F(ExcelObjects, ConnectStartsOnceThenAttachesToTheRunningServer) {
  TExcelApplication first;
  first.Connect();
  first.Connect();
  TExcelApplication second;
  second.Connect();
  EXPECT_EQ(server.connects, 1);
  EXPECT_EQ(&first.DefaultInterface(), &second.DefaultInterface());
}

TEST_F(ExcelObjects, ConnectNeedsAnInitialisedThread) {
  // Undoes the initialisation from SetUp; the call at the end restores it, so that TearDown has
  // one to undo.
  AutomationUninitialize();
  TExcelApplication app;
  EXPECT_EQ(ErrorOf([&] { app.Connect(); }), "CoInitialize has not been called");
  AutomationInitialize();
}

TEST_F(ExcelObjects, UnboundWorkbookAndWorksheetRaiseAClearErrorAndCreateNothing) {
  TExcelWorkbook workbook;
  TExcelWorksheet worksheet;
  EXPECT_EQ(ErrorOf([&] { workbook.Save(0); }), kNoWorkbookMessage);
  EXPECT_EQ(ErrorOf([&] { worksheet.Cells(); }), kNoWorksheetMessage);
  EXPECT_EQ(ErrorOf([&] { worksheet.Name(); }), kNoWorksheetMessage);
  EXPECT_EQ(server.connects, 0);
  // The empty log shows that the errors were raised before any call got to the server.
  EXPECT_TRUE(server.log.empty());
}

TEST_F(ExcelObjects, ASheetThatIsNoWorksheetFailsTheCast) {
  // A plain xl::Object stands for a sheet of another kind.
  EXPECT_EQ(ErrorOf([] { AsWorksheet(std::make_shared<xl::Object>()); }), "Interface not supported");
}

TEST_F(ExcelObjects, BindingAndReleasing) {
  test::FakeSheet one;
  one.name = "One";
  server.AddWorkbook("book.xlsx", {one});
  TExcelApplication app;
  app.Connect();
  TExcelWorkbook workbook;
  workbook.ConnectTo(app.Workbooks()->Open("book.xlsx", 0));
  TExcelWorksheet worksheet;
  // Sheets are numbered from 1, so this is the sheet "One" added above.
  worksheet.ConnectTo(AsWorksheet(workbook.Worksheets()->Item(1)));
  EXPECT_EQ(worksheet.Name(), "One");
  worksheet.Disconnect();
  // After Disconnect the wrapper gives the same error as one that was never bound.
  EXPECT_EQ(ErrorOf([&] { worksheet.Name(); }), kNoWorksheetMessage);
  workbook.Disconnect();
  EXPECT_FALSE(workbook.Connected());
}

}  // namespace
}  // namespace kolvard::automation
