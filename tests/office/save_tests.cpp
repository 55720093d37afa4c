// What the office may save: never over a file that changed on disk, never a document it
// loaded cut short, never someone else's unsaved changes, never a locked cell of a
// protected sheet; and what is known when the office ends in the middle of a save.

#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <filesystem>
#include <thread>

#include <cppuhelper/implbase1.hxx>

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/document/XDocumentEventBroadcaster.hpp>
#include <com/sun/star/document/XDocumentEventListener.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/util/CellProtection.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/util/XProtectable.hpp>

#include "automation/excel_objects.h"
#include "automation/office/bridging.h"
#include "automation/office/office_objects.h"
#include "automation/office/office_server.h"
#include "automation/server.h"
#include "automation/servers/choose_server.h"
#include "tests/cli/cli_process.h"
#include "tests/office/office_fixture.h"
#include "tests/office/office_helpers.h"
#include "tests/support/independent_reader.h"
#include "tests/support/xlsx_builder.h"
#include "ui/fxl.h"

namespace kolvard {
namespace {

using automation::ServerMode;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

std::shared_ptr<automation::xl::Application> Office() { return office::ConnectOffice(test::TestOffice()); }

// The first sheet of a document the office has open, over the bridge itself: what a user
// does in the office's window.
Reference<css::sheet::XSpreadsheet> FirstSheet(automation::xl::Workbook& book) {
  Reference<css::sheet::XSpreadsheetDocument> document(office::DocumentOf(book), UNO_QUERY_THROW);
  Reference<css::container::XIndexAccess> sheets(document->getSheets(), UNO_QUERY_THROW);
  return Reference<css::sheet::XSpreadsheet>(sheets->getByIndex(0), UNO_QUERY_THROW);
}

bool ModifiedInOffice(automation::xl::Workbook& book) {
  return Reference<css::util::XModifiable>(office::DocumentOf(book), UNO_QUERY_THROW)->isModified();
}

class OfficeSaves : public ::testing::Test {
 protected:
  void SetUp() override {
    TFxl::SetErrorPresenter([this](QWidget*, const std::string& message) { errors.push_back(message); });
    automation::RegisterServer(automation::ChoosingServer(ServerMode::Auto, test::TestOffice()));
  }

  // A workbook of sheet "S" with a heading and `codes` codes below it, in the format of the
  // name's extension, made by the office; `prepare` may change the document before it is
  // written.
  std::string Make(const std::string& name, int codes = 2,
                   const std::function<void(automation::xl::Workbook&)>& prepare = {}) {
    std::vector<std::vector<std::string>> rows = {{"Code"}};
    for (int i = 0; i < codes; ++i)
      rows.push_back({i < 26 ? std::string(1, static_cast<char>('a' + i)) : "c" + std::to_string(i)});
    const std::filesystem::path source = files / (name + ".source.xlsx");
    test::WriteXlsx(source, {{"S", rows}});
    const std::string path = (files / name).string();
    auto book = Office()->GetWorkbooks()->Open(source.string(), 0);
    if (prepare) prepare(*book);
    book->SaveCopyAs(path, 0);
    book->Close(0);
    return path;
  }

  std::unique_ptr<TFxl> Connect(const std::string& path) {
    auto form = std::make_unique<TFxl>();
    form->Efilename->setText(QString::fromStdString(path));
    form->Bconnect->click();
    return form;
  }
  static void Go(TFxl& form) {
    form.CBrub->setEditText("Code");
    form.Ehref->setText("https://t/%s");
    form.Brub->click();
  }
  static std::string Status(TFxl& form) { return form.Pstatus->text().toStdString(); }

  static test::CliResult Link(const std::string& path, const char* server = "auto") {
    return test::RunCli({"-q", "--server", server, "-c", "Code", "-l", "https://t/%s", path});
  }

  test::TempDir files;
  std::vector<std::string> errors;
};

std::string ChangedOnDisk(const std::string& path) {
  return "Cannot save workbook '" + path +
         "': the file was changed by another program since it was opened; open it again";
}

// ---- a file changed on disk, on every try ----

// kolvard-cli on a workbook open in the user's office, which another program has since
// replaced: the office asks about it at the first save only; the second run finds the
// first one's links unsaved in the document.
TEST_F(OfficeSaves, AFileChangedUnderTheUsersOfficeIsNeverSavedOver) {
  const std::string path = Make("users.ods");
  const std::string other = Make("other.ods", 3);
  auto theirs = Office()->GetWorkbooks()->Open(path, 0);
  std::filesystem::copy_file(other, path, std::filesystem::copy_options::overwrite_existing);
  const std::string replaced = test::ReadFileBytes(path);

  const test::CliResult first = Link(path);
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_NE(first.err.find(ChangedOnDisk(path)), std::string::npos) << first.err;
  const test::CliResult second = Link(path);
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find(path + " has unsaved changes in the office; save or close it there first"),
            std::string::npos)
      << second.err;
  EXPECT_EQ(test::ReadFileBytes(path), replaced);
}

// ---- the office loads it cut short ----

struct LostDataCase {
  const char* name;
  const char* row;  // appended to the sheet's rows: past the last row, or the last column
};

class LostData : public OfficeSaves, public ::testing::WithParamInterface<LostDataCase> {};

TEST_P(LostData, IsRefusedAndTheFileLeftAlone) {
  const std::string good = Make("good.ods");
  auto entries = test::ReadZipEntries(good);
  std::string& content = entries["content.xml"];
  const auto end = content.find("</table:table>");
  ASSERT_NE(end, std::string::npos);
  content.insert(end, GetParam().row);
  std::vector<std::pair<std::string, std::string>> ordered;
  ordered.emplace_back("mimetype", entries["mimetype"]);
  for (const auto& [name, data] : entries)
    if (name != "mimetype") ordered.emplace_back(name, data);
  const std::string path = (files / "big.ods").string();
  test::WriteZip(path, ordered);
  const std::string before = test::ReadFileBytes(path);

  const test::CliResult done = Link(path);
  EXPECT_EQ(done.exitCode, 1);
  EXPECT_NE(done.err.find(path + " could not be loaded completely; nothing was changed"), std::string::npos)
      << done.err;
  EXPECT_EQ(test::ReadFileBytes(path), before);
  // Nothing of it stays open in the office.
  EXPECT_FALSE(office::ReadOfficeLock(path));
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, LostData,
    ::testing::Values(LostDataCase{"RowPastTheLast",
                                   R"(<table:table-row table:number-rows-repeated="1048573"><table:table-cell/>)"
                                   R"(</table:table-row><table:table-row><table:table-cell office:value-type="string">)"
                                   R"(<text:p>lost</text:p></table:table-cell></table:table-row>)"},
                      LostDataCase{"ColumnPastTheLast",
                                   R"(<table:table-row><table:table-cell table:number-columns-repeated="16384"/>)"
                                   R"(<table:table-cell office:value-type="string"><text:p>lost</text:p>)"
                                   R"(</table:table-cell></table:table-row>)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- unsaved changes that are not this run's ----

struct UnsavedCase {
  const char* name;
  // Leaves the workbook at `path` open in the office with changes kolvard did not make here.
  void (*leave)(OfficeSaves& test, const std::string& path);
};

class SomeoneElsesChanges : public OfficeSaves, public ::testing::WithParamInterface<UnsavedCase> {
 public:
  std::shared_ptr<automation::xl::Workbook> seen;  // the document, as this process sees it
};

TEST_P(SomeoneElsesChanges, AreNeverSavedWithTheLinks) {
  const std::string path = Make("open.ods", 1500);
  const std::string before = test::ReadFileBytes(path);
  GetParam().leave(*this, path);

  const test::CliResult done = Link(path);
  EXPECT_EQ(done.exitCode, 1);
  const std::string message = path + " has unsaved changes in the office; save or close it there first";
  EXPECT_NE(done.err.find(message), std::string::npos) << done.err;
  auto form = Connect(path);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find(message), std::string::npos) << errors[0];
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SomeoneElsesChanges,
    ::testing::Values(UnsavedCase{"OfAKilledRun",
                                  [](OfficeSaves&, const std::string& path) {
                                    test::CliProcess run({"-q", "-c", "Code", "-l", "https://killed/%s", path});
                                    // Killed once it has linked a cell or more; a loaded machine (the
                                    // sanitizer build beside other tests) may take a while to get there.
                                    bool linked = false;
                                    for (int i = 0; i < 3600 && !linked; ++i) {
                                      std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                      linked = test::OpenWithUnsavedChanges(test::TestOffice(), path);
                                    }
                                    run.Signal(SIGKILL);
                                    const test::CliResult killed = run.Finish();
                                    ASSERT_TRUE(linked) << "exit " << killed.exitCode << ": " << killed.err;
                                  }},
                      UnsavedCase{"OfTheUser",
                                  [](OfficeSaves&, const std::string& path) {
                                    auto book = Office()->GetWorkbooks()->Open(path, 0);
                                    FirstSheet(*book)->getCellByPosition(1, 0)->setFormula(office::U("Note"));
                                    ASSERT_TRUE(ModifiedInOffice(*book));
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A user's edit made while the window is connected: Go refuses before linking anything.
TEST_F(OfficeSaves, AnEditInTheOfficeAfterConnectingStopsGo) {
  const std::string path = Make("edited.ods");
  const std::string before = test::ReadFileBytes(path);
  auto form = Connect(path);
  ASSERT_TRUE(errors.empty()) << errors.front();
  auto& book = form->State().ExcelWorkbook.DefaultInterface();
  FirstSheet(book)->getCellByPosition(1, 0)->setFormula(office::U("Note"));
  Go(*form);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], path + " has unsaved changes in the office; save or close it there first");
  EXPECT_EQ(test::ReadFileBytes(path), before);
  auto& sheet = form->State().ExcelWorksheet;
  auto cell = sheet.Cells()->Item(2, 1);
  EXPECT_EQ(sheet.Range(*cell, *cell)->GetHyperlinks()->Count(), 0);
}

// ---- protected sheets ----

struct ProtectedCase {
  const char* extension;
  bool linkedBefore;  // the locked cell has a link already, which the pass would change
};

class ProtectedSheet : public OfficeSaves, public ::testing::WithParamInterface<ProtectedCase> {};

// A2 is unlocked, A3 locked (as cells are unless unlocked), and the sheet protected.
TEST_P(ProtectedSheet, ALockedCellIsRefusedAsTheBuiltInEngineRefusesIt) {
  const std::string extension = GetParam().extension;
  const bool linkedBefore = GetParam().linkedBefore;
  std::string path = Make("protected" + extension, 2, [&](automation::xl::Workbook& book) {
    const auto sheet = FirstSheet(book);
    Reference<css::beans::XPropertySet> unlocked(sheet->getCellByPosition(0, 1), UNO_QUERY_THROW);
    css::util::CellProtection protection;
    unlocked->getPropertyValue(office::U("CellProtection")) >>= protection;
    protection.IsLocked = false;
    unlocked->setPropertyValue(office::U("CellProtection"), css::uno::Any(protection));
    if (linkedBefore) {
      Reference<css::beans::XPropertySet>(sheet->getCellByPosition(0, 2), UNO_QUERY_THROW)
          ->setPropertyValue(office::U("Hyperlink"), css::uno::Any(office::U("https://old/b")));
    }
    Reference<css::util::XProtectable>(sheet, UNO_QUERY_THROW)->protect(office::U(""));
  });
  if (extension == ".xlsx") {
    // The office writes no word on links into a protected sheet, which by the format's
    // default forbids them all; allowed, the built-in engine refuses the locked cell alone.
    auto entries = test::ReadZipEntries(path);
    std::string& sheet = entries["xl/worksheets/sheet1.xml"];
    const auto at = sheet.find("<sheetProtection ");
    ASSERT_NE(at, std::string::npos);
    sheet.insert(at + 17, "insertHyperlinks=\"false\" ");
    std::vector<std::pair<std::string, std::string>> ordered(entries.begin(), entries.end());
    test::WriteZip(path, ordered);
  }
  const std::string before = test::ReadFileBytes(path);
  const std::string message = (linkedBefore ? "Cannot change the hyperlink of A3" : "Cannot add a hyperlink to A3") +
                              std::string(" on worksheet 'S' of workbook '") + path +
                              "': the worksheet is protected and cell A3 is locked, so A3 cannot be " +
                              (linkedBefore ? "changed" : "linked");

  const test::CliResult done = Link(path, "office");
  EXPECT_EQ(done.exitCode, 1);
  EXPECT_NE(done.err.find(message), std::string::npos) << done.err;
  EXPECT_EQ(test::ReadFileBytes(path), before);
  if (extension == ".xlsx") {
    const test::CliResult builtin = Link(path, "builtin");
    EXPECT_EQ(builtin.exitCode, 1);
    EXPECT_NE(builtin.err.find(message), std::string::npos) << builtin.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Workbooks, ProtectedSheet,
                         ::testing::Values(ProtectedCase{".ods", false}, ProtectedCase{".xls", false},
                                           ProtectedCase{".xlsx", false}, ProtectedCase{".ods", true}),
                         [](const auto& info) {
                           return std::string(info.param.extension + 1) +
                                  (info.param.linkedBefore ? "Changed" : "Added");
                         });

// ---- the office ends during the save ----

// Ends the office when the document reports `event`.
class OfficeKiller : public cppu::WeakImplHelper1<css::document::XDocumentEventListener> {
 public:
  explicit OfficeKiller(std::string event) : event_(std::move(event)) {}
  void SAL_CALL documentEventOccured(const css::document::DocumentEvent& event) override {
    if (office::S(event.EventName) != event_) return;
    for (const office::OfficeProcess& running : office::RunningOfficesOf(test::TestOffice())) {
      ::kill(running.pid, SIGKILL);
    }
  }
  void SAL_CALL disposing(const css::lang::EventObject&) override {}

 private:
  std::string event_;
};

struct EndCase {
  const char* event;  // when the office ends
  bool replaced;      // the office had replaced the file by then
};

class OfficeEndsDuringTheSave : public OfficeSaves, public ::testing::WithParamInterface<EndCase> {
 protected:
  void TearDown() override { test::TerminateOffice(test::TestOffice()); }
};

TEST_P(OfficeEndsDuringTheSave, SaysWhatIsKnownAndLeavesNoLock) {
  const std::string path = Make("ending.ods");
  const std::string before = test::ReadFileBytes(path);
  auto form = Connect(path);
  ASSERT_TRUE(errors.empty()) << errors.front();
  Reference<css::document::XDocumentEventBroadcaster>(
      office::DocumentOf(form->State().ExcelWorkbook.DefaultInterface()), UNO_QUERY_THROW)
      ->addDocumentEventListener(new OfficeKiller(GetParam().event));
  Go(*form);
  ASSERT_EQ(errors.size(), 1u);
  if (GetParam().replaced) {
    EXPECT_EQ(errors[0], path + ": the office ended during the save; the file may hold the new links: check it");
    EXPECT_EQ(test::ReadIndependently(path, "S").links.value("A2").toString().toStdString(), "https://t/a");
  } else {
    EXPECT_EQ(errors[0].rfind("The workbook or the office suite was closed while kolvard was working on it", 0), 0u)
        << errors[0];
    EXPECT_EQ(test::ReadFileBytes(path), before);
  }
  EXPECT_FALSE(std::filesystem::exists(office::LockFilePath(path)));
}

INSTANTIATE_TEST_SUITE_P(Moments, OfficeEndsDuringTheSave,
                         ::testing::Values(EndCase{"OnSaveDone", true}, EndCase{"OnSave", false}),
                         [](const auto& info) { return std::string(info.param.event); });

}  // namespace
}  // namespace kolvard
