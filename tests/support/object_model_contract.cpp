/*
 * Holds the checks that a server of the object model has to pass, one function per behaviour, and
 * gathers them in a table of names and functions. A behaviour takes an application factory, makes
 * a Session, has it write a small .xlsx file into its own temporary folder, opens that file
 * through the server and compares what cells, ranges and links report with fixed expectations.
 * Results go to GoogleTest as expectation failures, so a behaviour must run inside a test. Rows,
 * columns and collection indexes count from 1.
 */
#include "tests/support/object_model_contract.h"

#include <gtest/gtest.h>

#include <set>

#include "automation/errors.h"
#include "automation/excel_objects.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::test {
namespace {

namespace xl = automation::xl;
using automation::CellError;
using automation::EOleException;
using automation::OleDate;
using automation::Variant;

// One behaviour's workbooks: written here, opened through the server, closed at the end
// whatever happened, so that an office keeps no document of a failed case.
class Session {
 public:
  explicit Session(const ApplicationFactory& app) : app_(app()) {}
  ~Session() {
    for (auto& book : open_) {
      // Each close has its own try, so one workbook that fails to close does not keep the rest
      // open, and the error does not leave the destructor, which would end the process.
      try {
        book->Close(0);
      } catch (const std::exception&) {
      }
    }
  }

  std::string Write(const std::string& name, const std::vector<SheetSpec>& sheets) {
    const auto path = dir_ / name;
    WriteXlsx(path, sheets);
    return path.string();
  }
  std::shared_ptr<xl::Workbook> Open(const std::string& path) {
    auto book = app_->GetWorkbooks()->Open(path, 0);
    open_.push_back(book);
    return book;
  }
  // Closes now and forgets the workbook, so the destructor does not close it twice; if Close
  // throws, it stays listed and is tried again at the end.
  void Closed(const std::shared_ptr<xl::Workbook>& book) {
    book->Close(0);
    std::erase(open_, book);
  }
  std::shared_ptr<xl::Worksheet> Sheet(const std::shared_ptr<xl::Workbook>& book, int index = 1) {
    return automation::AsWorksheet(book->Worksheets()->Item(index));
  }
  const TempDir& Dir() const { return dir_; }

 private:
  std::shared_ptr<xl::Application> app_;
  TempDir dir_;
  std::vector<std::shared_ptr<xl::Workbook>> open_;
};

// A set makes the comparison independent of the order in which a server lists its links. Links
// with the same address collapse into one, so a duplicate shows only in Count().
std::set<std::string> Addresses(xl::Hyperlinks& links) {
  std::set<std::string> out;
  for (int i = 1; i <= links.Count(); ++i) out.insert(links.Item(i)->Address());
  return out;
}

// Runs `call`, which must fail with `code` and a message holding `part`.
template <class F>
void ExpectFailure(F&& call, std::int32_t code, const std::string& part) {
  // Only EOleException is examined; another exception type passes through to the test framework.
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), code) << e.what();
    EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
  }
}

// The comparison covers the type as well as the value: d:45000 must come back as OleDate{45000},
// not as a plain number, and b:1 as true, not as 1. The padded text must keep its outer spaces.
void CellValues(const ApplicationFactory& app) {
  Session s(app);
  auto sheet = s.Sheet(
      s.Open(s.Write("values.xlsx", {{"Data", {{"text", "n:42.5", "b:1", "", "d:45000", "e:#N/A", "  padded  "}}}})));
  auto cells = sheet->Cells();
  const struct {
    int column;
    Variant expected;
  } cases[] = {{1, std::string("text")},      {2, 42.5},           {3, true},
               {4, std::monostate{}},         {5, OleDate{45000}}, {6, CellError{"#N/A"}},
               {7, std::string("  padded  ")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(cells->Item(1, c.column)->Value(), c.expected);
  }
  EXPECT_EQ(sheet->Name(), "Data");
}

// Range(cell1, cell2) is the whole rectangle between the corners, whichever order they
// come in: its links are those of every cell, its items count from its top-left cell.
void RangeCoversTheRectangle(const ApplicationFactory& app) {
  Session s(app);
  auto sheet = s.Sheet(s.Open(s.Write(
      "ranges.xlsx",
      {{"Data",
        {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}, {"a4", "b4", "c4"}},
        {{"A2", "https://example.org/a2"}, {"B3", "https://example.org/b3"}, {"C4", "https://example.org/c4"}}}})));
  auto cells = sheet->Cells();
  struct {
    const char* name;
    std::shared_ptr<xl::Range> cell1, cell2;
  } corners[] = {{"A2:B3", cells->Item(2, 1), cells->Item(3, 2)},
                 {"B3:A2", cells->Item(3, 2), cells->Item(2, 1)},
                 {"A3:B2", cells->Item(3, 1), cells->Item(2, 2)}};
  for (const auto& c : corners) {
    SCOPED_TRACE(c.name);
    auto range = sheet->GetRange(*c.cell1, *c.cell2);
    EXPECT_EQ(range->Value(), Variant(std::string("a2")));
    // The second row and column from A2 is B3 (2 + 2 - 1 = 3, 1 + 2 - 1 = 2). Counting from the
    // first corner given would, for B3:A2, reach C4 instead.
    EXPECT_EQ(range->Item(2, 2)->Value(), Variant(std::string("b3")));
    auto links = range->GetHyperlinks();
    EXPECT_EQ(links->Count(), 2);
    EXPECT_EQ(Addresses(*links), (std::set<std::string>{"https://example.org/a2", "https://example.org/b3"}));
  }
  // A range whose corners are ranges reaches the farthest corner.
  auto wide = sheet->GetRange(*sheet->GetRange(*cells->Item(2, 1), *cells->Item(2, 1)),
                              *sheet->GetRange(*cells->Item(3, 2), *cells->Item(4, 3)));
  // The second corner is itself B3:C4, so the rectangle is A2:C4 and holds three links; using only
  // that corner's first cell would give A2:B3 and two.
  EXPECT_EQ(wide->GetHyperlinks()->Count(), 3);
  auto single = sheet->GetRange(*cells->Item(3, 2), *cells->Item(3, 2));
  EXPECT_EQ(Addresses(*single->GetHyperlinks()), std::set<std::string>{"https://example.org/b3"});
  EXPECT_EQ(cells->Item(1, 1)->GetHyperlinks()->Count(), 0);
}

void HyperlinksAddReplaceCount(const ApplicationFactory& app) {
  Session s(app);
  auto sheet = s.Sheet(
      s.Open(s.Write("links.xlsx", {{"Data", {{"Head"}, {"one"}, {"two"}}, {{"A3", "https://example.org/old"}}}})));
  auto cells = sheet->Cells();
  EXPECT_EQ(cells->Item(2, 1)->GetHyperlinks()->Count(), 0);
  auto added = sheet->GetHyperlinks()->Add(*cells->Item(2, 1), "https://example.org/one");
  EXPECT_EQ(added->Address(), "https://example.org/one");
  auto links = cells->Item(2, 1)->GetHyperlinks();
  // Stops here when the link is missing, because Item(1) on an empty collection throws.
  ASSERT_EQ(links->Count(), 1);
  EXPECT_EQ(links->Item(1)->Address(), "https://example.org/one");
  links->Item(1)->SetAddress("https://example.org/uno");
  // Fetched anew, so the result shows what the sheet holds and not what an older object remembers.
  EXPECT_EQ(cells->Item(2, 1)->GetHyperlinks()->Count(), 1);
  EXPECT_EQ(cells->Item(2, 1)->GetHyperlinks()->Item(1)->Address(), "https://example.org/uno");
  // The cell's text stays what it was.
  EXPECT_EQ(cells->Item(2, 1)->Value(), Variant(std::string("one")));
  // Replacing an existing link's address leaves one link on the cell.
  cells->Item(3, 1)->GetHyperlinks()->Item(1)->SetAddress("https://example.org/two");
  ASSERT_EQ(cells->Item(3, 1)->GetHyperlinks()->Count(), 1);
  EXPECT_EQ(cells->Item(3, 1)->GetHyperlinks()->Item(1)->Address(), "https://example.org/two");
}

// A link added on a range covers each of its cells, and only those; the cells keep their text.
void RangeLinkCoversEachCell(const ApplicationFactory& app) {
  Session s(app);
  auto sheet = s.Sheet(
      s.Open(s.Write("rangelink.xlsx", {{"Data", {{"a1", "b1", "c1"}, {"a2", "b2", "c2"}, {"a3", "b3", "c3"}}}})));
  auto cells = sheet->Cells();
  auto range = sheet->GetRange(*cells->Item(2, 1), *cells->Item(3, 2));
  sheet->GetHyperlinks()->Add(*range, "https://example.org/range");
  for (int row = 1; row <= 3; ++row) {
    for (int column = 1; column <= 3; ++column) {
      SCOPED_TRACE(CellRef(row, column));
      auto links = cells->Item(row, column)->GetHyperlinks();
      // The range is A2:B3: of the nine cells, rows 2 and 3 in columns 1 and 2 are inside, and the
      // other five must stay without a link.
      const bool inside = row >= 2 && column <= 2;
      ASSERT_EQ(links->Count(), inside ? 1 : 0);
      if (inside) {
        EXPECT_EQ(links->Item(1)->Address(), "https://example.org/range");
      }
      // Rebuilds the text written above: row 3, column 2 gives 'a' + 1 = 'b' and so "b3".
      const std::string text = std::string(1, static_cast<char>('a' + column - 1)) + std::to_string(row);
      EXPECT_EQ(cells->Item(row, column)->Value(), Variant(text));
    }
  }
}

void BadIndexesFail(const ApplicationFactory& app) {
  Session s(app);
  auto book = s.Open(s.Write("index.xlsx", {{"Data", {{"x"}}}}));
  auto sheet = s.Sheet(book);
  auto links = sheet->Cells()->Item(1, 1)->GetHyperlinks();
  // The cell has no link, so even index 1 is past the end; 0 and -1 lie below the first.
  for (int index : {0, 1, -1}) {
    SCOPED_TRACE(index);
    ExpectFailure([&] { links->Item(index); }, automation::hr::kBadIndex, "");
  }
  ExpectFailure([&] { book->Worksheets()->Item(2); }, automation::hr::kBadIndex, "");
}

void SaveKeepsTheLinks(const ApplicationFactory& app) {
  Session s(app);
  const std::string path = s.Write("saved.xlsx", {{"Data", {{"Head"}, {"one"}, {"two"}}}});
  auto book = s.Open(path);
  auto cells = s.Sheet(book)->Cells();
  s.Sheet(book)->GetHyperlinks()->Add(*cells->Item(2, 1), "https://example.org/one");
  s.Sheet(book)->GetHyperlinks()->Add(*cells->Item(3, 1), "https://example.org/two");
  book->Save(0);
  // Closed before the path is opened again, so the checks below look at what Save wrote and not at
  // a document still open.
  s.Closed(book);

  auto again = s.Open(path);
  auto reread = s.Sheet(again)->Cells();
  EXPECT_EQ(reread->Item(2, 1)->Value(), Variant(std::string("one")));
  ASSERT_EQ(reread->Item(2, 1)->GetHyperlinks()->Count(), 1);
  EXPECT_EQ(reread->Item(2, 1)->GetHyperlinks()->Item(1)->Address(), "https://example.org/one");
  ASSERT_EQ(reread->Item(3, 1)->GetHyperlinks()->Count(), 1);
  EXPECT_EQ(reread->Item(3, 1)->GetHyperlinks()->Item(1)->Address(), "https://example.org/two");
  EXPECT_EQ(reread->Item(1, 1)->GetHyperlinks()->Count(), 0);
}

}  // namespace

const std::vector<ContractBehaviour>& ObjectModelContract() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid. A behaviour runs only if it is listed here.
  static const std::vector<ContractBehaviour> behaviours = {
      {"CellValues", CellValues},
      {"RangeCoversTheRectangle", RangeCoversTheRectangle},
      {"HyperlinksAddReplaceCount", HyperlinksAddReplaceCount},
      {"RangeLinkCoversEachCell", RangeLinkCoversEachCell},
      {"BadIndexesFail", BadIndexesFail},
      {"SaveKeepsTheLinks", SaveKeepsTheLinks},
  };
  return behaviours;
}

}  // namespace kolvard::test
