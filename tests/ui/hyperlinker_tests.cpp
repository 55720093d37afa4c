// The connection and the pass, driven through an in-memory server, so that every step's
// order and every edge of the walk can be seen.

#include <gtest/gtest.h>

#include <QLocale>

#include "automation/errors.h"
#include "automation/server.h"
#include "core/hyperlinker.h"
#include "tests/support/fake_server.h"
#include "tests/ui/recording_host.h"

namespace kolvard {
namespace {

using automation::CellError;
using automation::Variant;
using test::FakeSheet;

std::string Text(const char* s) { return s; }

// Builds a fake sheet from rows given top to bottom. Cells are keyed by row and column counted
// from 1, so rows[0][1] becomes {1, 2}; an empty value is not stored, which makes it the same as a
// cell that was not given.
FakeSheet Sheet(const std::string& name, std::vector<std::vector<Variant>> rows) {
  FakeSheet sheet;
  sheet.name = name;
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (!automation::IsEmpty(rows[r][c])) sheet.cells[{int(r + 1), int(c + 1)}] = rows[r][c];
    }
  }
  return sheet;
}

// Sets up an in-memory server, a recording host and an unconnected state for each test. The usual
// path is to add a workbook with Book, fill the host's fields, connect, run the pass, then look at
// the host's records and the server's data. The host names book.xlsx from the start, and Book adds
// under that name, so the two must stay equal.
class Hyperlinker : public ::testing::Test {
 protected:
  void SetUp() override {
    automation::AutomationInitialize();
    server.Register();
    host.efilename.SetText("book.xlsx");
  }
  void TearDown() override { automation::AutomationUninitialize(); }

  std::string ConnectError() {
    try {
      ConnectWorkbook(state, host);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  std::string PassError() {
    try {
      HyperlinkColumn(state, host);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  test::FakeWorkbookData& Book(std::vector<FakeSheet> sheets) {
    return server.AddWorkbook("book.xlsx", std::move(sheets));
  }
  // Returns a reference into the server's own data, so links that the pass adds later show up in
  // it. Tests that clear server.workbooks between cases must fetch it anew.
  FakeSheet& SheetOf(const std::string& name) {
    for (auto& s : server.Find("book.xlsx")->sheets)
      if (s.name == name) return s;
    throw std::runtime_error("no sheet " + name);
  }

  test::FakeServer server;
  test::RecordingHost host;
  HyperlinkerState state;
};

// --- connection ---------------------------------------------------------------------------

TEST_F(Hyperlinker, ConnectingChoosesTheSheetAndListsTheHeadingRow) {
  // The wanted sheet stands between two others: Intro shows that sheets before the match are
  // listed, Later that those after it are not. The index counts from 1, so Data is 2.
  Book({Sheet("Intro", {}), Sheet("Data", {{Text("Code"), Text("Name")}}), Sheet("Later", {})});
  host.cbflik.SetText("data");
  ASSERT_EQ(ConnectError(), "");
  EXPECT_EQ(host.statuses.front(), std::make_pair(std::string("Loading Excel..."), clLime));
  EXPECT_EQ(state.Lcid, 1024);
  EXPECT_EQ(state.SheetIndex, 2);
  EXPECT_EQ(host.cbflik.Items(), (std::vector<std::string>{"Intro", "Data"}));  // stops at the match
  EXPECT_EQ(host.cbflik.Text(), "Data");                                        // spelled as the workbook spells it
  EXPECT_EQ(host.cbrub.Items(), (std::vector<std::string>{"Code", "Name"}));
  EXPECT_EQ(host.cbrub.Text(), "Code");
  EXPECT_EQ(state.ExcelWorksheet.Name(), "Data");
  EXPECT_EQ(server.log,
            (std::vector<std::string>{"visible", "open book.xlsx", "activate workbook", "activate sheet Data"}));
  EXPECT_EQ(host.raised, 1);
}

TEST_F(Hyperlinker, SheetChoice) {
  const struct {
    const char* wanted;
    std::vector<std::string> listed;
    const char* chosen;
    int index;
  } cases[] = {
      {"Nowhere", {"A", "B", "C"}, "A", 1},  // no match: all listed, the first chosen
      {"", {"A", "B", "C"}, "A", 1},
      {"c", {"A", "B", "C"}, "C", 3},
      {"B", {"A", "B"}, "B", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("wanted '") + c.wanted + "'");
    server.workbooks.clear();
    Book({Sheet("A", {{Text("h")}}), Sheet("B", {{Text("h")}}), Sheet("C", {{Text("h")}})});
    host.cbflik.SetText(c.wanted);
    ASSERT_EQ(ConnectError(), "");
    EXPECT_EQ(host.cbflik.Items(), c.listed) << c.wanted;
    EXPECT_EQ(host.cbflik.Text(), c.chosen);
    EXPECT_EQ(state.SheetIndex, c.index);
    EXPECT_EQ(state.ExcelWorksheet.Name(), c.chosen);
  }
}

TEST_F(Hyperlinker, AWorkbookWithoutWorksheetsFailsAfterEmptyingTheSheetBox) {
  // A chart sheet is not a worksheet, so nothing can be chosen. The sheet box has been emptied by
  // the time the connection fails, and the host has not been raised.
  FakeSheet chart;
  chart.name = "Chart1";
  chart.chart = true;
  Book({chart});
  host.cbflik.SetText("Chart1");
  EXPECT_EQ(ConnectError(), "Subscript out of range");
  EXPECT_EQ(host.cbflik.Count(), 0);
  EXPECT_EQ(host.cbflik.Text(), "");
  EXPECT_EQ(host.raised, 0);
}

TEST_F(Hyperlinker, HeadingRows) {
  std::vector<Variant> wide;
  for (int c = 1; c <= 600; ++c) wide.push_back(std::string("H") + std::to_string(c));
  // An empty first cell lists nothing and leaves the box's text alone; otherwise the text becomes
  // the first heading. A cell of blanks does not end the row, an empty one does. A line feed is
  // shown as backslash and n, while a carriage return stays as it is.
  const struct {
    const char* name;
    std::vector<Variant> row;
    std::vector<std::string> listed;
    const char* text;  // CBrub's text afterwards; it was "Kept" before
  } cases[] = {
      {"empty first cell", {Variant{}, Text("B")}, {}, "Kept"},
      {"gap ends the row", {Text("A"), Text("B"), Text("C"), Variant{}, Text("E")}, {"A", "B", "C"}, "A"},
      {"blanks count", {Text("  "), Text("B")}, {"  ", "B"}, "  "},
      {"duplicates", {Text("X"), Text("X")}, {"X", "X"}, "X"},
      {"line feed", {Text("Order\ndate"), Text("a\rb")}, {"Order\\ndate", "a\rb"}, "Order\\ndate"},
      {"numbers", {42.0, true}, {"42", "True"}, "42"},
  };
  for (const auto& c : cases) {
    server.workbooks.clear();
    Book({Sheet("S", {c.row})});
    host.cbrub.SetText("Kept");
    ASSERT_EQ(ConnectError(), "") << c.name;
    EXPECT_EQ(host.cbrub.Items(), c.listed) << c.name;
    EXPECT_EQ(host.cbrub.Text(), c.text) << c.name;
  }
  server.workbooks.clear();
  Book({Sheet("S", {wide})});
  ASSERT_EQ(ConnectError(), "");
  ASSERT_EQ(host.cbrub.Count(), 501);
  // Of the 600 headings 501 are listed. Items count from 0, so index 500 is the last of them.
  EXPECT_EQ(host.cbrub.Item(500), "H501");
}

TEST_F(Hyperlinker, AnErrorValueInTheHeadingRowEndsTheConnectionWithTheHeadingsReadSoFar) {
  Book({Sheet("S", {{Text("A"), Variant{CellError{"#N/A"}}, Text("C")}})});
  host.cbrub.SetText("Old");
  EXPECT_EQ(ConnectError(), "Invalid variant type conversion");
  // A is listed before the error in the second cell ends the reading. The box's text still says
  // Old, so it is set only once the row has been read.
  EXPECT_EQ(host.cbrub.Items(), std::vector<std::string>{"A"});
  EXPECT_EQ(host.cbrub.Text(), "Old");
  EXPECT_EQ(state.ExcelWorksheet.Name(), "S");  // bound all the same
}

TEST_F(Hyperlinker, TheHeadingRowNumberIsReadWithItsDefault) {
  Book({Sheet("S", {{Text("r1")}, {Text("r2")}, {Text("r3")}})});
  // A leading blank, a plus sign and a $ prefix are accepted, but a trailing blank makes the text
  // unreadable as a number and row 1 is used, as it is for empty text or letters.
  const struct {
    const char* erub;
    const char* first;
  } cases[] = {{"", "r1"}, {"abc", "r1"}, {" 2", "r2"}, {"2 ", "r1"}, {"$3", "r3"}, {"+2", "r2"}};
  for (const auto& c : cases) {
    host.erub.SetText(c.erub);
    ASSERT_EQ(ConnectError(), "") << c.erub;
    EXPECT_EQ(host.cbrub.Text(), c.first) << c.erub;
  }
  host.erub.SetText("0");  // goes to the server unchanged, which refuses it
  EXPECT_EQ(ConnectError(), "Application-defined or object-defined error");
}

TEST_F(Hyperlinker, ASecondConnectionRebindsToAnotherSheet) {
  Book({Sheet("A", {{Text("a1")}}), Sheet("B", {{Text("b1")}})});
  ASSERT_EQ(ConnectError(), "");
  EXPECT_EQ(state.ExcelWorksheet.Name(), "A");
  host.cbflik.SetText("B");
  ASSERT_EQ(ConnectError(), "");
  EXPECT_EQ(state.ExcelWorksheet.Name(), "B");
  EXPECT_EQ(host.cbrub.Items(), std::vector<std::string>{"b1"});
  // Both connections share one link to the server; the second only binds the state to another
  // sheet.
  EXPECT_EQ(server.connects, 1);
}

TEST_F(Hyperlinker, AMissingWorkbookFailsWithTheServersMessage) {
  host.efilename.SetText("gone.xlsx");
  EXPECT_EQ(ConnectError(), "'gone.xlsx' could not be found");
  // The locale id is set before the file is opened, so it is there even though the opening failed.
  EXPECT_EQ(state.Lcid, 1024);
}

// --- pass ---------------------------------------------------------------------------------

class Pass : public Hyperlinker {
 protected:
  // Column A holds the heading "Code" then `cells`; column B has the heading "Other".
  FakeSheet& Connect(std::vector<Variant> cells, const char* link = "https://t/%s") {
    // The heading takes row 1, so cells[0] lands in row 2 and cells[i] in row i + 2; the row
    // numbers expected in the tests below follow from this.
    std::vector<std::vector<Variant>> rows{{Text("Code"), Text("Other")}};
    for (auto& v : cells) rows.push_back({v});
    Book({Sheet("S", rows)});
    EXPECT_EQ(ConnectError(), "");
    host.ehref.SetText(link);
    host.statuses.clear();
    return SheetOf("S");
  }
  // Maps each linked row of one column to its addresses in their stored order; rows without an
  // entry in the sheet's links are absent, which lets a test compare the whole column at once.
  std::map<int, std::vector<std::string>> LinksInColumn(FakeSheet& sheet, int column = 1) {
    std::map<int, std::vector<std::string>> out;
    for (auto& [cell, links] : sheet.links)
      if (cell.second == column) out[cell.first] = links;
    return out;
  }
};

TEST_F(Pass, LinksEveryNonEmptyCellAndSaves) {
  FakeSheet& sheet = Connect({Text("a1"), Text(" b 2 "), Variant{}, Text("c3")});
  const PassSummary summary = HyperlinkColumn(state, host);
  EXPECT_EQ(LinksInColumn(sheet), (std::map<int, std::vector<std::string>>{
                                      {2, {"https://t/a1"}}, {3, {"https://t/b 2"}}, {5, {"https://t/c3"}}}));
  EXPECT_EQ(server.Find("book.xlsx")->saves, 1);
  // Four rows from a1 to c3, then 128 empty ones, the default limit, before the walk gives up. The
  // host is pumped once for each row read, empty or not.
  EXPECT_EQ(summary.rowsRead, 4 + 128);
  EXPECT_EQ(summary.linksAdded, 3);
  EXPECT_TRUE(summary.saved);
  EXPECT_EQ(host.pumps, 4 + 128);
  const std::vector<std::pair<std::string, Colour>> expected{{"Hyperlink column: Code", clYellow},
                                                             {"Hyperlinking: a1", clYellow},
                                                             {"Hyperlinking: b 2", clYellow},
                                                             {"Hyperlinking: c3", clYellow}};
  EXPECT_EQ(host.statuses, expected);
}

TEST_F(Pass, EachLinkedCellIsToldToTheHostWithItsRowAddressAndWhetherItReplaces) {
  // The same list is expected both times: a dry run tells the host about the cells, and about
  // replacing, as a real run does. Row 3 is empty and is not reported.
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    server.workbooks.clear();
    FakeSheet& sheet = Connect({Text(" a "), Variant{}, Text("b")});
    sheet.links[{4, 1}] = {"http://old"};
    host.links.clear();
    PassOptions options;
    options.dryRun = dryRun;
    HyperlinkColumn(state, host, options);
    const std::vector<CellLink> expected{{2, 1, "a", "https://t/a", false}, {4, 1, "b", "https://t/b", true}};
    EXPECT_EQ(host.links, expected);
  }
}

TEST_F(Pass, AHostThatThrowsOnACellStopsThePassBeforeThatCellIsLinkedAndUnsaved) {
  FakeSheet& sheet = Connect({Text("a"), Text("b")});
  // The cell is announced to the host before its link is made, so throwing at row 3 leaves row 2
  // linked, row 3 untouched and the workbook unsaved.
  struct Refusing : test::RecordingHost {
    void LinkingCell(const CellLink& link) override {
      if (link.row == 3) throw std::runtime_error("no more");
    }
  };
  // A new host starts with its own fields, so they are filled here; the state still holds the
  // connection made through the other host.
  Refusing refusing;
  refusing.erub.SetText("1");
  refusing.ehref.SetText("https://t/%s");
  refusing.cbrub.SetText("Code");
  try {
    HyperlinkColumn(state, refusing);
    ADD_FAILURE() << "the pass went on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "no more");
  }
  EXPECT_EQ(LinksInColumn(sheet), (std::map<int, std::vector<std::string>>{{2, {"https://t/a"}}}));
  EXPECT_EQ(server.Find("book.xlsx")->saves, 0);
}

TEST_F(Pass, TheEmptyRunEndsTheWalk) {
  // A column of x, then gap empty cells, then one last text. With a gap of 2 these are rows 2, 3
  // to 4 and 5.
  auto column = [](int gap) {
    std::vector<Variant> cells{Text("x")};
    for (int i = 0; i < gap; ++i) cells.push_back(Variant{});
    cells.push_back(Text("after"));
    return cells;
  };
  // Rows read count up to the end of the walk. With limit 3 and gap 2 that is x, two empty, the
  // last text and three empty below it, 7; with gap 3 it is x and three empty, 4. A limit of zero
  // or less is already met after the first row, which is still linked.
  const struct {
    int limit;
    int gap;
    bool afterLinked;
    std::int64_t rowsRead;
  } cases[] = {
      {3, 2, true, 1 + 2 + 1 + 3},  // a shorter gap is skipped
      {3, 3, false, 1 + 3},         // a gap as long as the limit ends the walk
      {1, 1, false, 2},
      {0, 0, false, 1},  // zero or less: only the first row is read
      {-5, 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", gap " << c.gap);
    server.workbooks.clear();
    FakeSheet& sheet = Connect(column(c.gap));
    state.EmptyLimit = c.limit;
    const PassSummary summary = HyperlinkColumn(state, host);
    EXPECT_EQ(summary.rowsRead, c.rowsRead) << c.limit << "/" << c.gap;
    EXPECT_EQ(LinksInColumn(sheet).count(2), 1u);
    EXPECT_EQ(LinksInColumn(sheet).count(2 + c.gap + 1) == 1, c.afterLinked) << c.limit << "/" << c.gap;
  }
}

TEST_F(Pass, NothingBelowTheHeadingStillReadsTheLimitAndSaves) {
  Connect({});
  const PassSummary summary = HyperlinkColumn(state, host);
  EXPECT_EQ(summary.rowsRead, 128);
  EXPECT_EQ(server.Find("book.xlsx")->saves, 1);
}

TEST_F(Pass, WhatCountsAsEmpty) {
  // Row 2 has only codes up to 32 and is empty after trimming, so it gets no link. The no-break
  // spaces in row 3 lie above that range and are kept, and the control codes around x in row 6 are
  // cut off.
  FakeSheet& sheet = Connect({Text(" \t\r\n "), Text("\xC2\xA0\xC2\xA0"), 42.5, true, Text("\x01x\x1F")});
  HyperlinkColumn(state, host);
  // A number is written as the user's locale writes it.
  const std::string point = QLocale::system().decimalPoint().toStdString();
  EXPECT_EQ(LinksInColumn(sheet),
            (std::map<int, std::vector<std::string>>{{3, {"https://t/\xC2\xA0\xC2\xA0"}},  // no-break spaces stay
                                                     {4, {"https://t/42" + point + "5"}},
                                                     {5, {"https://t/True"}},
                                                     {6, {"https://t/x"}}}));
}

TEST_F(Pass, AnExistingHyperlinkGetsItsAddressReplacedInsteadOfASecondOne) {
  FakeSheet& sheet = Connect({Text("one"), Text("two")});
  sheet.links[{2, 1}] = {"http://old/1"};
  // Of two links on one cell only the first gets the new address; the second stays, and the cell
  // counts as one replacement.
  sheet.links[{3, 1}] = {"http://old/2a", "http://old/2b"};
  const PassSummary summary = HyperlinkColumn(state, host);
  EXPECT_EQ(summary.linksReplaced, 2);
  EXPECT_EQ(summary.linksAdded, 0);
  EXPECT_EQ(LinksInColumn(sheet),
            (std::map<int, std::vector<std::string>>{{2, {"https://t/one"}}, {3, {"https://t/two", "http://old/2b"}}}));
  HyperlinkColumn(state, host);  // a second run changes nothing more
  EXPECT_EQ(LinksInColumn(sheet)[2], std::vector<std::string>{"https://t/one"});
}

TEST_F(Pass, TheColumnIsTheChosenHeadingsPositionOrColumnOne) {
  const struct {
    const char* heading;
    int column;
  } cases[] = {{"Other", 2}, {"OTHER", 2}, {"not listed", 1}, {"", 1}};
  for (const auto& c : cases) {
    server.workbooks.clear();
    std::vector<std::vector<Variant>> rows{{Text("Code"), Text("Other")}, {Text("a"), Text("b")}};
    Book({Sheet("S", rows)});
    ASSERT_EQ(ConnectError(), "");
    host.cbrub.SetText(c.heading);
    const PassSummary summary = HyperlinkColumn(state, host);
    EXPECT_EQ(summary.column, c.column) << c.heading;
    EXPECT_EQ(SheetOf("S").links.count({2, c.column}), 1u) << c.heading;
  }
}

TEST_F(Pass, ATemplateErrorAtTheFirstCellChangesAndSavesNothing) {
  FakeSheet& sheet = Connect({Text("a"), Text("b")}, "http://x/%d");
  EXPECT_EQ(PassError(), "Format '%d' invalid or incompatible with argument");
  EXPECT_TRUE(sheet.links.empty());
  EXPECT_EQ(server.Find("book.xlsx")->saves, 0);
}

TEST_F(Pass, AnErrorValuePartWayKeepsEarlierLinksUnsaved) {
  FakeSheet& sheet = Connect({Text("a"), Variant{CellError{"#N/A"}}, Text("c")});
  // Values are converted as the walk reaches them: a is linked before the error value in row 3 is
  // met, c is not reached, and the save at the end does not happen.
  EXPECT_EQ(PassError(), "Invalid variant type conversion");
  EXPECT_EQ(LinksInColumn(sheet).size(), 1u);
  EXPECT_EQ(server.Find("book.xlsx")->saves, 0);
}

TEST_F(Pass, ATemplateEditedDuringThePassAppliesFromTheNextCell) {
  FakeSheet& sheet = Connect({Text("a"), Text("b")}, "http://first/%s");
  host.onProcessMessages = [&] {
    // The host is pumped on each row before the template is read for it, so a change at the second
    // pump comes too late for a and in time for b.
    if (host.pumps == 2) host.ehref.SetText("http://second/%s");
  };
  HyperlinkColumn(state, host);
  EXPECT_EQ(LinksInColumn(sheet)[2], std::vector<std::string>{"http://first/a"});
  EXPECT_EQ(LinksInColumn(sheet)[3], std::vector<std::string>{"http://second/b"});
}

TEST_F(Pass, BeforeAnyConnectionThePassFailsClearlyAndTouchesNoServer) {
  EXPECT_EQ(PassError(), automation::kNoWorksheetMessage);
  EXPECT_EQ(server.connects, 0);
}

TEST_F(Pass, AFailedSaveIsReported) {
  Connect({Text("a")});
  server.Find("book.xlsx")->failSave = true;
  EXPECT_EQ(PassError(), "Disk full");
}

TEST_F(Pass, DryRunCountsWithoutChanging) {
  FakeSheet& sheet = Connect({Text("a"), Text("b")});
  sheet.links[{3, 1}] = {"http://old"};
  PassOptions options;
  options.dryRun = true;
  const PassSummary summary = HyperlinkColumn(state, host, options);
  EXPECT_EQ(summary.linksAdded, 1);
  EXPECT_EQ(summary.linksReplaced, 1);
  EXPECT_FALSE(summary.saved);
  EXPECT_EQ(LinksInColumn(sheet).size(), 1u);
  EXPECT_EQ(server.Find("book.xlsx")->saves, 0);
}

TEST(TrimControl, RemovesCodesUpTo32FromBothEnds) {
  EXPECT_EQ(TrimControl(" \t\r\n\x01 a b \x1F "), "a b");
  // The no-break space is two bytes, both above 32, so it is not trimmed.
  EXPECT_EQ(TrimControl("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
  EXPECT_EQ(TrimControl("   "), "");
}

}  // namespace
}  // namespace kolvard
