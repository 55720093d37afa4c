// Opening packages, listing worksheets and reading cell values.

#include <gtest/gtest.h>

#include "automation/errors.h"
#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "automation/ooxml/shared_strings.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/comma_locale.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

using automation::CellError;
using automation::EOleException;
using automation::OleDate;
using automation::Variant;

// Writes small workbooks into a temporary folder, opens them through the automation objects and
// checks what comes back: cell values, error texts, worksheet lists and which workbook object an
// open returns. The cell tests share one path: sheet XML goes into a minimal package, OpenFresh
// and FirstSheet lead to Cells(), and Item(row, col)->Value() gives the Variant to compare.
// ValueCase feeds the parameterised suite with one cell and the value it must have. The shared
// strings tests need no package and hand their XML straight to SharedStrings.
struct ValueCase {
  // Ends up in the test's name through the generator at the end of the suite, so it must be unique
  // and made of letters and digits.
  const char* name;
  std::string cellXml;  // the <c> element, placed in A1 of its own workbook
  // std::monostate is a cell without a value, such as a styled empty one or a formula with no
  // stored result.
  Variant expected;
};

class CellValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(CellValueTest, ReadsTheValueOfEachCellForm) {
  kolvard::test::TempDir dir;
  auto path = dir / "cells.xlsx";
  WritePackage(path, MinimalParts(Worksheet("<sheetData><row r=\"1\">" + GetParam().cellXml + "</row></sheetData>")));
  auto sheet = FirstSheet(OpenFresh(path));
  EXPECT_EQ(sheet->Cells()->Item(1, 1)->Value(), GetParam().expected);
}

// Date cells come back as OLE dates, counted from 30 December 1899. Serial 45000 is the same
// number there, but 59 becomes 60: the 1900 system numbers a 29 February 1900 that never was, so
// its days before that one lie one lower. 0.25 is a time without a day and stays as it is. The ISO
// time 10:20:30.5 is 37230.5 seconds of the day's 86400, added to day 44259. Where t is given
// twice the first one counts, so 7 is read as a number and not as a string index.
INSTANTIATE_TEST_SUITE_P(
    Forms, CellValueTest,
    ::testing::Values(
        ValueCase{"SharedString", "<c r=\"A1\" t=\"s\"><v>0</v></c>", std::string("Name")},
        ValueCase{"RichTextWithoutPhonetic", "<c r=\"A1\" t=\"s\"><v>1</v></c>", std::string("Rich ")},
        ValueCase{"XEscapes", "<c r=\"A1\" t=\"s\"><v>2</v></c>", std::string("a\rb_x0041_")},
        ValueCase{"BlanksOnly", "<c r=\"A1\" t=\"s\"><v>3</v></c>", std::string("  ")},
        // Shared-string cells a step away from the usual shape read as the usual one does.
        ValueCase{"SharedStringSingleQuoted", "<c r='A1' s='0' t='s'><v>0</v></c>", std::string("Name")},
        ValueCase{"SharedStringIndexInBlanks", "<c r=\"A1\" t=\"s\"><v> 1 </v></c>", std::string("Rich ")},
        ValueCase{"SharedStringTypeByReference", "<c r=\"A1\" t=\"&#115;\"><v>0</v></c>", std::string("Name")},
        ValueCase{"SharedStringPrefixedValue", "<c r=\"A1\" t=\"s\"><x:v xmlns:x=\"urn:x\">2</x:v></c>",
                  std::string("a\rb_x0041_")},
        ValueCase{"TypeGivenTwiceOtherwise", "<c r=\"A1\" t=\"n\" t=\"s\"><v>7</v></c>", 7.0},
        ValueCase{"InlineString", "<c r=\"A1\" t=\"inlineStr\"><is><t>x &amp; y</t></is></c>", std::string("x & y")},
        ValueCase{"InlineRich", "<c r=\"A1\" t=\"inlineStr\"><is><r><t>a</t></r><r><t>b</t></r></is></c>",
                  std::string("ab")},
        // An escape is read within its run: split over two it is the text it spells.
        ValueCase{"InlineEscapeSplitOverRuns",
                  "<c r=\"A1\" t=\"inlineStr\"><is><r><t>_x0</t></r><r><t>041_</t></r><r><t>_x0042_</t></r></is></c>",
                  std::string("_x0041_B")},
        ValueCase{"InlineCdata", "<c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[<b>]]></t></is></c>", std::string("<b>")},
        ValueCase{"Number", "<c r=\"A1\"><v>42.5</v></c>", 42.5},
        // The largest double written with 16 digits, a hair past it, as some writers do.
        ValueCase{"NumberJustPastTheLargest", "<c r=\"A1\"><v>-1.797693134862316e+308</v></c>",
                  -1.7976931348623157e308},
        ValueCase{"NumberTypeN", "<c r=\"A1\" t=\"n\"><v>-1E3</v></c>", -1000.0},
        ValueCase{"BooleanTrue", "<c r=\"A1\" t=\"b\"><v>1</v></c>", true},
        ValueCase{"BooleanFalse", "<c r=\"A1\" t=\"b\"><v>0</v></c>", false},
        ValueCase{"Error", "<c r=\"A1\" t=\"e\"><v>#N/A</v></c>", CellError{"#N/A"}},
        ValueCase{"IsoDate", "<c r=\"A1\" t=\"d\"><v>2023-03-01T12:00:00</v></c>", OleDate{44986.5}},
        ValueCase{"IsoDateFractionalSeconds", "<c r=\"A1\" t=\"d\"><v>2021-03-04T10:20:30.5</v></c>",
                  OleDate{44259 + 37230.5 / 86400}},
        ValueCase{"FormulaString", "<c r=\"A1\" t=\"str\"><f>A2&amp;\"x\"</f><v>abc</v></c>", std::string("abc")},
        ValueCase{"FormulaNumber", "<c r=\"A1\"><f>1+1</f><v>2</v></c>", 2.0},
        ValueCase{"FormulaWithoutValue", "<c r=\"A1\"><f>1+1</f></c>", std::monostate{}},
        ValueCase{"StyledEmpty", "<c r=\"A1\" s=\"4\"/>", std::monostate{}},
        ValueCase{"BuiltinDate", "<c r=\"A1\" s=\"1\"><v>45000</v></c>", OleDate{45000}},
        ValueCase{"CustomDate", "<c r=\"A1\" s=\"2\"><v>59</v></c>", OleDate{60}},
        ValueCase{"QuotedDaysIsNotADate", "<c r=\"A1\" s=\"3\"><v>5</v></c>", 5.0},
        ValueCase{"TimeOnly", "<c r=\"A1\" s=\"1\"><v>0.25</v></c>", OleDate{0.25}},
        ValueCase{"CellWithoutR", "<c t=\"inlineStr\"><is><t>first</t></is></c>", std::string("first")}),
    [](const auto& info) { return std::string(info.param.name); });

// The window runs under the user's locale; a German one must not change what a cell holds,
// and a cell that cannot be read says which workbook, worksheet and cell it is.
TEST(SheetReading, CommaDecimalLocaleReadsTheSameValues) {
  kolvard::test::TempDir dir;
  auto path = dir / "komma.xlsx";
  // C1 ends in a point with no digits after it and reads as whole seconds, 37230. D1 has a comma
  // there, which must be refused although the locale in force takes it for a decimal sign.
  WritePackage(path, MinimalParts(Worksheet("<sheetData><row r=\"1\">"
                                            "<c r=\"A1\" t=\"d\"><v>2021-03-04T10:20:30.5</v></c>"
                                            "<c r=\"B1\"><v>42.5</v></c>"
                                            "<c r=\"C1\" t=\"d\"><v>2021-03-04T10:20:30.</v></c>"
                                            "<c r=\"D1\" t=\"d\"><v>2021-03-04T10:20:30,5</v></c>"
                                            "</row></sheetData>")));
  // Set only after the package is written, so that just the opening and reading run under it.
  kolvard::test::CommaDecimalLocale locale;
  // Without a comma locale in force the reads below would pass and prove nothing, so the test
  // stops here.
  ASSERT_TRUE(locale.Active());
  // Only the cells object is kept; the workbook and worksheet pointers are temporaries, so the
  // later reads must work without the caller holding either.
  auto cells = FirstSheet(OpenFresh(path))->Cells();
  struct {
    int col;
    Variant expected;
  } cases[] = {{1, OleDate{44259 + 37230.5 / 86400}}, {2, 42.5}, {3, OleDate{44259 + 37230.0 / 86400}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.col);
    // Caught for each column, so that one failing read is reported and the other columns are still
    // checked.
    try {
      EXPECT_EQ(cells->Item(1, c.col)->Value(), c.expected);
    } catch (const EOleException& e) {
      ADD_FAILURE() << e.what();
    }
  }
  try {
    cells->Item(1, 4)->Value();
    ADD_FAILURE() << "a comma in the seconds was read";
  } catch (const EOleException& e) {
    // The temporary folder's path stands in the middle of the message, so the text is checked in
    // pieces around it.
    EXPECT_NE(std::string(e.what()).find("Cannot read cell D1 of worksheet 'Sheet1' of workbook '"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("komma.xlsx'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("cell D1 is a date holding '2021-03-04T10:20:30,5'"), std::string::npos)
        << e.what();
  }
}

TEST(SheetReading, RowsAndCellsWithoutReferencesFollowTheirPredecessor) {
  kolvard::test::TempDir dir;
  auto path = dir / "noref.xlsx";
  // The first row has no r and is row 1, its cells A1 and B1. After C5 the cell without a
  // reference is D5, and the row after row 5 is row 6, starting again at column A.
  WritePackage(path, MinimalParts(Worksheet(
                         "<sheetData><row><c><v>1</v></c><c><v>2</v></c></row>"
                         "<row r=\"5\"><c r=\"C5\"><v>3</v></c><c><v>4</v></c></row><row><c><v>5</v></c></row>"
                         "</sheetData>")));
  auto cells = FirstSheet(OpenFresh(path))->Cells();
  // The last three are cells with no element: in a row that is left out, before the first cell of
  // a row, and in the sheet's very last corner. They are empty, not errors.
  struct {
    int row, col;
    Variant expected;
  } cases[] = {{1, 1, 1.0},
               {1, 2, 2.0},
               {5, 3, 3.0},
               {5, 4, 4.0},
               {6, 1, 5.0},
               {2, 1, std::monostate{}},
               {5, 1, std::monostate{}},
               {1048576, 16384, std::monostate{}}};
  for (const auto& c : cases) {
    EXPECT_EQ(cells->Item(c.row, c.col)->Value(), c.expected) << c.row << "," << c.col;
  }
}

// Rows of unusual shapes, each cell read alone in a fresh workbook and again after a read
// of the row's last cell: what a cell holds must not depend on how far the row was walked.
TEST(SheetReading, EveryRowShapeReadsTheSameWhicheverCellIsAskedFirst) {
  // Each shape is a trap for a reader that searches the bytes for tags. An end tag inside a
  // comment, CDATA or a processing instruction closes nothing, a > in quotes does not end a start
  // tag, and a blank may stand before the > of an end tag. With C1 written before A1, a walk that
  // gave up at the first higher column would miss A1. An element that is no cell, like extLst,
  // must not move the cells after it.
  const struct {
    const char* name;
    std::string row;
    // Needs four entries in every case, empty cells included: the loop below indexes 0 to 3
    // without a check.
    std::vector<Variant> cells;  // columns A, B, C, D
  } cases[] = {
      {"Plain",
       "<c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c><c r=\"D1\"><v>4</v></c>",
       {1.0, 2.0, std::monostate{}, 4.0}},
      {"SelfClosedAndFormula",
       "<c r=\"A1\" s=\"4\"/><c r=\"B1\"><f>1+1</f><v>2</v></c>",
       {std::monostate{}, 2.0, std::monostate{}, std::monostate{}}},
      {"CommentInACell",
       "<c r=\"A1\"><!-- </c> --><v>1</v></c><c r=\"B1\"><v>2</v></c>",
       {1.0, 2.0, std::monostate{}, std::monostate{}}},
      {"CdataHidingAnEndTag",
       "<c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[</c>]]></t></is></c><c r=\"B1\"><v>2</v></c>",
       {std::string("</c>"), 2.0, std::monostate{}, std::monostate{}}},
      {"EndTagWithBlank",
       "<c r=\"A1\"><v>1</v></c ><c r=\"B1\"><v>2</v></c>",
       {1.0, 2.0, std::monostate{}, std::monostate{}}},
      {"QuotedAngleInAnAttribute",
       "<c r=\"A1\" x=\"a>b\"><v>1</v></c><c r=\"B1\"><v>2</v></c>",
       {1.0, 2.0, std::monostate{}, std::monostate{}}},
      {"OutOfColumnOrder",
       "<c r=\"C1\"><v>3</v></c><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c>",
       {1.0, 2.0, 3.0, std::monostate{}}},
      {"WithoutReferences",
       "<c><v>1</v></c><c><v>2</v></c><c r=\"D1\"><v>4</v></c>",
       {1.0, 2.0, std::monostate{}, 4.0}},
      {"OtherElementInTheRow",
       "<c r=\"A1\"><v>1</v></c><extLst/><c r=\"B1\"><v>2</v></c>",
       {1.0, 2.0, std::monostate{}, std::monostate{}}},
      {"ProcessingInstructionHidingAnEndTag",
       "<c r=\"A1\"><?pi </c>?><v>1</v></c><c r=\"B1\"><v>2</v></c>",
       {1.0, 2.0, std::monostate{}, std::monostate{}}},
      {"ProcessingInstructionHidingTheRowsEndTag",
       "<c r=\"A1\"><v>1</v></c><?pi </row>?><c r=\"C1\"><v>3</v></c>",
       {1.0, std::monostate{}, 3.0, std::monostate{}}},
  };
  kolvard::test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = dir / (std::string(c.name) + ".xlsx");
    WritePackage(path, MinimalParts(Worksheet("<sheetData><row r=\"1\">" + c.row + "</row></sheetData>")));
    for (int col = 1; col <= 4; ++col) {
      SCOPED_TRACE("column " + std::to_string(col));
      // Opened again for each column, so that the first read starts with nothing walked by the
      // column before.
      auto cells = FirstSheet(OpenFresh(path))->Cells();
      EXPECT_EQ(cells->Item(1, col)->Value(), c.cells[col - 1]);
      // Takes the walk on to column D; the read that follows must then give the same value from
      // whatever the first two reads left behind.
      cells->Item(1, 4)->Value();
      EXPECT_EQ(cells->Item(1, col)->Value(), c.cells[col - 1]);
    }
  }
}

// A column is read without walking the rest of each row: a broken cell further along is
// reported when a read reaches it, not by reads of the cells before it.
TEST(SheetReading, ABrokenCellFailsTheReadsThatReachIt) {
  kolvard::test::TempDir dir;
  auto path = dir / "broken.xlsx";
  // '1B' has its digits before its letter and so names no cell. It stands behind A1, where only a
  // read going past A1 meets it.
  WritePackage(path, MinimalParts(Worksheet("<sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c>"
                                            "<c r=\"1B\"><v>2</v></c></row></sheetData>")));
  auto cells = FirstSheet(OpenFresh(path))->Cells();
  // Must come before the failing read: it shows that A1 is readable while the rest of the row has
  // not been looked at.
  EXPECT_EQ(cells->Item(1, 1)->Value(), Variant(1.0));
  try {
    cells->Item(1, 2)->Value();
    ADD_FAILURE() << "the broken reference was read";
  } catch (const EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("has a cell with the reference '1B'"), std::string::npos) << e.what();
  }
}

TEST(SheetReading, PrefixedElementsAreRead) {
  kolvard::test::TempDir dir;
  auto path = dir / "prefixed.xlsx";
  // Spelled out instead of built with Worksheet because the root needs the prefix too. The
  // namespace is the usual one, so the part means the same as a sheet without prefixes.
  std::string sheet =
      "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><x:sheetData>"
      "<x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>pre</x:t></x:is></x:c></x:row>"
      "</x:sheetData></x:worksheet>";
  WritePackage(path, MinimalParts(sheet));
  EXPECT_EQ(FirstSheet(OpenFresh(path))->Cells()->Item(1, 1)->Value(), Variant(std::string("pre")));
}

TEST(SheetReading, Date1904System) {
  kolvard::test::TempDir dir;
  auto path = dir / "d1904.xlsx";
  auto parts = MinimalParts(Worksheet("<sheetData><row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c></row></sheetData>"));
  // A replacement of length 0 is an insertion. workbookPr has its place before sheets in the
  // workbook's element order.
  parts["xl/workbook.xml"].replace(parts["xl/workbook.xml"].find("<sheets>"), 0, "<workbookPr date1904=\"1\"/>");
  WritePackage(path, parts);
  // Serial 0 of the 1904 system is 1 January 1904, which is 1462 days after the OLE day 0.
  EXPECT_EQ(FirstSheet(OpenFresh(path))->Cells()->Item(1, 1)->Value(), Variant(OleDate{1462}));
}

TEST(SheetReading, OutsideTheSheetFailsClearly) {
  kolvard::test::TempDir dir;
  auto path = dir / "bounds.xlsx";
  WritePackage(path, MinimalParts(Worksheet("<sheetData/>")));
  auto cells = FirstSheet(OpenFresh(path))->Cells();
  // Each case is one step outside rows 1 to 1048576 or columns 1 to 16384, or a negative row. The
  // messages group digits in thousands.
  struct {
    int row, col;
    const char* message;
  } cases[] = {
      {0, 1, "Row 0 is outside worksheet 'Sheet1' of workbook '"}, {-5, 1, "Row -5 is outside worksheet 'Sheet1'"},
      {1048577, 1, "Row 1,048,577 is outside worksheet 'Sheet1'"}, {1, 0, "Column 0 is outside worksheet 'Sheet1'"},
      {1, 16385, "Column 16,385 is outside worksheet 'Sheet1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      // Item itself has to throw; Value() is not called, so a check put off until the value is
      // read would fail here.
      cells->Item(c.row, c.col);
      ADD_FAILURE() << c.row << "," << c.col;
    } catch (const EOleException& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(Workbooks, WorksheetsOnlyInTabOrderHiddenIncluded) {
  kolvard::test::TempDir dir;
  auto path = dir / "sheets.xlsx";
  // The chart sheet stands between the two worksheets and is neither counted nor numbered, so
  // Item(2) is the third tab.
  kolvard::test::WriteXlsx(path,
                           {{"First", {{"a"}}, {}, false}, {"Chart", {}, {}, true}, {"Second", {{"b"}}, {}, false}});
  auto wb = OpenFresh(path);
  auto sheets = wb->Worksheets();
  ASSERT_EQ(sheets->Count(), 2);
  EXPECT_EQ(automation::AsWorksheet(sheets->Item(1))->Name(), "First");
  EXPECT_EQ(automation::AsWorksheet(sheets->Item(2))->Name(), "Second");
  // Items count from 1, so the first index past the end and 0 both fail.
  EXPECT_THROW(sheets->Item(3), EOleException);
  EXPECT_THROW(sheets->Item(0), EOleException);
}

TEST(Workbooks, NoWorksheetsMeansItemOneFails) {
  kolvard::test::TempDir dir;
  auto path = dir / "charts.xlsx";
  kolvard::test::WriteXlsx(path, {{"Chart", {}, {}, true}});
  auto sheets = OpenFresh(path)->Worksheets();
  EXPECT_EQ(sheets->Count(), 0);
  try {
    sheets->Item(1);
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Worksheet 1 does not exist in workbook '" + path.string() + "' (it has no worksheets)");
  }
}

TEST(Workbooks, OpeningTheSameFileTwiceGivesTheSameWorkbook) {
  kolvard::test::TempDir dir;
  auto path = dir / "same.xlsx";
  kolvard::test::WriteXlsx(path, {{"S", {{"a"}}, {}, false}});
  auto app = NewApplication();
  auto first = app->GetWorkbooks()->Open(path.string(), 0);
  // The same file by another spelling, with a "." folder in its path: the application must
  // recognise the file, not compare the strings.
  auto again = app->GetWorkbooks()->Open((dir.path() / "." / "same.xlsx").string(), 0);
  EXPECT_EQ(first.get(), again.get());
  // Closing makes the application forget the workbook. The pointer in first still holds the old
  // object, so its address cannot be given to the reopened one and the comparison below is sound.
  first->Close(0);
  auto reopened = app->GetWorkbooks()->Open(path.string(), 0);
  EXPECT_NE(first.get(), reopened.get());
}

TEST(Workbooks, AFileChangedOnDiskIsOpenedAfresh) {
  kolvard::test::TempDir dir;
  auto path = dir / "book.xlsx";
  auto sheetName = [](const std::shared_ptr<automation::xl::Workbook>& wb) {
    return std::dynamic_pointer_cast<automation::xl::Worksheet>(wb->Worksheets()->Item(1))->Name();
  };
  kolvard::test::WriteXlsx(path, {{"Old", {{"a"}}, {}, false}});
  auto app = NewApplication();
  auto first = app->GetWorkbooks()->Open(path.string(), 0);
  // Written anew, the file may even get the freed inode back.
  kolvard::test::WriteXlsx(path, {{"New", {{"a"}, {"b"}}, {}, false}});
  // Nothing was closed or saved in between, so the open itself has to notice that the file is no
  // longer the one it read.
  auto second = app->GetWorkbooks()->Open(path.string(), 0);
  EXPECT_EQ(sheetName(second), "New");

  // Edits made before the file changed could never be saved over it (the save refuses):
  // opening it again starts from what is on disk, instead of failing the same way forever.
  auto sheet = std::dynamic_pointer_cast<automation::xl::Worksheet>(second->Worksheets()->Item(1));
  auto cell = sheet->Cells()->Item(1, 1);
  sheet->GetHyperlinks()->Add(*cell, "https://example.test/a");
  // While the file is unchanged, an open returns the workbook with its unsaved link instead of
  // dropping the edit.
  EXPECT_EQ(app->GetWorkbooks()->Open(path.string(), 0).get(), second.get());
  kolvard::test::WriteXlsx(path, {{"Newer", {{"a"}}, {}, false}});
  auto third = app->GetWorkbooks()->Open(path.string(), 0);
  EXPECT_NE(third.get(), second.get());
  EXPECT_EQ(sheetName(third), "Newer");
  auto fresh = std::dynamic_pointer_cast<automation::xl::Worksheet>(third->Worksheets()->Item(1));
  // The link added to the second workbook went with it; none is carried over to the one read anew.
  EXPECT_EQ(fresh->Cells()->Item(1, 1)->GetHyperlinks()->Count(), 0);
  fresh->GetHyperlinks()->Add(*fresh->Cells()->Item(1, 1), "https://example.test/b");
  // This save goes through because the third workbook was read from the file as it now stands.
  third->Save(0);
  EXPECT_EQ(fresh->Cells()->Item(1, 1)->GetHyperlinks()->Item(1)->Address(), "https://example.test/b");
}

TEST(SharedStringsTable, FindsItemsPastCommentsPrefixesAndEmptyItems) {
  // Four items count: "zero", the empty <x:si/>, the two runs joined to "two", and the last. The
  // item inside the comment and the extLst take no index, and the phonetic text in rPh is left
  // out.
  const SharedStrings table(
      "<?xml version=\"1.0\"?><!-- made by hand --><x:sst xmlns:x=\"urn:x\" count=\"4\">"
      "<x:si><x:t>zero</x:t></x:si><!-- <x:si><x:t>not an item</x:t></x:si> -->"
      "<x:si/><x:extLst/><x:si><x:r><x:t>t</x:t></x:r><x:r><x:t>wo</x:t></x:r><x:rPh><x:t>no</x:t></x:rPh></x:si>"
      "<x:si ><x:t xml:space=\"preserve\"> a &amp; b_x000D_</x:t></x:si ></x:sst>",
      "xl/sharedStrings.xml");
  const char* expected[] = {"zero", "", "two", " a & b\r"};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    ASSERT_NE(table.At(i), nullptr) << i;
    EXPECT_EQ(*table.At(i), expected[i]) << i;
  }
  // An index past the end gives a null pointer instead of an exception, so callers have to check
  // it.
  EXPECT_EQ(table.At(4), nullptr);
  EXPECT_EQ(table.Size(), 4u);
}

// Most items are read straight from the bytes; whatever that reading does not take on
// goes to the parser. Both must give the same text.
TEST(SharedStringsTable, EveryItemShapeGivesItsText) {
  // XML turns \r\n into \n, and _x0041_ is the character 0x41, "A". An element merely starting
  // with t, like tt, adds no text, and the /> inside the quoted attribute does not make its item
  // an empty one.
  const struct {
    const char* item;
    const char* text;
  } cases[] = {
      {"<si><t>plain</t></si>", "plain"},
      {"<si><t xml:space=\"preserve\"> kept </t></si>", " kept "},
      {"<x:si><x:t>prefixed</x:t></x:si>", "prefixed"},
      {"<si><t>a &amp; b &#65;</t></si>", "a & b A"},
      {"<si><t>line\r\nbreak</t></si>", "line\nbreak"},
      {"<si><t>x_x0041_</t></si>", "xA"},
      {"<si><t>a > b</t></si>", "a > b"},
      {"<si><t/></si>", ""},
      {"<si><t></t></si>", ""},
      {"<si><t>one</t><t>two</t></si>", "onetwo"},
      {"<si><t>spaced</t ></si>", "spaced"},
      {"<si><t id=\"1\">attributed</t></si>", "attributed"},
      {"<si><tt>not text</tt><t>text</t></si>", "text"},
      {"<si> <t>blank before</t></si>", "blank before"},
      {"<si a='/>'><t>quoted end</t></si>", "quoted end"},
      {"<si><t>a<!-- </si> -->b</t></si>", "ab"},
      {"<si><t><![CDATA[a</si>b]]></t></si>", "a</si>b"},
      {"<si><t>a<?pi </si>?>b</t></si>", "ab"},
      {"<si><t>after all</t></si>", "after all"},
  };
  std::string xml = "<sst>";
  // All items share one table, so one that ends too early or too late also shifts the index of
  // those behind it.
  for (const auto& c : cases) xml += c.item;
  const SharedStrings table(xml + "</sst>", "xl/sharedStrings.xml");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].item);
    ASSERT_NE(table.At(i), nullptr);
    EXPECT_EQ(*table.At(i), cases[i].text);
  }
}

TEST(SharedStringsTable, DamagedTablesFailClearly) {
  const struct {
    const char* xml;
    const char* message;
  } cases[] = {
      {"<root/>", "xl/sharedStrings.xml is not a shared strings part (its root is <root>)"},
      {"<!DOCTYPE x [<!ENTITY a 'b'>]><sst/>",
       "xl/sharedStrings.xml contains a document type declaration, which workbook parts never have"},
      {"<sst><si><t>never closed</t>", "xl/sharedStrings.xml has a <si> that is never closed"},
  };
  for (const auto& c : cases) {
    try {
      SharedStrings table(c.xml, "xl/sharedStrings.xml");
      // Constructor and first read stand in the same try: the error may come from either, only its
      // text is fixed.
      table.At(0);
      ADD_FAILURE() << c.xml;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  for (const char* xml :
       {"<sst><si><t>a</b></si></sst>", "<sst><si><t>a</tt></si></sst>", "<sst><si><t>a</t></sx></si></sst>"}) {
    SCOPED_TRACE(xml);
    // Built outside the check, so a wrong end tag inside an item must not fail the constructor;
    // the exception is due when that item is read.
    const SharedStrings broken(xml, "xl/sharedStrings.xml");
    EXPECT_THROW(broken.At(0), std::exception);
  }
}

TEST(Workbooks, RelativePathsResolveAgainstTheCurrentFolder) {
  kolvard::test::TempDir dir;
  kolvard::test::WriteXlsx(dir / "rel.xlsx", {{"S", {{"a"}}, {}, false}});
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto wb = NewApplication()->GetWorkbooks()->Open("rel.xlsx", 0);
  // The current folder belongs to the whole process, so it is put back before anything is checked.
  // FullName is thus asked when "rel.xlsx" no longer resolves there, and must have been made
  // absolute on opening.
  std::filesystem::current_path(old);
  EXPECT_EQ(wb->FullName(), (dir / "rel.xlsx").string());
}

TEST(Server, OneApplicationPerProcess) {
  auto server = BuiltinServer();
  auto made = server.createInstance();
  EXPECT_EQ(server.getActiveObject().get(), made.get());
  // A second createInstance returns the object already made, not another application.
  EXPECT_EQ(server.createInstance().get(), made.get());
}

}  // namespace
}  // namespace kolvard::ooxml::test
