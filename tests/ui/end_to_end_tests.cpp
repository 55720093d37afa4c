// The whole job in the real window on real workbooks, with the built-in engine, checked
// afterwards with an independent reader.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "automation/ooxml/engine.h"
#include "automation/server.h"
#include "automation/value_text.h"
#include "automation/workbook_format.h"
#include "core/hyperlinker.h"
#include "tests/support/independent_reader.h"
#include "tests/support/xlsx_builder.h"
#include "ui/fxl.h"

namespace kolvard {
namespace {

using Seen = test::SeenSheet;
using test::ReadIndependently;

// Each test gets its own configuration folder and file folder, and both go when the fixture does.
// Error messages that the window would present are collected in errors instead, so a test can
// check their number and text; the vector keeps growing until a test clears it.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::IndependentReaderAvailable()) GTEST_SKIP() << "python3 with openpyxl is not installed";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    TFxl::SetErrorPresenter([this](QWidget*, const std::string& message) { errors.push_back(message); });
    automation::RegisterServer(ooxml::BuiltinServer());
    path = (files / "orders.xlsx").string();
  }
  // Writes the workbook, fills in the file name and the wanted sheet, then presses Connect; the
  // click works from both fields, so they must be set before it. A failed connection still returns
  // the form, and the caller has to look at errors. An empty sheet name leaves the choice to the
  // connection.
  std::unique_ptr<TFxl> ConnectTo(const std::vector<test::SheetSpec>& sheets, const char* sheet = "") {
    test::WriteXlsx(path, sheets);
    auto form = std::make_unique<TFxl>();
    form->Efilename->setText(QString::fromStdString(path));
    form->CBflik->setEditText(sheet);
    form->Bconnect->click();
    return form;
  }
  static std::string Status(TFxl& form) { return form.Pstatus->text().toStdString(); }

  test::TempDir config, files;
  std::vector<std::string> errors;
  std::string path;
};

TEST_F(EndToEnd, LinksTheColumnAndSaves) {
  // The sheet is asked for in lower case, and the status shows the workbook's own spelling. The
  // heading further down is also typed in another case, but there the status repeats what was
  // typed.
  auto form = ConnectTo(test::OrdersWorkbook(), "orders");
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(Status(*form), "Connected to: Orders");
  ASSERT_EQ(form->CBrub->count(), 2);
  form->CBrub->setEditText("CODE");
  form->Ehref->setText("https://tracker.example/issue/%s?x=1&y=2");
  // With a limit of 3 the walk passes the two empty cells B9 and B10 and reaches B11, then stops
  // in the three from B12 to B14.
  form->State().EmptyLimit = 3;
  form->Brub->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(Status(*form), "Hyperlinked column: CODE");

  const std::string base = "https://tracker.example/issue/";
  // Dates are written the way the user's locale writes them.
  const std::string dateText = automation::VariantToText(automation::OleDate{45292});
  // B3 holds only blanks and is not listed, since it counts as empty. B4 loses its outer blanks
  // and keeps the inner one as %20; the no-break space in B5 is not trimmed and appears as its two
  // UTF-8 bytes, %C2%A0.
  const std::string expected[][2] = {
      {"B2", base + "A-1?x=1&y=2"}, {"B4", base + "B%202?x=1&y=2"},       {"B5", base + "%C2%A0?x=1&y=2"},
      {"B6", base + "42?x=1&y=2"},  {"B7", base + dateText + "?x=1&y=2"}, {"B8", base + "C3?x=1&y=2"},
      {"B11", base + "D4?x=1&y=2"},
  };
  const Seen seen = ReadIndependently(path, "Orders");
  // The size check is what catches a link too many, such as one on B3, since the loop looks only
  // at the listed cells.
  EXPECT_EQ(seen.links.size(), std::size(expected)) << QJsonDocument(seen.links).toJson().toStdString();
  for (const auto& [cell, address] : expected) {
    const std::string got = seen.links.value(QString::fromStdString(cell)).toString().toStdString();
    // The stored form percent-encodes what a URI may not hold; readers may show either form.
    EXPECT_TRUE(got == address || QUrl::fromPercentEncoding(QByteArray::fromStdString(got)).toStdString() ==
                                      QUrl::fromPercentEncoding(QByteArray::fromStdString(address)).toStdString())
        << cell << ": " << got;
  }
  EXPECT_FALSE(seen.links.contains("B15"));  // below a run as long as the limit
  EXPECT_EQ(seen.values.value("B2").toString().toStdString(), "A-1");
  EXPECT_EQ(seen.values.value("B6").toDouble(), 42);
  EXPECT_EQ(seen.values.value("B15").toString().toStdString(), "E5");

  // A second run replaces addresses instead of adding links.
  form->Ehref->setText("https://second.example/%s");
  form->Brub->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const Seen again = ReadIndependently(path, "Orders");
  EXPECT_EQ(again.links.size(), std::size(expected));
  EXPECT_EQ(again.links.value("B2").toString().toStdString(), "https://second.example/A-1");
}

TEST_F(EndToEnd, AnErrorValuePartWayKeepsTheFileAsItWas) {
  // The error value is in row 3, so one link is made in row 2 before the pass stops.
  auto form = ConnectTo({{"S", {{"Code"}, {"a"}, {"e:#N/A"}, {"c"}}}});
  const std::string before = test::ReadFileBytes(path);
  form->Ehref->setText("https://t/%s");
  form->Brub->click();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Invalid variant type conversion");
  EXPECT_EQ(Status(*form), "Hyperlinking stopped, not saved: Code");
  EXPECT_EQ(test::ReadFileBytes(path), before);
  // The link made before the error is still in the open workbook.
  auto& sheet = form->State().ExcelWorksheet;
  auto cell = sheet.Cells()->Item(2, 1);
  EXPECT_EQ(sheet.Range(*cell, *cell)->GetHyperlinks()->Count(), 1);
  // Connecting again reads the file as it is, without it.
  form->Bconnect->click();
  // Still one: the error from the pass is not cleared, so an unchanged count means the second
  // connection raised none.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(Status(*form), "Connected to: S");
  auto again = sheet.Cells()->Item(2, 1);
  EXPECT_EQ(sheet.Range(*again, *again)->GetHyperlinks()->Count(), 0);
}

TEST_F(EndToEnd, ATemplateErrorChangesNothing) {
  auto form = ConnectTo({{"S", {{"Code"}, {"a"}, {"b"}}}});
  const std::string before = test::ReadFileBytes(path);
  // %d wants a number and the cell's value is given as text, so the pass already fails at the
  // first cell.
  form->Ehref->setText("https://t/%d");
  form->Brub->click();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Format '%d' invalid or incompatible with argument");
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

TEST_F(EndToEnd, AHeadingNotInTheListLinksColumnOne) {
  auto form = ConnectTo({{"S", {{"Code", "Name"}, {"a", "x"}}}});
  // Text that matches no heading is not an error; the pass falls back to column 1, here Code.
  form->CBrub->setEditText("Typed by hand");
  form->Ehref->setText("https://t/%s");
  form->Brub->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  const Seen seen = ReadIndependently(path, "S");
  EXPECT_EQ(seen.links.value("A2").toString().toStdString(), "https://t/a");
  EXPECT_FALSE(seen.links.contains("B2"));
}

TEST_F(EndToEnd, ConnectingListsRealSheetsAndHeadings) {
  // The chart sheet is left out of the list although it comes first. In Third the blank-only
  // heading counts, the empty fourth cell ends the row so that y is not listed, and the line feed
  // appears as a backslash followed by n.
  auto form = ConnectTo({{"Chart", {}, {}, true},
                         {"First", {{"a"}}},
                         {"Second", {{"", "skipped"}}},
                         {"Third", {{"s:Order\ndate", "  ", "x", "", "y"}}}},
                        "THIRD");
  ASSERT_TRUE(errors.empty()) << errors.front();
  std::vector<std::string> sheets, headings;
  for (int i = 0; i < form->CBflik->count(); ++i) sheets.push_back(form->CBflik->itemText(i).toStdString());
  for (int i = 0; i < form->CBrub->count(); ++i) headings.push_back(form->CBrub->itemText(i).toStdString());
  EXPECT_EQ(sheets, (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(form->CBflik->currentText().toStdString(), "Third");
  EXPECT_EQ(headings, (std::vector<std::string>{"Order\\ndate", "  ", "x"}));
  EXPECT_EQ(form->CBrub->currentText().toStdString(), "Order\\ndate");
  EXPECT_EQ(Status(*form), "Connected to: Third");
}

TEST_F(EndToEnd, AWorkbookOfChartSheetsOnlyFailsToConnect) {
  auto form = ConnectTo({{"Chart", {}, {}, true}}, "Chart");
  ASSERT_EQ(errors.size(), 1u);
  // The sheet box is emptied although Chart was typed into it, and the workbook is not kept open.
  EXPECT_EQ(form->CBflik->count(), 0);
  EXPECT_EQ(form->CBflik->currentText().toStdString(), "");
  EXPECT_EQ(Status(*form), "Not connected: " + path);
  EXPECT_FALSE(form->State().ExcelWorkbook.Connected());
}

// The window keeps the workbook open for the next Go, but not the file the save replaced
// (deleted, yet held open) nor the memory of the pass.
TEST_F(EndToEnd, ASaveLetsGoOfTheFileItReplaced) {
  auto form = ConnectTo({{"S", {{"Code"}, {"a"}, {"b"}}}});
  ASSERT_TRUE(errors.empty()) << errors.front();
  form->Ehref->setText("https://t/%s");
  // On Linux the link of an open descriptor whose file was unlinked ends in " (deleted)". Only
  // targets inside the test's own folder count, and a descriptor whose link cannot be read is
  // skipped.
  auto heldDeletedFiles = [this] {
    std::vector<std::string> held;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
      if (!ec && target.rfind(files.path().string(), 0) == 0 && target.ends_with(" (deleted)")) held.push_back(target);
    }
    return held;
  };
  // The second round shows that the workbook can still be linked and saved after the first save
  // let go of the old file.
  for (int go = 1; go <= 2; ++go) {
    SCOPED_TRACE(go);
    form->Brub->click();
    ASSERT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(Status(*form), "Hyperlinked column: Code");
    EXPECT_EQ(heldDeletedFiles(), std::vector<std::string>{});
  }
  EXPECT_EQ(ReadIndependently(path, "S").links.value("A3").toString().toStdString(), "https://t/b");
}

// A file named like an .xls or .ods workbook that is none: the error says what it is and
// what opens which workbooks, not that only the built-in engine's formats can be opened.
TEST_F(EndToEnd, AFileThatIsNoWorkbookIsToldWhatOpensWorkbooks) {
  for (const char* name : {"notes.xls", "notes.ods", "notes.xlsx"}) {
    SCOPED_TRACE(name);
    errors.clear();
    const std::string file = (files / name).string();
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the window opens the file.
    std::ofstream(file) << "just some text";
    TFxl form;
    form.Efilename->setText(QString::fromStdString(file));
    form.Bconnect->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors.front().find("it is a text file (CSV or the like), not a workbook package"), std::string::npos)
        << errors.front();
    EXPECT_NE(errors.front().find(automation::kWhatOpensWorkbooks), std::string::npos) << errors.front();
    EXPECT_EQ(errors.front().find("only .xlsx"), std::string::npos) << errors.front();
  }
}

}  // namespace
}  // namespace kolvard
