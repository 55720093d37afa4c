// kolvard-cli end to end: the built binary on workbooks written for each test, its exit
// codes, what it prints, and what it leaves on disk.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "base/version.h"
#include "cli/options.h"
#include "tests/cli/cli_process.h"
#include "tests/support/independent_reader.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard {
namespace {

using test::CliProcess;
using test::CliResult;
using test::ReadFileBytes;
using test::RunCli;
using test::SheetSpec;
using test::TempDir;

const char* const kLink = "https://x/%s";

// Orders: headings Code, Order no and "a" (a heading that is also a column letter); column A
// holds C-1, C-2 (already linked elsewhere), an empty cell, C-4. Data: its headings in row 3.
SheetSpec Sheet(const std::string& name, std::vector<std::vector<std::string>> rows,
                std::vector<std::pair<std::string, std::string>> links = {}) {
  SheetSpec sheet;
  sheet.name = name;
  sheet.rows = std::move(rows);
  sheet.links = std::move(links);
  return sheet;
}

// The n: prefix writes a number cell, so linking "Order no" also shows how 101 is turned into
// text. Many tests below count on this exact layout: three filled cells under Code, the gap in row
// 4, one existing link in A3, and the empty row 2 of Data.
std::vector<SheetSpec> OrdersBook() {
  return {
      Sheet(
          "Orders",
          {{"Code", "Order no", "a"}, {"C-1", "n:101", "x"}, {"C-2", "n:102", ""}, {"", "", ""}, {"C-4", "n:104", ""}},
          {{"A3", "https://old.example/C-2"}}),
      Sheet("Data", {{"title"}, {}, {"Id", "Name"}, {"7", "Seven"}, {"8", "Eight"}})};
}

// The path is the folder plus `name`, so two workbooks in one folder need different names.
std::string WriteOrders(const TempDir& dir, const std::string& name = "orders.xlsx") {
  const std::string path = (dir / name).string();
  test::WriteXlsx(path, OrdersBook());
  return path;
}

// Expects one JSON object on each line, with or without a line break after the last one. A line
// that does not parse is reported as a failure but still adds an empty object, so the count stays
// equal to the number of lines. Empty output gives an empty list.
std::vector<QJsonObject> JsonLines(const std::string& out) {
  std::vector<QJsonObject> objects;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    // Without a final line break `end` is npos; the length is then huge and substr cuts it at the
    // end of the text.
    const std::string line = out.substr(start, end - start);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
    EXPECT_TRUE(document.isObject()) << line;
    objects.push_back(document.object());
    // Needed before the next step: npos + 1 wraps round to 0 and would start again from the first
    // line.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return objects;
}

// The single JSON object of a run on one workbook.
QJsonObject OnlyJson(const CliResult& result) {
  // When nothing was printed the caller gets an empty object, so its own checks fail one by one
  // where front() on an empty list would be undefined.
  const auto objects = JsonLines(result.out);
  EXPECT_EQ(objects.size(), 1u) << result.out << result.err;
  return objects.empty() ? QJsonObject{} : objects.front();
}

// A missing key or a value that is not a string becomes "", so a comparison with "" cannot tell
// these from a string that is really empty.
std::string Str(const QJsonValue& value) { return value.toString().toStdString(); }

// The heading is asked for as "code" and reported as the sheet spells it, "Code". A2 and A5 get
// new links and A3 already has one, which makes 2 added and 1 replaced; the empty A4 counts as a
// row read but gets no link.
TEST(CliRun, LinksTheColumnAndPrintsTheStatusTextsAndTheSummary) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const CliResult result = RunCli({"--column", "code", "--link", kLink, book});
  EXPECT_EQ(result.exitCode, 0);
  // Its own words: no spreadsheet application is involved on a terminal.
  EXPECT_EQ(result.err, "opening " + book + "\nlinking column A 'Code' of sheet 'Orders'\n");
  // Rows 2 to 5, then the 128 empty rows that end the walk.
  EXPECT_EQ(result.out,
            book + ": sheet 'Orders', column A 'Code': 132 rows read, 2 links added, 1 link replaced, saved\n");

  // The second run works on the file the first one saved. All three filled cells now carry links,
  // so nothing is added and 3 are replaced, which also proves that the first run's links reached
  // the disk.
  const CliResult again = RunCli({"--json", "--column", "Code", "--link", kLink, book});
  const QJsonObject json = OnlyJson(again);
  EXPECT_EQ(json["linksAdded"].toInt(), 0);
  EXPECT_EQ(json["linksReplaced"].toInt(), 3);
  EXPECT_TRUE(json["saved"].toBool());
}

TEST(CliRun, LinksAreWhatAnIndependentReaderSees) {
  // The order of the two conditions matters: with no interpreter configured, the first one is true
  // and no shell command is run.
  if (std::string(KOLVARD_PYTHON3).empty() ||
      std::system((std::string(KOLVARD_PYTHON3) + " -c 'import openpyxl'").c_str()) != 0) {
    GTEST_SKIP() << "openpyxl is not available";
  }
  TempDir dir;
  const std::string book = WriteOrders(dir);
  // The address holds an &, which has to be escaped in the workbook's XML and must come back as a
  // plain & in the listing below.
  ASSERT_EQ(RunCli({"-q", "-c", "Order no", "-l", "https://shop.example/o?id=%s&x=1", book}).exitCode, 0);

  const std::string script = (dir / "links.py").string();
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before the interpreter opens it.
  std::ofstream(script) << "import sys, openpyxl\n"
                           "ws = openpyxl.load_workbook(sys.argv[1])['Orders']\n"
                           "for row in ws.iter_rows():\n"
                           "    for c in row:\n"
                           "        if c.hyperlink is not None: print(c.coordinate, c.hyperlink.target)\n";
  FILE* pipe = ::popen((std::string(KOLVARD_PYTHON3) + " " + script + " " + book).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
  // pclose waits for the interpreter and returns its status, so a script that failed halfway is
  // caught here and not taken for a short listing.
  ASSERT_EQ(::pclose(pipe), 0);
  // The script walks row by row, so A3 comes between B2 and B3. Its old link must survive, since
  // only column B was linked, and the empty B4 must not appear.
  EXPECT_EQ(listing,
            "B2 https://shop.example/o?id=101&x=1\n"
            "A3 https://old.example/C-2\n"
            "B3 https://shop.example/o?id=102&x=1\n"
            "B5 https://shop.example/o?id=104&x=1\n");
}

// One value for --column and the number of the column it must select, counted from 1.
struct ColumnCase {
  const char* column;
  int expectedColumn;  // 0: the workbook fails
};

// Headings are compared without regard to case and come before letters. So "A" selects column 3,
// whose heading is "a", while "b" matches no heading and falls back to the letter B, column 2. A
// letter beyond what the sheet uses is refused like a misspelt heading.
TEST(CliRun, ColumnIsAHeadingFirstThenALetter) {
  const ColumnCase cases[] = {
      {"Code", 1}, {"ORDER NO", 2}, {"order no", 2}, {"A", 3},  // the heading "a" wins over the letter A
      {"b", 2},                                                 // a letter within the headings
      {"Cod", 0},                                               // a mistyped heading, not the far empty column COD
      {"d", 0},    {"XFD", 0},      {"XFE", 0},      {"Code2", 0}, {"", 0}, {"B2", 0},
  };
  TempDir dir;
  const std::string book = WriteOrders(dir);
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(std::string("--column '") + c.column + "'");
    // A dry run saves nothing, so all cases can share one workbook and none sees links made by
    // another.
    const CliResult result = RunCli({"--dry-run", "--json", "--column", c.column, "--link", kLink, book});
    const QJsonObject json = OnlyJson(result);
    if (c.expectedColumn == 0) {
      EXPECT_EQ(result.exitCode, 1);
      // The same sentence is expected for every refused value, the empty one included, and it has
      // to appear both in the JSON and on standard error.
      const std::string message = std::string("no column '") + c.column +
                                  "' in heading row 1 of sheet 'Orders'; headings: 'Code', 'Order no', 'a'";
      EXPECT_EQ(Str(json["error"]), message);
      EXPECT_NE(result.err.find("kolvard-cli: " + book + ": " + message + "\n"), std::string::npos) << result.err;
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(json["columnNumber"].toInt(), c.expectedColumn);
      // The letters are worked out from the expected number: 3 must be reported as "C", although
      // the user typed "A".
      EXPECT_EQ(Str(json["column"]), cli::ColumnLetters(c.expectedColumn));
      EXPECT_TRUE(json["error"].isNull());
    }
  }
}

TEST(CliRun, SheetAndHeadingRowChooseWhereToLook) {
  TempDir dir;
  const std::string book = WriteOrders(dir);

  // Both the sheet name and the heading are given in another case than the workbook's, and the
  // result must show the workbook's own spelling.
  const QJsonObject data = OnlyJson(RunCli({"--json", "-s", "DATA", "-r", "3", "-c", "name", "-l", kLink, book}));
  EXPECT_EQ(Str(data["sheet"]), "Data");
  EXPECT_EQ(Str(data["column"]), "B");
  EXPECT_EQ(Str(data["heading"]), "Name");
  EXPECT_EQ(data["linksAdded"].toInt(), 2);
  // With the headings in row 3, the data rows are 4 and 5; the 128 empty rows that end the walk
  // are counted as read too, which makes 130.
  EXPECT_EQ(data["rowsRead"].toInt(), 2 + 128);

  // Not a plain number: refused, where the window would read row 1.
  const CliResult junkRow = RunCli({"--json", "-s", "Data", "-r", "3x", "-c", "Name", "-l", kLink, book});
  // A bad option value is a usage mistake: status 2 and nothing on standard output, not even a
  // JSON object, because no workbook was looked at.
  EXPECT_EQ(junkRow.exitCode, 2);
  EXPECT_EQ(junkRow.out, "");

  // A sheet that does not exist is found out only in the workbook, so this is status 1 with an
  // error in that workbook's JSON object.
  const CliResult noSheet = RunCli({"--json", "-s", "Nope", "-c", "Code", "-l", kLink, book});
  EXPECT_EQ(noSheet.exitCode, 1);
  EXPECT_EQ(Str(OnlyJson(noSheet)["error"]), "no worksheet named 'Nope'; worksheets: 'Orders', 'Data'");
}

// Row 2 of Data is empty. A name can match nothing there, and the message says so where it would
// otherwise list the headings. The letter A is still accepted, because the column has data further
// down.
TEST(CliRun, AHeadingRowWithoutHeadingsStillTakesALetter) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const CliResult byName = RunCli({"--json", "-n", "-s", "Data", "-r", "2", "-c", "Name", "-l", kLink, book});
  EXPECT_EQ(Str(OnlyJson(byName)["error"]), "no column 'Name': no headings in heading row 2 of sheet 'Data'");

  const QJsonObject byLetter = OnlyJson(
      RunCli({"--json", "-n", "-s", "Data", "-r", "2", "-c", "a", "-l", kLink, book}));
  EXPECT_TRUE(byLetter["error"].isNull());
  // The column was chosen by its letter and has no heading, which is reported as an empty text.
  EXPECT_EQ(Str(byLetter["heading"]), "");
  EXPECT_EQ(byLetter["linksAdded"].toInt(), 3);  // Id, 7 and 8
}

// What one --empty-limit must lead to: the rows walked below the heading, empty ones included, and
// the cells that get a link.
struct EmptyLimitCase {
  const char* limit;
  int rowsRead;
  int links;
};

// The limit counts empty rows in succession, and a filled cell starts the count again. With limit
// 2, row 4 is the first empty row, C-4 in row 5 resets the count, and rows 6 and 7 end the walk:
// rows 2 to 7 are 6 rows with 3 links. Without the reset it would end at row 6. Zero and negative
// limits still read one row, and a leading plus sign is accepted.
TEST(CliRun, EmptyLimitEndsTheWalk) {
  // Column A: C-1, C-2, one empty cell, C-4.
  const EmptyLimitCase cases[] = {
      {"1", 3, 2},  // ends at the gap
      {"2", 6, 3},  // crosses it, then two empty rows
      {"0", 1, 1},  // only the row below the heading
      {"-5", 1, 1}, {"+3", 7, 3},
  };
  TempDir dir;
  const std::string book = WriteOrders(dir);
  for (const EmptyLimitCase& c : cases) {
    SCOPED_TRACE(std::string("--empty-limit ") + c.limit);
    const QJsonObject json = OnlyJson(RunCli({"--json", "-n", "-e", c.limit, "-c", "Code", "-l", kLink, book}));
    EXPECT_EQ(json["rowsRead"].toInt(), c.rowsRead);
    // Added and replaced are summed because A3 is already linked: limit 1 reaches A2 and A3, one
    // of each, 2 in all.
    EXPECT_EQ(json["linksAdded"].toInt() + json["linksReplaced"].toInt(), c.links);
  }
}

// The three bad arguments stand between two good ones, so the last workbook shows that the run
// went on after each kind of failure. One failure is enough to make the exit status 1.
TEST(CliRun, OneFailingWorkbookDoesNotStopTheOthers) {
  TempDir dir;
  const std::string first = WriteOrders(dir, "first.xlsx");
  const std::string notZip = (dir / "notes.xlsx").string();
  std::ofstream(notZip) << "just some text";
  const std::string missing = (dir / "missing.xlsx").string();
  const std::string folder = dir.path().string();
  const std::string last = WriteOrders(dir, "last.xlsx");
  const std::string notZipBytes = ReadFileBytes(notZip);

  const CliResult result = RunCli({"--json", "-c", "Code", "-l", kLink, first, notZip, missing, folder, last});
  EXPECT_EQ(result.exitCode, 1);
  const auto objects = JsonLines(result.out);
  // Has to stop the test when it fails, since the checks below index the list up to 4.
  ASSERT_EQ(objects.size(), 5u);
  const std::vector<std::string> files{first, notZip, missing, folder, last};
  // The objects come in the order of the command line, the failed files among them.
  for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(Str(objects[i]["file"]), files[i]);
  EXPECT_TRUE(objects[0]["saved"].toBool());
  EXPECT_TRUE(objects[4]["saved"].toBool());
  EXPECT_EQ(objects[4]["linksAdded"].toInt(), 2);
  // The wording for a file that is no zip archive is left open here; the loop below only requires
  // standard error to repeat whatever the JSON says.
  EXPECT_FALSE(objects[1]["error"].isNull());
  EXPECT_EQ(Str(objects[2]["error"]), "no such file");
  EXPECT_EQ(Str(objects[3]["error"]), "is a folder, not a workbook");

  for (size_t i = 1; i <= 3; ++i) {
    EXPECT_NE(result.err.find("kolvard-cli: " + files[i] + ": " + Str(objects[i]["error"]) + "\n"), std::string::npos)
        << result.err;
  }
  EXPECT_EQ(ReadFileBytes(notZip), notZipBytes);
}

// The error value stands after a cell that can be linked, so the run has already met K-1 when it
// fails. The bytes compared at the end show that such a partly linked workbook is not written.
TEST(CliRun, ACellWithoutTextFormFailsTheWorkbookUnsaved) {
  TempDir dir;
  const std::string book = (dir / "errors.xlsx").string();
  test::WriteXlsx(book, {Sheet("S", {{"Code"}, {"K-1"}, {"e:#N/A"}, {"K-3"}})});
  const std::string before = ReadFileBytes(book);
  const CliResult result = RunCli({"-c", "Code", "-l", kLink, book});
  EXPECT_EQ(result.exitCode, 1);
  // A failed workbook gets no summary line; the reason goes to standard error only.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("kolvard-cli: " + book + ": Invalid variant type conversion\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("Hyperlinked"), std::string::npos) << result.err;
  EXPECT_EQ(ReadFileBytes(book), before);
}

TEST(CliRun, DryRunReportsEachCellAndLeavesTheFileAlone) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const std::string before = ReadFileBytes(book);
  // %0:s names the first argument explicitly, so both places get the same text. A second plain %s
  // would ask for a second argument, which does not exist; the usage test below expects that to be
  // refused.
  const CliResult result = RunCli({"--dry-run", "-c", "Code", "-l", "https://x/%s?a=%0:s", book});
  EXPECT_EQ(result.exitCode, 0);
  // The empty A4 has no preview line, yet the 132 rows of the summary include it. The summary says
  // "to add" and "to replace" because nothing was done.
  EXPECT_EQ(result.out, book + ": A2 -> https://x/C-1?a=C-1\n" +      //
                            book + ": A3 -> https://x/C-2?a=C-2\n" +  //
                            book + ": A5 -> https://x/C-4?a=C-4\n" +  //
                            book +
                            ": sheet 'Orders', column A 'Code': 132 rows read, 2 links to add, "
                            "1 link to replace, not saved (dry run)\n");
  EXPECT_EQ(ReadFileBytes(book), before);
}

// A sheet part several times the size of the window the scanner reads it through: cells
// cross the refills, and the existing link sits after all the rows, so finding it makes the
// scanner read to the end and come back. Rows 2 to 6001, column A, one link at A5000.
struct BigSheet {
  // The last row with data. Row 1 is the heading, so there are kLast - 1 = 6000 cells to link.
  static constexpr int kLast = 6001;
  std::string book;
  std::vector<std::string> codes;  // codes[i] is the text of row i + 2
};

// The row number makes each text unique, so a link put on the wrong row cannot pass unnoticed.
BigSheet WriteBigSheet(const TempDir& dir) {
  BigSheet big{(dir / "big.xlsx").string(), {}};
  test::SheetSpec sheet{"Big"};
  sheet.rows.push_back({"Code", "Note"});
  for (int row = 2; row <= BigSheet::kLast; ++row) {
    // The padding changes its length from row to row, so cells do not start at regular distances
    // in the XML. Row 2 gives "C2kk"; row 53 gets no padding, as 53 % 53 is 0. The notes vary with
    // another period, 211.
    big.codes.push_back("C" + std::to_string(row) + std::string(static_cast<std::size_t>(row % 53), 'k'));
    sheet.rows.push_back({big.codes.back(), std::string(static_cast<std::size_t>(row % 211), 'n')});
  }
  sheet.links.push_back({"A5000", "https://example.org/old"});
  test::WriteXlsx(big.book, {sheet});
  return big;
}

TEST(CliRun, DryRunOverASheetLargerThanTheReadingWindow) {
  TempDir dir;
  const BigSheet big = WriteBigSheet(dir);
  const std::string& book = big.book;
  const int last = BigSheet::kLast;
  // Checks the test's own premise: the sheet part must be larger than 786,432 bytes. If the
  // generated sheet ever shrank, the test would fail here and not pass without crossing the
  // window.
  ASSERT_GT(test::ReadZipEntries(book).at("xl/worksheets/sheet1.xml").size(), 3u * (256u << 10));
  std::string expected;
  for (int row = 2; row <= last; ++row) {
    // codes starts at row 2, hence the index row - 2. The line for A5000 looks like the others,
    // for a preview does not mark replacements.
    expected += book + ": " + test::CellRef(row, 1) + " -> https://x/" + big.codes[row - 2] + "\n";
  }

  const CliResult result = RunCli({"--dry-run", "-c", "Code", "-l", kLink, book});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // 6000 data rows and the 128 empty rows after them make 6128 rows read. One of the 6000 cells is
  // already linked, which leaves 5999 to add.
  EXPECT_EQ(result.out, expected + book + ": sheet 'Big', column A 'Code': " + std::to_string(last - 1 + 128) +
                            " rows read, 5999 links to add, 1 link to replace, not saved (dry run)\n");
}

// Linked for real: a sheet this size has the memory its save needs faulted in by a second
// thread while the pass runs on the first, and the saved workbook must hold every link.
TEST(CliRun, ASheetOfMegabytesIsLinkedWhole) {
  if (!test::IndependentReaderAvailable()) GTEST_SKIP() << "python3 with openpyxl is not installed";
  TempDir dir;
  const BigSheet big = WriteBigSheet(dir);
  // Again a check of the premise: at 655,360 bytes or less the sheet would not count as large for
  // this test.
  ASSERT_GT(test::ReadZipEntries(big.book).at("xl/worksheets/sheet1.xml").size(), 640u << 10);

  const CliResult result = RunCli({"-c", "Code", "-l", kLink, big.book});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, big.book + ": sheet 'Big', column A 'Code': " + std::to_string(BigSheet::kLast - 1 + 128) +
                            " rows read, 5999 links added, 1 link replaced, saved\n");

  const test::SeenSheet seen = test::ReadIndependently(big.book, "Big");
  // Added and replaced links together: 5999 + 1. A replaced link that was kept beside the new one
  // would show up as one too many, or as a wrong address below.
  ASSERT_EQ(seen.links.size(), BigSheet::kLast - 1);
  for (int row = 2; row <= BigSheet::kLast; ++row) {
    const QString cell = QString::fromStdString(test::CellRef(row, 1));
    // ASSERT ends the test at the first wrong row; with EXPECT one shift by a row could print
    // thousands of failures. A cell missing from the reader's answer gives an empty text and fails
    // too.
    ASSERT_EQ(seen.links.value(cell).toString().toStdString(), "https://x/" + big.codes[row - 2]) << row;
    // The cell's own text must still be there, so that linking is seen to leave the values alone.
    ASSERT_EQ(seen.values.value(cell).toString().toStdString(), big.codes[row - 2]) << row;
  }
}

TEST(CliRun, OutputWritesAnotherFileAndLeavesTheInputAlone) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const std::string linked = (dir / "linked.xlsx").string();
  // The original bytes are kept for two comparisons: after the successful run and after the one
  // that cannot write its output.
  const std::string before = ReadFileBytes(book);

  const CliResult result = RunCli({"-o", linked, "-c", "Code", "-l", kLink, book});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, book +
                            ": sheet 'Orders', column A 'Code': 132 rows read, 2 links added, 1 link replaced, "
                            "saved to " +
                            linked + "\n");
  EXPECT_EQ(ReadFileBytes(book), before);

  // Read back: every cell of the column now has its link, so a dry run would only replace.
  const QJsonObject check = OnlyJson(RunCli({"--json", "-n", "-c", "Code", "-l", kLink, linked}));
  EXPECT_EQ(check["linksAdded"].toInt(), 0);
  EXPECT_EQ(check["linksReplaced"].toInt(), 3);

  // The folder does not exist, so the links can be made but the result has nowhere to go. That
  // must count as a failed workbook, with saved false and the input untouched.
  const std::string nowhere = (dir / "no-such-folder" / "linked.xlsx").string();
  const CliResult failed = RunCli({"--json", "-o", nowhere, "-c", "Code", "-l", kLink, book});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_FALSE(OnlyJson(failed)["saved"].toBool());
  EXPECT_EQ(ReadFileBytes(book), before);
}

// One wrong command line and the start of the message it must produce.
struct UsageCase {
  std::vector<std::string> options;  // the workbook is added at the end when `withBook`
  // False where the path would spoil the case: after a lone "-c" it would be taken as the column's
  // name, and "no workbook given" needs it to be absent.
  bool withBook;
  const char* message;
};

// Options are checked before any workbook is changed, so all cases share one file and a single
// comparison at the end covers them.
TEST(CliUsage, MistakesExitWithTwoAndTouchNothing) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const std::string other = WriteOrders(dir, "other.xlsx");
  // A message ending in a line break fixes the whole first line, the others only its beginning.
  // Some values sit just past a limit: 2147483648 is one more than a 32-bit signed integer holds,
  // and 1048577 is one row below the last row of a sheet. In "-nxq" only the unknown letter is
  // named. The case with `other` gives two workbooks, as `book` is added behind it.
  const UsageCase cases[] = {
      {{"-c", "Code", "-l", kLink}, false, "no workbook given"},
      {{"--frobnicate"}, true, "unknown option '--frobnicate'\n"},
      {{"-c", "Code", "-l", kLink, "-x"}, true, "unknown option '-x'\n"},
      {{"--x", "-c", "Code", "-l", kLink}, true, "unknown option '--x'\n"},  // named as typed
      {{"-c", "Code", "-l", kLink, "-nxq"}, true, "unknown option '-x'\n"},
      {{"-c", "Code", "-l", kLink, "--json=yes"}, true, "unexpected value after '--json'\n"},
      {{"-l", kLink}, true, "--column is required"},
      {{"-c", "Code"}, true, "--link is required"},
      {{"-c", "Code", "-l", "https://x/%d"},
       true,
       "--link 'https://x/%d': Format '%d' invalid or incompatible with argument"},
      {{"-c", "Code", "-l", "https://x/%s/%s"}, true, "--link 'https://x/%s/%s': No argument for format '%s'"},
      {{"-c", "Code", "-l", kLink, "-e", "ten"}, true, "--empty-limit 'ten' is not a whole number"},
      {{"-c", "Code", "-l", kLink, "-e", "10x"}, true, "--empty-limit '10x' is not a whole number"},
      {{"-c", "Code", "-l", kLink, "-e", "2147483648"}, true, "--empty-limit '2147483648' is not a whole number"},
      {{"-c", "Code", "-l", kLink, "-e", ""}, true, "--empty-limit '' is not a whole number"},
      {{"-c", "Code", "-l", kLink, "-o", "x.xlsx", other}, true, "--output takes exactly one workbook"},
      {{"-c", "Code", "-l", kLink, "-o", "x.xlsx", "-n"}, true, "--output cannot be combined with --dry-run"},
      {{"-c", "Code", "-l", kLink, "-o", book}, true, "--output names the workbook itself"},
      {{"-c", "Code", "-c", "B", "-l", kLink}, true, "--column is given more than once"},
      {{"--list", "-l", kLink}, true, "--list cannot be combined with --link"},
      {{"-c", "Code", "-l", kLink, "--server", "excel"}, true, "--server 'excel': choose auto, builtin or office"},
      {{"--list", "--server", "office", "--server", "builtin"}, true, "--server is given more than once"},
      {{"-c"}, false, "missing value after '-c'\n"},
      {{"-c", "Code", "-l", kLink, "-r", "3."}, true, "--row '3.' is not a row number"},
      {{"-c", "Code", "-l", kLink, "-r", "3x"}, true, "--row '3x' is not a row number"},
      {{"-c", "Code", "-l", kLink, "-r", "$3"}, true, "--row '$3' is not a row number"},
      {{"-c", "Code", "-l", kLink, "-r", "0"}, true, "--row '0' is not a row number"},
      {{"-c", "Code", "-l", kLink, "-r", "-2"}, true, "--row '-2' is not a row number"},
      {{"-c", "Code", "-l", kLink, "-r", ""}, true, "--row '' is not a row number"},
      {{"-c", "Code", "-l", kLink, "-r", "1048577"}, true, "--row '1048577' is not a row number"},
      {{"--list", "-r", " 3"}, true, "--row ' 3' is not a row number"},
      {{"-c", "Code", "-l", kLink, "-o", "linked.ods"},
       true,
       "--output 'linked.ods': a .xlsx workbook is written in its own format, so the output's name must end in .xlsx"},
      {{"-c", "Code", "-l", kLink, "-o", "linked"}, true, "--output 'linked': a .xlsx workbook is written"},
      {{"-c", "Code", "-l", kLink, "-o", "linked.xlsm"}, true, "--output 'linked.xlsm': a .xlsx workbook"},
      {{"-c", "Code", "-l", kLink, "--backup", "-n"}, true, "--backup cannot be combined with --dry-run"},
      {{"-c", "Code", "-l", kLink, "--backup", "-o", "x.xlsx"}, true, "--backup cannot be combined with --output"},
      {{"-c", "Code", "-l", kLink, "--backup="}, true, "--backup= needs a suffix"},
      {{"-c", "Code", "-l", kLink, "--backup=a/b"}, true, "--backup='a/b': the suffix cannot hold a '/'"},
      {{"-c", "Code", "-l", kLink, "--backup", "--backup=.x"}, true, "--backup is given more than once"},
      {{"--list", "--backup"}, true, "--list cannot be combined with --backup"},
  };
  const std::string before = ReadFileBytes(book);
  for (const UsageCase& c : cases) {
    std::vector<std::string> arguments = c.options;
    if (c.withBook) arguments.push_back(book);
    SCOPED_TRACE(c.message);
    const CliResult result = RunCli(arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    // rfind with position 0 can match only at the very start, so nothing may be printed before the
    // message.
    EXPECT_EQ(result.err.rfind(std::string("kolvard-cli: ") + c.message, 0), 0u) << result.err;
    EXPECT_NE(result.err.find("Try 'kolvard-cli --help'"), std::string::npos);
    // Like every message of the program: lower case, no full stop at the end.
    const std::string first = result.err.substr(0, result.err.find('\n'));
    EXPECT_NE(first.back(), '.') << first;
    // "kolvard-cli: " is 13 characters long, so index 13 is the first character of the message
    // itself. Only A to Z is refused there; a dash or a quote is fine.
    EXPECT_FALSE(first.size() > 13 && first[13] >= 'A' && first[13] <= 'Z') << first;
  }
  EXPECT_EQ(ReadFileBytes(book), before);
}

TEST(CliUsage, HelpAndVersion) {
  const CliResult help = RunCli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  // Looks for the names only; whether each listed option is really read that way is the next
  // test's subject.
  for (const char* text : {"--column", "--link", "--sheet", "--row", "--empty-limit", "--output", "--dry-run", "--list",
                           "--quiet", "--json", "--version", "Exit status:", "Examples:"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  std::size_t lineStart = 0;
  while (lineStart < help.out.size()) {
    const std::size_t end = help.out.find('\n', lineStart);
    const std::string line = help.out.substr(lineStart, end - lineStart);
    // Counted as QString characters and not as bytes, so a letter that takes two bytes in UTF-8
    // does not make a line look too long.
    EXPECT_LE(QString::fromStdString(line).size(), 80) << line;
    // As in JsonLines, going on with npos + 1 would start from the beginning again.
    if (end == std::string::npos) break;
    lineStart = end + 1;
  }
  const CliResult version = RunCli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("kolvard-cli ") + KOLVARD_VERSION + "\n");
}

// The help is text of its own beside the options the command line reads: every option it
// lists must be read under each name listed, with a value exactly when the help shows one.
TEST(CliUsage, HelpListsTheOptionsAsTheyAreRead) {
  const std::string help = cli::HelpText();
  // Only the part between these two titles is taken, so lines of other sections that start with a
  // dash are not mistaken for options.
  const std::size_t begin = help.find("\nOptions:\n");
  const std::size_t end = help.find("\nArguments:\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  std::istringstream lines(help.substr(begin, end - begin));
  int listed = 0;
  for (std::string line; std::getline(lines, line);) {
    // An option's line starts with exactly two spaces and a dash; continued descriptions and empty
    // lines are passed over.
    if (line.rfind("  -", 0) != 0) continue;
    ++listed;
    // The names end at the next run of two spaces. For "  -s, --sheet <name>  text" this gives
    // "-s, --sheet <name>"; the value is then cut off, and the loop below sees "-s" and "--sheet".
    // A line without a description is taken to its end.
    std::string names = line.substr(2, line.find("  ", 2) - 2);  // "-s, --sheet <name>"
    const std::size_t value = names.find(" <");
    const bool takesValue = value != std::string::npos;
    if (takesValue) names.resize(value);
    for (std::size_t from = 0; from < names.size();) {
      const std::size_t comma = names.find(", ", from);
      const std::string name = names.substr(from, comma - from);
      // After the last name there is no comma, so `from` is set to the end to finish the loop;
      // npos + 2 would wrap round to 1.
      from = comma == std::string::npos ? names.size() : comma + 2;
      SCOPED_TRACE(name);
      // Attaching "=v" tells the kinds apart: no listed name may be unknown, and an option without
      // a value must complain about the unexpected one.
      const std::string given = cli::ParseCommandLine({"kolvard-cli", name + "=v", "book.xlsx"}).text;
      EXPECT_EQ(given.find("unknown option"), std::string::npos) << given;
      if (name == "--backup") continue;  // its value is the optional suffix
      EXPECT_EQ(given.find("unexpected value after '" + name + "'") != std::string::npos, !takesValue) << given;
      // The opposite check: as the last argument, with nothing behind it, a name must report a
      // missing value exactly when the help shows one.
      const std::string missing = cli::ParseCommandLine({"kolvard-cli", name}).text;
      EXPECT_EQ(missing.find("missing value after '" + name + "'") != std::string::npos, takesValue) << missing;
    }
  }
  // Counts lines, not names. It fails if the text is laid out differently and the loop finds fewer
  // options, and it has to be raised when an option is added.
  EXPECT_EQ(listed, 14);
}

// Started from a folder that holds files named like the libraries the program needs (a
// download folder, a shared drive), the program must load its own libraries, not those:
// a loader that looked there would fail on these at once.
TEST(CliStart, TakesNoLibraryFromTheFolderItIsStartedIn) {
  TempDir dir;
  for (const char* name : {"libz.so.1", "libdeflate.so.0", "libzip.so.4", "libpugixml.so.1", "libQt6Core.so.6",
                           "libuno_sal.so.3", "libuno_cppu.so.3", "libstdc++.so.6", "libc.so.6"}) {
    std::ofstream(dir / name) << "not a library\n";
  }
  const std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole test process and is inherited by the child. A relative
  // path to the binary would be looked up in this folder and not be found, so it has to be
  // absolute.
  std::filesystem::current_path(dir.path());
  const CliResult version = RunCli({"--version"});
  // Set back before the checks, so that neither a failure nor a later test runs with the temporary
  // folder as its current one.
  std::filesystem::current_path(before);
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, std::string("kolvard-cli ") + KOLVARD_VERSION + "\n");
}

// Success with -q must leave both streams empty, so the exit status is all that a script gets.
TEST(CliOutput, QuietPrintsOnlyErrors) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const std::string missing = (dir / "missing.xlsx").string();
  const CliResult done = RunCli({"-q", "-c", "Code", "-l", kLink, book});
  EXPECT_EQ(done.exitCode, 0);
  EXPECT_EQ(done.out, "");
  EXPECT_EQ(done.err, "");

  const CliResult failed = RunCli({"-q", "-c", "Code", "-l", kLink, missing, book});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.out, "");
  // Compared as a whole: the good workbook that follows the missing one must add neither progress
  // nor a summary.
  EXPECT_EQ(failed.err, "kolvard-cli: " + missing + ": no such file\n");
}

// Column B is used here because the existing link is in column A: all three cells are new, so
// linksAdded is 3 and linksReplaced is 0. The heading comes back as "Order no" although "order NO"
// was typed.
TEST(CliOutput, JsonHasEveryFieldOfTheSummary) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const std::string linked = (dir / "linked.xlsx").string();
  const QJsonObject json = OnlyJson(RunCli({"--json", "-o", linked, "-c", "order NO", "-l", kLink, book}));
  EXPECT_EQ(Str(json["file"]), book);
  EXPECT_EQ(Str(json["sheet"]), "Orders");
  EXPECT_EQ(Str(json["column"]), "B");
  EXPECT_EQ(json["columnNumber"].toInt(), 2);
  EXPECT_EQ(Str(json["heading"]), "Order no");
  EXPECT_EQ(json["rowsRead"].toInt(), 132);
  EXPECT_EQ(json["linksAdded"].toInt(), 3);
  EXPECT_EQ(json["linksReplaced"].toInt(), 0);
  EXPECT_TRUE(json["saved"].toBool());
  EXPECT_EQ(Str(json["output"]), linked);
  // dryRun and error are reported on a successful run too, as false and null.
  EXPECT_FALSE(json["dryRun"].toBool());
  EXPECT_TRUE(json["error"].isNull());
}

TEST(CliList, ShowsSheetsAndHeadings) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const std::string before = ReadFileBytes(book);
  const CliResult text = RunCli({"--list", book});
  EXPECT_EQ(text.exitCode, 0);
  // The star marks Orders, the sheet whose headings are listed below it. Each heading is separated
  // from its column letter by a tab.
  EXPECT_EQ(text.out, book +
                          ":\nWorksheets:\n* Orders\n  Data\nHeadings (row 1 of Orders):\n"
                          "  A\tCode\n  B\tOrder no\n  C\ta\n");

  // --sheet and --row change where the headings are taken from, while "sheets" still names all
  // worksheets in the workbook's order.
  const CliResult data = RunCli({"--list", "--json", "--sheet", "data", "--row", "3", book});
  const QJsonObject json = OnlyJson(data);
  EXPECT_EQ(Str(json["sheet"]), "Data");
  EXPECT_EQ(json["sheets"].toArray(), (QJsonArray{"Orders", "Data"}));
  EXPECT_EQ(json["headingRow"].toInt(), 3);
  EXPECT_EQ(json["headings"].toArray(),
            (QJsonArray{QJsonObject{{"column", "A"}, {"text", "Id"}}, QJsonObject{{"column", "B"}, {"text", "Name"}}}));
  EXPECT_EQ(ReadFileBytes(book), before);
}

// Ctrl+C, SIGTERM or SIGHUP in the middle of a pass: the workbook is left as it was, the
// next one is not started, and the program ends by the same signal, so that a shell loop
// over files stops too. To be sure the pass is still running when the signal comes, one
// cell is longer than a pipe holds: the progress line that names it (every 10000th row,
// when stderr is not a terminal) blocks the program until the test reads stderr, which it
// does only after the signal.
TEST(CliInterrupt, ASignalStopsWithoutSavingAndEndsTheProgramByItself) {
  TempDir dir;
  int probe[2];
  ASSERT_EQ(::pipe(probe), 0);
  // Asks a throwaway pipe for its capacity, as the size is the system's to choose. The pipes that
  // CliProcess makes are not resized, so they have the same default.
  const int pipeSize = ::fcntl(probe[0], F_GETPIPE_SZ);
  ::close(probe[0]);
  ::close(probe[1]);
  ASSERT_GT(pipeSize, 0);

  SheetSpec sheet = Sheet("Big", {{"Code"}});
  // rows[0] is the heading, so "K-i" is at rows[i] and in sheet row i + 1. Index 9999 is therefore
  // the 9999th row below the heading, the last before the 10000th. The rows after it leave work to
  // do when the signal is seen.
  for (int i = 1; i <= 12000; ++i) sheet.rows.push_back({"K-" + std::to_string(i)});
  // The last cell linked before the 10000th row starts: the one the progress line names.
  sheet.rows[9999][0] = std::string(static_cast<size_t>(pipeSize) + 1024, 'w');
  const std::string big = (dir / "big.xlsx").string();
  test::WriteXlsx(big, {sheet});
  const std::string next = WriteOrders(dir, "next.xlsx");
  const std::string bigBefore = ReadFileBytes(big);
  const std::string nextBefore = ReadFileBytes(next);

  // The name is the wording the program's messages use for the signal; SIGINT appears there as
  // "Ctrl+C".
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGINT, "Ctrl+C"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // %.20s takes at most 20 characters of the text. Without it the huge cell would make an
    // address beyond the allowed length, and the run would fail for that reason before the signal
    // mattered.
    CliProcess process({"-c", "Code", "-l", "https://x/%.20s", big, next});
    // Once this line has appeared the workbook is open and the pass is beginning. Nothing reads
    // standard error again until Finish.
    ASSERT_TRUE(process.ReadErrUntil("linking column A 'Code' of sheet 'Big'\n"));
    process.Signal(c.signal);
    // Finish drains standard error, which frees a program blocked on the long line and lets it act
    // on the signal.
    const CliResult result = process.Finish();
    // Nonzero only when the process was really ended by a signal; an ordinary exit with some
    // status would give 0 here.
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_NE(result.err.find("kolvard-cli: " + big + ": stopped by " + c.name + "; nothing was saved\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("kolvard-cli: " + next + ": not processed: stopped by " + c.name + "\n"),
              std::string::npos);
    EXPECT_EQ(result.out, "");
    // Besides being the point of the test, unchanged files give the next signal the same start.
    EXPECT_EQ(ReadFileBytes(big), bigBefore);
    EXPECT_EQ(ReadFileBytes(next), nextBefore);
    // The workbooks were closed before the end: nothing is left beside them.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename().string());
    }
    // The order in which a folder is listed is unspecified, so the names are sorted before they
    // are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"big.xlsx", "next.xlsx"}));
  }
}

// A sheet whose heading row has a gap: A "Code"; B no heading but data below; C empty;
// D a heading past the gap; F data only below where a walk with limit 3 would stop.
TEST(CliRun, ALetterNamesOnlyAColumnTheSheetUses) {
  // "late" stands in row 10, behind rows 2 to 9 without anything in column F. With limit 3 a walk
  // down F ends at row 4 and never meets it.
  TempDir dir;
  const std::string book = (dir / "gaps.xlsx").string();
  test::WriteXlsx(book, {Sheet("S", {{"Code", "", "", "Far"},
                                     {"K-1", "", "", ""},
                                     {"K-2", "b", "", "d"},
                                     {},
                                     {},
                                     {},
                                     {},
                                     {},
                                     {},
                                     {"", "", "", "", "", "late"}})});
  // B is accepted for its text in row 3, although it has no heading, and D for its heading "Far".
  // C and E hold nothing at all, and F counts as unused because its only text lies beyond the
  // walk.
  const struct {
    const char* column;
    int expected;  // 0: refused
  } cases[] = {{"a", 1}, {"B", 2}, {"C", 0}, {"d", 4}, {"E", 0}, {"F", 0}, {"COD", 0}, {"XFD", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const CliResult result = RunCli({"--json", "-n", "-e", "3", "-c", c.column, "-l", kLink, book});
    const QJsonObject json = OnlyJson(result);
    if (c.expected == 0) {
      EXPECT_EQ(result.exitCode, 1);
      // The message lists the headings up to the first gap, so "Far" in column D is not named even
      // though the letter D is accepted.
      EXPECT_EQ(Str(json["error"]),
                std::string("no column '") + c.column + "' in heading row 1 of sheet 'S'; headings: 'Code'");
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(json["columnNumber"].toInt(), c.expected);
    }
  }
}

// The preview lines are what a dry run is for, so -q keeps them and drops only the progress and
// the summary.
TEST(CliDryRun, PreviewsEvenWhenQuietAndCarriesTheCellsInJson) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const CliResult quiet = RunCli({"-n", "-q", "-c", "Code", "-l", kLink, book});
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out,
            book + ": A2 -> https://x/C-1\n" + book + ": A3 -> https://x/C-2\n" + book + ": A5 -> https://x/C-4\n");
  EXPECT_EQ(quiet.err, "");

  const QJsonObject json = OnlyJson(RunCli({"--json", "-n", "-c", "Code", "-l", kLink, book}));
  // The arrays are compared as a whole, so the order of the cells and the set of keys are fixed
  // too. Only A3 had a link before, hence the single true.
  EXPECT_EQ(json["cells"].toArray(),
            (QJsonArray{
                QJsonObject{{"cell", "A2"}, {"text", "C-1"}, {"address", "https://x/C-1"}, {"replaces", false}},
                QJsonObject{{"cell", "A3"}, {"text", "C-2"}, {"address", "https://x/C-2"}, {"replaces", true}},
                QJsonObject{{"cell", "A5"}, {"text", "C-4"}, {"address", "https://x/C-4"}, {"replaces", false}},
            }));
  // A real run's object has no preview.
  const TempDir other;
  const std::string linked = (other / "linked.xlsx").string();
  // The output goes to another folder and leaves `book` unlinked. The key must be absent
  // altogether, not an empty array.
  EXPECT_FALSE(OnlyJson(RunCli({"--json", "-o", linked, "-c", "Code", "-l", kLink, book})).contains("cells"));
}

// What the engine refuses, the dry run refuses with the same message instead of promising
// a link that cannot be saved: a worksheet already holding the most links it can, and a
// text that makes an address longer than the spreadsheet application takes. Neither run
// changes the file.
TEST(CliDryRun, MeetsTheEnginesLimitsAsTheRealRunDoes) {
  // The 65,530 links all lie in column C, one in each row. Linking A2 would need one more than the
  // worksheet may hold.
  SheetSpec full = Sheet("Full", {{"Code", "", "Linked"}, {"K-1", "", "L-2"}});
  for (int r = 1; r <= 65530; ++r) full.links.push_back({"C" + std::to_string(r), "https://e/" + std::to_string(r)});
  const struct {
    SheetSpec sheet;
    const char* message;
  } cases[] = {
      {full, "65,530 hyperlinks"},
      {Sheet("Long", {{"Code"}, {"K-1"}, {std::string(2100, 'k')}}), "at most 2,079 are allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sheet.name);
    // A new folder for each case, as both use the same file name.
    TempDir dir;
    const std::string book = (dir / "book.xlsx").string();
    test::WriteXlsx(book, {c.sheet});
    const std::string before = ReadFileBytes(book);
    const CliResult dry = RunCli({"--json", "-n", "-c", "Code", "-l", kLink, book});
    const CliResult real = RunCli({"--json", "-c", "Code", "-l", kLink, book});
    EXPECT_EQ(dry.exitCode, 1);
    EXPECT_EQ(real.exitCode, 1);
    // The real run's message is the measure: it must name the limit, and the dry run's must equal
    // it word for word.
    const std::string message = Str(OnlyJson(real)["error"]);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(Str(OnlyJson(dry)["error"]), message);
    EXPECT_EQ(ReadFileBytes(book), before);
    if (c.sheet.name == "Full") {
      // Replacing links adds none, so the dry run of column C goes through.
      EXPECT_EQ(RunCli({"-n", "-q", "-e", "1", "-c", "C", "-l", kLink, book}).exitCode, 0);
    }
  }
}

// Cells at the workbook's edges: data in the sheet's last rows, and a number written from
// the largest double with 16 digits, which rounds past it.
TEST(CliEdges, TheLastRowsAndTheLargestNumberAreLinked) {
  TempDir dir;
  const std::string book = (dir / "edges.xlsx").string();
  // 1,048,570 empty rows put the heading in row 1048571 and the last text, K-6, in row 1048576,
  // the last row of a sheet.
  std::vector<std::vector<std::string>> rows(1048576 - 6);
  rows.push_back({"Code"});
  rows.push_back({"K-1"});
  rows.push_back({"n:1.797693134862316e+308"});
  rows.push_back({""});
  rows.push_back({"n:-1.797693134862316e+308"});
  rows.push_back({"K-6"});
  test::WriteXlsx(book, {Sheet("Edges", rows)});
  // The order matters: the dry run leaves the file as it is, so the real run still finds four
  // cells without links. The other way round, the dry run would count replacements.
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    std::vector<std::string> arguments = {"--json", "-r", "1048571", "-c", "Code", "-l", kLink, book};
    if (dryRun) arguments.insert(arguments.begin(), "-n");
    const CliResult result = RunCli(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const QJsonObject json = OnlyJson(result);
    // Rows 1048572 to 1048576. The walk has to stop at the end of the sheet, long before it could
    // count 128 empty rows. One of the five cells is empty, which leaves 4 links.
    EXPECT_EQ(json["rowsRead"].toInt(), 5);
    EXPECT_EQ(json["linksAdded"].toInt(), 4);
  }
  // The independent reader reads the numbers as infinities, which JSON cannot carry: the
  // addresses are read from the relationships part.
  const std::string rels = test::ReadZipEntries(book)["xl/worksheets/_rels/sheet1.xml.rels"];
  // The decimal separator is the locale's.
  for (const char* target :
       {"\"https://x/K-1\"", "\"https://x/K-6\"", "\"https://x/1", "\"https://x/-1", "79769313486232E+308\""}) {
    // Each number is looked for in two pieces, before and after its decimal separator. The digits
    // behind it are the same for both signs, so the last target serves the positive and the
    // negative number alike.
    EXPECT_NE(rels.find(target), std::string::npos) << target << " in " << rels;
  }
}

// Every write to /dev/full fails as if the disk were full. The three runs cover a listing, a
// preview and the help text, and each must end with status 1 though its own work went well.
TEST(CliOutput, AFailedWriteToStandardOutputFails) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const std::vector<std::vector<std::string>> runs = {
      {"--list", book}, {"-n", "-c", "Code", "-l", kLink, book}, {"--help"}};
  for (const auto& arguments : runs) {
    SCOPED_TRACE(arguments.front());
    CliProcess process(arguments, "/dev/full");
    const CliResult result = process.Finish();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("kolvard-cli: cannot write to standard output"), std::string::npos) << result.err;
  }
}

TEST(CliBackup, CopiesTheWorkbookBeforeSavingAndNeverOverwritesABackup) {
  TempDir dir;
  const std::string book = WriteOrders(dir);
  const std::string before = ReadFileBytes(book);
  const CliResult first = RunCli({"--backup", "-c", "Code", "-l", kLink, book});
  EXPECT_EQ(first.exitCode, 0) << first.err;
  // The backup has to be the workbook's exact bytes from before the run, while the workbook itself
  // has changed.
  EXPECT_EQ(ReadFileBytes(book + ".bak"), before);
  EXPECT_NE(ReadFileBytes(book), before);
  EXPECT_NE(first.out.find("saved (backup " + book + ".bak)"), std::string::npos) << first.out;

  // A second run would replace the first backup, the only copy of the original: refused.
  const std::string linked = ReadFileBytes(book);
  // Another address than in the first run, so that a save made by mistake would change the
  // workbook's bytes and be noticed below.
  const CliResult second = RunCli({"--json", "--backup", "-c", "Code", "-l", "https://y/%s", book});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(Str(OnlyJson(second)["error"]), "backup '" + book + ".bak' already exists; nothing was changed");
  EXPECT_EQ(ReadFileBytes(book), linked);
  EXPECT_EQ(ReadFileBytes(book + ".bak"), before);

  // Another suffix gives a name not yet taken, so this run goes through. Its backup holds the
  // workbook as the first run left it, not the original, which stays in the .bak file.
  const QJsonObject third = OnlyJson(RunCli({"--json", "--backup=.orig", "-c", "Code", "-l", "https://y/%s", book}));
  EXPECT_TRUE(third["error"].isNull());
  EXPECT_EQ(Str(third["backup"]), book + ".orig");
  EXPECT_EQ(ReadFileBytes(book + ".orig"), linked);
}

// The installed manual page: dated, and pointing to no page that is not installed with it.
TEST(CliManual, IsDatedAndRefersToNoMissingPage) {
  std::ifstream page(std::string(KOLVARD_SOURCE_DIR) + "/cli/kolvard-cli.1");
  ASSERT_TRUE(page);
  // The extra parentheses round the first argument make this a variable; without them the line
  // would declare a function.
  const std::string text((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  const std::string th = text.substr(0, text.find('\n'));
  // The title line must go on with a quoted field that begins with 20, the start of a year.
  EXPECT_EQ(th.rfind(".TH KOLVARD-CLI 1 \"20", 0), 0u) << th;
  // An empty pair of quotes would mean that a field of the title line was left blank.
  EXPECT_EQ(th.find("\"\""), std::string::npos) << th;
  EXPECT_EQ(text.find("kolvard (1)"), std::string::npos);
  // The space at the end keeps the page's own name, kolvard-cli, from matching.
  EXPECT_EQ(text.find(".BR kolvard "), std::string::npos);
}

// An empty `column` means that the text names no column and must be refused.
struct LettersCase {
  const char* text;
  std::optional<std::int32_t> column;
};

// Letters count in base 26 with A as 1: AA is 26 + 1 = 27 and aZ is 26 + 26 = 52. XFD is 24 * 676
// + 6 * 26 + 4 = 16384, the last column of a sheet, so XFE is already refused. Digits, a leading
// space and letters outside A to Z are refused as well.
TEST(CliColumnLetters, ReadAndWrittenBackTheSame) {
  const LettersCase cases[] = {
      {"A", 1},    {"z", 26},    {"AA", 27}, {"aZ", 52}, {"XFD", 16384}, {"XFE", {}},
      {"ZZZ", {}}, {"AAAA", {}}, {"", {}},   {"A1", {}}, {" A", {}},     {"Ä", {}},
  };
  for (const LettersCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cli::ColumnFromLetters(c.text), c.column);
    if (c.column) {
      // Writing back gives capitals whatever the case read, so "z" is compared as "Z".
      EXPECT_EQ(cli::ColumnLetters(*c.column), QString::fromUtf8(c.text).toUpper().toStdString());
    }
  }
}

}  // namespace
}  // namespace kolvard
