// The whole job in the real window, with the office suite editing real .xlsx, .xls and .ods
// workbooks, checked afterwards with independent readers and by opening the result in the
// office again.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include <filesystem>

#include "automation/excel_objects.h"
#include "automation/office/office_server.h"
#include "automation/server.h"
#include "automation/servers/choose_server.h"
#include "automation/value_text.h"
#include "tests/cli/cli_process.h"
#include "tests/office/office_fixture.h"
#include "tests/office/office_helpers.h"
#include "tests/support/independent_reader.h"
#include "tests/support/xlsx_builder.h"
#include "ui/fxl.h"

namespace kolvard {
namespace {

using automation::ServerMode;

using test::ReadIndependently;
using Seen = test::SeenSheet;

// An address may come back from a file with its spaces and non-ASCII bytes percent-encoded.
// Decoding it first lets one expectation serve each format: "B%202" and "B 2" both compare equal
// to "B 2".
std::string Decoded(const std::string& url) {
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(url)).toStdString();
}

// Goes straight to the run's office, past the server that Use() registered, so a test can prepare
// and inspect workbooks there whatever mode the form works in.
std::shared_ptr<automation::xl::Application> Office() { return office::ConnectOffice(test::TestOffice()); }

// The first link of one cell of a workbook the office has open, or "" when it has none.
std::string LinkInOffice(automation::xl::Workbook& book, int sheet, int row, int column) {
  // Sheets, rows, columns and links count from 1 here, so (book, 2, 6, 2) is cell B6 of the second
  // sheet.
  auto worksheet = automation::AsWorksheet(book.Worksheets()->Item(sheet));
  auto cell = worksheet->Cells()->Item(row, column);
  auto links = worksheet->GetRange(*cell, *cell)->GetHyperlinks();
  return links->Count() == 0 ? "" : links->Item(1)->Address();
}

// Drives the real form by filling its fields and clicking its buttons, and keeps what it would
// have shown as errors in a list. The click handlers finish before click() returns, so a test can
// look at the status, the errors and the file on the very next line.
class OfficeTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides this has to call it first: without the presenter its messages
  // would not reach `errors`. Registering Auto each time also keeps a mode that one test chose
  // from carrying over into the next.
  void SetUp() override {
    TFxl::SetErrorPresenter([this](QWidget*, const std::string& message) { errors.push_back(message); });
    Use(ServerMode::Auto);
  }
  // Call it before Connect(): the form gets its server when it connects, so the tests switch modes
  // first and then make a new form.
  void Use(ServerMode mode, const office::OfficeTarget& target = test::TestOffice()) {
    automation::RegisterServer(automation::ChoosingServer(mode, target));
  }

  // A workbook of the given cells in the format the name's extension says, made by the
  // office from a package written here.
  std::string Make(const std::string& name, const std::vector<test::SheetSpec>& sheets) {
    const std::filesystem::path path = files / name;
    // An .xlsx package is written directly, with no office involved. The other formats take the
    // detour below.
    if (path.extension() == ".xlsx") {
      test::WriteXlsx(path, sheets);
      return path.string();
    }
    // The intermediate package gets a name of its own beside the target: "errors.ods" is made from
    // "errors.source.xlsx".
    const std::filesystem::path source = files / (path.stem().string() + ".source.xlsx");
    test::WriteXlsx(source, sheets);
    auto book = Office()->GetWorkbooks()->Open(source.string(), 0);
    // Saving a copy leaves the source as the open document. Closing that one then leaves the
    // office with neither file open, so the test starts with a workbook that nobody holds.
    book->SaveCopyAs(path.string(), 0);
    book->Close(0);
    return path.string();
  }

  // The sheet name has to be in its box before the click, since connecting reads it. Tests that
  // link a column without naming a sheet use workbooks that have just one.
  std::unique_ptr<TFxl> Connect(const std::string& path, const char* sheet = "") {
    auto form = std::make_unique<TFxl>();
    form->Efilename->setText(QString::fromStdString(path));
    form->CBflik->setEditText(sheet);
    form->Bconnect->click();
    return form;
  }
  // Types the column instead of picking it from the list, so a test can pass a different case or a
  // heading that does not exist.
  static void Go(TFxl& form, const char* column, const char* link) {
    form.CBrub->setEditText(column);
    form.Ehref->setText(link);
    form.Brub->click();
  }
  static std::string Status(TFxl& form) { return form.Pstatus->text().toStdString(); }

  // Holds the workbooks of one test, so the same file name can be used again in another test
  // without meeting old content or an old lock.
  test::TempDir files;
  // Messages in the order the form presented them. A test that goes on after an expected error
  // clears the list, so that size() and errors[0] speak of the latest step alone.
  std::vector<std::string> errors;
};

// The office edits .xls and .ods because nothing else here can, and .xlsx when asked to.
class OfficeFormats : public OfficeTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    extension = GetParam();
    // Runs after the base SetUp because that registers Auto, which this call replaces for .xlsx.
    Use(extension == ".xlsx" ? ServerMode::Office : ServerMode::Auto);
  }
  std::string extension;
};

TEST_P(OfficeFormats, LinksTheColumnSavesInItsOwnFormatAndLeavesItOpen) {
  const std::string path = Make("orders" + extension, test::OrdersWorkbook());
  // The first four bytes tell a zip package (.xlsx, .ods) from the older binary container of .xls.
  // Comparing them after the save shows that an .xls did not turn into a zip under its old name.
  const std::string head = test::ReadFileBytes(path).substr(0, 4);
  auto form = Connect(path, "orders");
  ASSERT_TRUE(errors.empty()) << errors.front();
  // The sheet was asked for as "orders": the lookup ignores case, and the status shows the name as
  // the workbook spells it.
  EXPECT_EQ(Status(*form), "Connected to: Orders");
  ASSERT_EQ(form->CBrub->count(), 2);
  EXPECT_EQ(form->CBrub->itemText(1).toStdString(), "Code");
  // The user watches the workbook in the office's own window.
  EXPECT_TRUE(test::ShownInOffice(form->State().ExcelWorkbook.DefaultInterface()));
  // With a limit of 3 the two rows between B8 and B11 are crossed, while the three rows B12 to B14
  // end the run before it gets to B15.
  form->State().EmptyLimit = 3;
  Go(*form, "CODE", "https://tracker.example/issue/%s?x=1&y=2");
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(Status(*form), "Hyperlinked column: CODE");

  const std::string base = "https://tracker.example/issue/";
  // The expected date text is converted from the serial number 45292 instead of being written out,
  // so the test does not tie itself to one way of writing dates.
  const std::string dateText = automation::VariantToText(automation::OleDate{45292});
  // One row for each cell that must get a link. B5 ends in a no-break space (C2 A0 in UTF-8): a
  // cell holding only that counts as filled, not as empty. The part of the template after %s has
  // to survive in each address.
  const std::string expected[][2] = {
      {"B2", base + "A-1?x=1&y=2"}, {"B4", base + "B 2?x=1&y=2"},         {"B5", base + "\xC2\xA0?x=1&y=2"},
      {"B6", base + "42?x=1&y=2"},  {"B7", base + dateText + "?x=1&y=2"}, {"B8", base + "C3?x=1&y=2"},
      {"B11", base + "D4?x=1&y=2"},
  };
  const Seen seen = ReadIndependently(path, "Orders");
  // The count matters as much as the addresses: the loop below would not notice an extra link, for
  // example on the heading or in a gap.
  EXPECT_EQ(seen.links.size(), std::size(expected)) << QJsonDocument(seen.links).toJson().toStdString();
  for (const auto& [cell, address] : expected) {
    EXPECT_EQ(Decoded(seen.links.value(QString::fromStdString(cell)).toString().toStdString()), address) << cell;
  }
  EXPECT_FALSE(seen.links.contains("B15"));  // below a run of empty cells as long as the limit
  EXPECT_EQ(seen.values.value("B2").toString().toStdString(), "A-1");
  EXPECT_EQ(seen.values.value("B6").toDouble(), 42);  // a number stays a number
  EXPECT_EQ(seen.values.value("B15").toString().toStdString(), "E5");
  EXPECT_EQ(test::ReadFileBytes(path).substr(0, 4), head);  // saved in its own format

  // A second run replaces each address; every cell still has one link.
  Go(*form, "Code", "https://second.example/%s");
  ASSERT_TRUE(errors.empty()) << errors.front();
  const Seen again = ReadIndependently(path, "Orders");
  EXPECT_EQ(again.links.size(), std::size(expected));
  EXPECT_EQ(again.links.value("B2").toString().toStdString(), "https://second.example/A-1");
  EXPECT_EQ(again.links.value("B6").toString().toStdString(), "https://second.example/42");

  // The office reads back what it wrote.
  const std::string copy = (files / ("reopened" + extension)).string();
  // The original is still open in the office, so a copy under another name is opened to make the
  // office read the saved bytes and not show the document it already has.
  std::filesystem::copy_file(path, copy);
  auto reopened = Office()->GetWorkbooks()->Open(copy, 0);
  EXPECT_EQ(LinkInOffice(*reopened, 2, 2, 2), "https://second.example/A-1");
  EXPECT_EQ(LinkInOffice(*reopened, 2, 6, 2), "https://second.example/42");
  EXPECT_EQ(LinkInOffice(*reopened, 2, 15, 2), "");
  auto sheet = automation::AsWorksheet(reopened->Worksheets()->Item(2));
  // std::get throws when the variant holds another type, so this also fails if the number was
  // saved as text.
  EXPECT_EQ(std::get<double>(sheet->Cells()->Item(6, 2)->Value()), 42);
  reopened->Close(0);

  // Once the window and its objects are gone, the office still has the workbook open.
  form.reset();
  // The office keeps a lock file beside a document while it has it open, so a lock that can still
  // be read shows that releasing the form's objects did not close the workbook.
  auto lock = office::ReadOfficeLock(path);
  ASSERT_TRUE(lock) << "the office no longer has " << path << " open";
  EXPECT_EQ(office::OwnerOf(*lock), office::LockOwner::ThisUser);
}

TEST_P(OfficeFormats, AnErrorValuePartWayKeepsTheFileAsItWas) {
  // The prefix "e:" makes an error cell, here A3. A2 is linked before the run gets there, and the
  // stop comes before the save, so the file keeps its old bytes while the open document has
  // changed.
  const std::string path = Make("errors" + extension, {{"S", {{"Code"}, {"a"}, {"e:#N/A"}, {"c"}}}});
  const std::string before = test::ReadFileBytes(path);
  auto form = Connect(path);
  ASSERT_TRUE(errors.empty()) << errors.front();
  Go(*form, "Code", "https://t/%s");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Invalid variant type conversion");
  EXPECT_EQ(Status(*form), "Hyperlinking stopped, not saved: Code");
  EXPECT_EQ(test::ReadFileBytes(path), before);
  // The link made before the error is still in the open workbook.
  auto& sheet = form->State().ExcelWorksheet;
  // Row 2, column 1 is A2, the code above the error cell.
  auto cell = sheet.Cells()->Item(2, 1);
  EXPECT_EQ(sheet.Range(*cell, *cell)->GetHyperlinks()->Count(), 1);
}

TEST_P(OfficeFormats, ATemplateErrorChangesNothing) {
  const std::string path = Make("template" + extension, {{"S", {{"Code"}, {"a"}, {"b"}}}});
  const std::string before = test::ReadFileBytes(path);
  auto form = Connect(path);
  ASSERT_TRUE(errors.empty()) << errors.front();
  // The template gets the cell's content as text, which %d does not accept, so the run ends at the
  // formatting error without reaching the save.
  Go(*form, "Code", "https://t/%d");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Format '%d' invalid or incompatible with argument");
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

// Test names may not contain a dot, so the generator skips the first character: ".xls" becomes
// "xls".
INSTANTIATE_TEST_SUITE_P(Workbooks, OfficeFormats, ::testing::Values(".xlsx", ".xls", ".ods"),
                         [](const auto& info) { return std::string(info.param + 1); });

TEST_F(OfficeTest, ListsSheetsAndHeadingsAndLinksColumnOneForAnUnknownHeading) {
  // The headings of "Third" test where the list ends: two spaces count as a heading, the empty
  // fourth cell ends the list, and "y" behind it is not offered. "Second" has an empty first cell
  // and must still be listed as a sheet.
  const std::string path = Make(
      "sheets.xls",
      {{"First", {{"a"}}}, {"Second", {{"", "skipped"}}}, {"Third", {{"Code", "  ", "x", "", "y"}, {"k1", "v"}}}});
  auto form = Connect(path, "THIRD");
  ASSERT_TRUE(errors.empty()) << errors.front();
  std::vector<std::string> sheets, headings;
  for (int i = 0; i < form->CBflik->count(); ++i) sheets.push_back(form->CBflik->itemText(i).toStdString());
  for (int i = 0; i < form->CBrub->count(); ++i) headings.push_back(form->CBrub->itemText(i).toStdString());
  EXPECT_EQ(sheets, (std::vector<std::string>{"First", "Second", "Third"}));
  EXPECT_EQ(headings, (std::vector<std::string>{"Code", "  ", "x"}));
  // No heading matches, so the run falls back to column 1: A2 gets its link, and B2, which also
  // holds text, gets none.
  Go(*form, "Typed by hand", "https://t/%s");
  ASSERT_TRUE(errors.empty()) << errors.front();
  const Seen seen = ReadIndependently(path, "Third");
  EXPECT_EQ(seen.links.value("A2").toString().toStdString(), "https://t/k1");
  EXPECT_FALSE(seen.links.contains("B2"));
}

TEST_F(OfficeTest, AnXlsbWorkbookIsRefusedAndLeftAlone) {
  const std::string path = (files / "binary.xlsb").string();
  // The length is given because the bytes end in a zero, which a plain string literal would drop.
  test::WriteZip(path, {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.bin", std::string("\x83\x01\x00", 3)}});
  const std::string before = test::ReadFileBytes(path);
  auto form = Connect(path);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("cannot save them"), std::string::npos) << errors[0];
  EXPECT_EQ(Status(*form), "Not connected: " + path);
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

TEST_F(OfficeTest, AWorkbookOpenInTheOfficeIsEditedThere) {
  const std::string path = Make("shared.xlsx", {{"S", {{"Code"}, {"a"}, {"n:7"}}}});
  // Someone has it open in their office (this run's), unsaved edits and all.
  auto theirs = Office()->GetWorkbooks()->Open(path, 0);
  // Without a lock the refusal below would prove nothing, so the test stops here if the office did
  // not make one.
  ASSERT_TRUE(office::ReadOfficeLock(path));

  // The built-in engine, or another office, would change the file behind their back.
  Use(ServerMode::Builtin, office::OfficeTarget{"file:///nonexistent/profile"});
  auto refused = Connect(path);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], path + " is open in the office suite; close it there first, or let the office suite edit it");
  errors.clear();

  Use(ServerMode::Auto, office::OfficeTarget{"file:///nonexistent/profile"});
  // The target names a profile that does not exist. Links that turn up in `theirs` therefore show
  // that the edit went to the office already holding the workbook, not to one started for that
  // target.
  auto form = Connect(path);
  ASSERT_TRUE(errors.empty()) << errors.front();
  Go(*form, "Code", "https://t/%s");
  ASSERT_TRUE(errors.empty()) << errors.front();
  // Their open document shows the links, and the file has them.
  EXPECT_EQ(LinkInOffice(*theirs, 1, 2, 1), "https://t/a");
  EXPECT_EQ(LinkInOffice(*theirs, 1, 3, 1), "https://t/7");
  const Seen seen = ReadIndependently(path, "S");
  EXPECT_EQ(seen.links.value("A2").toString().toStdString(), "https://t/a");
  EXPECT_EQ(seen.values.value("A3").toDouble(), 7);
}

TEST_F(OfficeTest, AnOfficeThatEndsMidWayIsAnErrorAndTheNextConnectionStartsAnother) {
  const std::string path = Make("ended.ods", {{"S", {{"Code"}, {"a"}, {"b"}}}});
  const std::string before = test::ReadFileBytes(path);
  auto form = Connect(path);
  ASSERT_TRUE(errors.empty()) << errors.front();
  // The form still holds objects of the office that ends here. The next click has to turn their
  // failure into a message, not a crash or a hang.
  ASSERT_TRUE(test::TerminateOffice(test::TestOffice()));
  Go(*form, "Code", "https://t/%s");
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 can match only at the start, so this checks how the message begins and
  // leaves the rest open.
  EXPECT_EQ(errors[0].rfind("The workbook or the office suite was closed while kolvard was working on it", 0), 0u)
      << errors[0];
  EXPECT_EQ(Status(*form), "Hyperlinking stopped, not saved: Code");
  EXPECT_EQ(test::ReadFileBytes(path), before);

  errors.clear();
  // The same form connects again with the path still in its box, which shows that the dead
  // connection does not block a new one.
  form->Bconnect->click();
  ASSERT_TRUE(errors.empty()) << errors.front();
  Go(*form, "Code", "https://t/%s");
  ASSERT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ReadIndependently(path, "S").links.value("A3").toString().toStdString(), "https://t/b");
}

TEST_F(OfficeTest, TheCommandLineToolChoosesTheSameWayAndClosesWhatItOpened) {
  const std::string path = Make("cli.xls", {{"S", {{"Code"}, {"a"}, {"n:5"}}}});
  // Its office is this run's: KOLVARD_OFFICE_PROFILE is set for the whole run.
  const test::CliResult done = test::RunCli({"--json", "-q", "-c", "Code", "-l", "https://c/%s", path});
  ASSERT_EQ(done.exitCode, 0) << done.err;
  const QJsonObject report = QJsonDocument::fromJson(QByteArray::fromStdString(done.out)).object();
  // Two links for A2 and A3; the heading in A1 is not counted.
  EXPECT_EQ(report.value("linksAdded").toInt(), 2) << done.out;
  EXPECT_TRUE(report.value("saved").toBool());
  const Seen seen = ReadIndependently(path, "S");
  EXPECT_EQ(seen.links.value("A2").toString().toStdString(), "https://c/a");
  EXPECT_EQ(seen.links.value("A3").toString().toStdString(), "https://c/5");
  EXPECT_EQ(seen.values.value("A3").toDouble(), 5);
  // A script's workbooks do not pile up in the office.
  EXPECT_FALSE(office::ReadOfficeLock(path));

  // Taken after the first run, so these bytes already contain its links. The refused run must
  // leave exactly them.
  const std::string before = test::ReadFileBytes(path);
  const test::CliResult builtin = test::RunCli({"-q", "--server", "builtin", "-c", "Code", "-l", "https://c/%s", path});
  EXPECT_EQ(builtin.exitCode, 1);
  EXPECT_NE(builtin.err.find("it is an Excel 97-2003 workbook (.xls)"), std::string::npos) << builtin.err;
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

}  // namespace
}  // namespace kolvard
