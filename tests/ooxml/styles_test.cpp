// The look of a newly linked cell: its own look plus the built-in "Hyperlink" style.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "automation/ooxml/styles.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/schema_kit.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

// The cases pin down which letters count. Quoted text ("Days:"), an escaped letter (\d) and a
// colour such as [Red] hold date letters that must be ignored, while [h] is elapsed hours and does
// count. In "0;yyyy" the year stands in the second section, so the code is not a date.
TEST(DateFormats, FirstSectionDecides) {
  struct {
    const char* code;
    bool date;
  } cases[] = {{"yyyy-mm-dd", true},
               {"h:mm AM/PM", true},
               {"[h]:mm:ss", true},
               {"[$-409]d-mmm", true},
               {"0.00", false},
               {"\"Days:\" 0", false},
               {"#,##0;[Red]-#,##0", false},
               {"0 \\d", false},
               {"General", false},
               {"[Red]0", false},
               {"0;yyyy", false},
               {"_(* #,##0_)", false},
               {"@", false}};
  for (const auto& c : cases) EXPECT_EQ(IsDateFormatCode(c.code), c.date) << c.code;
}

// Links A2 (xf 0), A3 (xf 4: bold red font, fill, centred) and A4 (xf 4 again), saves, and
// returns the styles part and the sheet.
std::pair<pugi::xml_document*, std::string> LinkAndSave(const std::filesystem::path& path, pugi::xml_document& styles) {
  auto wb = OpenFresh(path);
  auto sheet = FirstSheet(wb);
  for (int r = 2; r <= 4; ++r) {
    auto cell = sheet->Cells()->Item(r, 1);
    // A cell that already has a link is passed over, so calling this again on the same file adds
    // no second link.
    if (cell->GetHyperlinks()->Count() == 0) sheet->GetHyperlinks()->Add(*cell, "https://x/" + std::to_string(r));
  }
  wb->Save(0);
  auto parts = kolvard::test::ReadZipEntries(path);
  // EXPECT_TRUE and not ASSERT_TRUE, because the ASSERT macros can only be used in functions
  // returning void.
  EXPECT_TRUE(styles.load_string(parts["xl/styles.xml"].c_str()));
  // The pointer refers to the caller's own document, which must outlive the returned pair and any
  // node taken from it.
  return {&styles, parts["xl/worksheets/sheet1.xml"]};
}

TEST(HyperlinkLook, DerivedFromTheCellsOwnLookAndReusedOnLaterRuns) {
  kolvard::test::TempDir dir;
  auto path = dir / "look.xlsx";
  WritePackage(path,
               MinimalParts(Worksheet("<sheetData><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a</t></is></c></row>"
                                      "<row r=\"3\"><c r=\"A3\" s=\"4\"><v>1</v></c></row>"
                                      "<row r=\"4\"><c r=\"A4\" s=\"4\"><v>2</v></c></row></sheetData>")));
  // Has to be copied before LinkAndSave overwrites path; it is the baseline for the schema checks
  // here and at the end of the test.
  const auto before = dir / "before.xlsx";
  std::filesystem::copy_file(path, before);
  pugi::xml_document styles;
  auto [doc, sheet] = LinkAndSave(path, styles);
  EXPECT_NO_NEW_SCHEMA_FINDINGS(before, path);
  pugi::xml_node root = styles.child("styleSheet");

  // The style itself: font 2 = font 0 underlined in theme colour 10.
  pugi::xml_node style = root.child("cellStyles").find_child_by_attribute("cellStyle", "builtinId", "8");
  ASSERT_TRUE(style);
  EXPECT_STREQ(style.attribute("name").value(), "Hyperlink");
  EXPECT_STREQ(style.attribute("xfId").value(), "1");
  EXPECT_STREQ(root.child("cellStyles").attribute("count").value(), "2");

  std::vector<pugi::xml_node> fonts;
  for (auto f : root.child("fonts").children("font")) fonts.push_back(f);
  // Two fonts were there already. Font 2 belongs to the style itself, and font 3 is the bold font
  // of xf 4 turned into a link font.
  ASSERT_EQ(fonts.size(), 4u);
  EXPECT_STREQ(root.child("fonts").attribute("count").value(), "4");
  // Puts a space after each name, so the expected strings end in one too.
  auto childNames = [](pugi::xml_node font) {
    std::string names;
    for (auto c : font.children()) names += std::string(c.name()) + " ";
    return names;
  };
  // Checks the order as well as the presence of the children: u goes after b and before sz. The
  // single color in each list shows that the link colour replaces the old one and is not added
  // beside it.
  EXPECT_EQ(childNames(fonts[2]), "u sz color name family scheme ");
  EXPECT_STREQ(fonts[2].child("color").attribute("theme").value(), "10");
  EXPECT_EQ(childNames(fonts[3]), "b u sz color name family ");

  std::vector<pugi::xml_node> xfs;
  for (auto x : root.child("cellXfs").children("xf")) xfs.push_back(x);
  // Numbers 0 to 4 were there before. Number 5 is derived from xf 0 for A2, and number 6 from xf
  // 4, shared by A3 and A4.
  ASSERT_EQ(xfs.size(), 7u);  // 5 + one per distinct look
  EXPECT_STREQ(root.child("cellXfs").attribute("count").value(), "7");
  EXPECT_STREQ(xfs[5].attribute("fontId").value(), "2");
  EXPECT_STREQ(xfs[5].attribute("xfId").value(), "1");
  // Xf 6 must keep the number format, fill and alignment of xf 4; what it takes from the link look
  // is the font.
  EXPECT_STREQ(xfs[6].attribute("numFmtId").value(), "4");
  EXPECT_STREQ(xfs[6].attribute("fontId").value(), "3");
  EXPECT_STREQ(xfs[6].attribute("fillId").value(), "1");
  EXPECT_STREQ(xfs[6].attribute("applyFill").value(), "1");
  EXPECT_STREQ(xfs[6].child("alignment").attribute("horizontal").value(), "center");
  // A2 had no style attribute and gets one at the end of its tag, while A3 and A4 have their s="4"
  // rewritten in place.
  EXPECT_NE(sheet.find("<c r=\"A2\" t=\"inlineStr\" s=\"5\">"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"A3\" s=\"6\">"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("<c r=\"A4\" s=\"6\">"), std::string::npos) << sheet;

  // A second run on a new cell with an already derived look adds nothing.
  auto wb = OpenFresh(path);
  auto ws = FirstSheet(wb);
  // A3 is linked already and has xf 6. Linking it again must recognise that look as a derived one
  // and not derive another from it, so all three counts below stay as they were.
  ws->GetHyperlinks()->Add(*ws->Cells()->Item(3, 1), "https://again/");
  wb->Save(0);
  pugi::xml_document again;
  again.load_string(kolvard::test::ReadZipEntries(path)["xl/styles.xml"].c_str());
  EXPECT_STREQ(again.child("styleSheet").child("cellXfs").attribute("count").value(), "7");
  EXPECT_STREQ(again.child("styleSheet").child("fonts").attribute("count").value(), "4");
  EXPECT_STREQ(again.child("styleSheet").child("cellStyles").attribute("count").value(), "2");
  EXPECT_NO_NEW_SCHEMA_FINDINGS(before, path);
}

// Links made in any order, some cells twice, and ranges over cells already linked, give
// the cells the same bytes as one pass down the column.
TEST(HyperlinkLook, LinksInAnyOrderRestyleEachCellOnce) {
  std::string rows;
  // Even rows hold text in the default look and odd rows a number with xf 4, which gives two looks
  // to derive over six cells.
  for (int r = 2; r <= 7; ++r) {
    const std::string ref = "A" + std::to_string(r);
    rows += "<row r=\"" + std::to_string(r) + "\">" +
            (r % 2 == 0 ? "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>t" + ref + "</t></is></c>"
                        : "<c r=\"" + ref + "\" s=\"4\"><v>" + std::to_string(r) + "</v></c>") +
            "</row>";
  }
  kolvard::test::TempDir dir;
  const auto sheetData = [](const std::filesystem::path& path) {
    const std::string part = kolvard::test::ReadZipEntries(path)["xl/worksheets/sheet1.xml"];
    const auto from = part.find("<sheetData>");
    // Cuts out the cells alone. The hyperlinks element after them differs between the two runs,
    // since their links are not the same.
    return part.substr(from, part.find("</sheetData>") - from);
  };
  // First and last row of a range in column A, both included.
  struct Step {
    int first;
    int last;
  };
  const std::vector<Step> downward = {{2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}};
  // The first cell of each look comes in the same order as going down, so that the looks
  // derived get the same numbers.
  const std::vector<Step> scattered = {{4, 4}, {3, 3}, {6, 6}, {2, 2}, {2, 7}, {5, 5}, {7, 7}, {3, 6}};
  std::string expected;
  // The downward run must come first, because it fills in the expected bytes for the other.
  for (const auto* steps : {&downward, &scattered}) {
    const auto path = dir / (steps == &downward ? "down.xlsx" : "scattered.xlsx");
    WritePackage(path, MinimalParts(Worksheet("<sheetData>" + rows + "</sheetData>")));
    auto wb = OpenFresh(path);
    auto ws = FirstSheet(wb);
    for (const Step& step : *steps) {
      ws->GetHyperlinks()->Add(*ws->GetRange(*ws->Cells()->Item(step.first, 1), *ws->Cells()->Item(step.last, 1)),
                               "https://x/" + std::to_string(step.first));
    }
    wb->Save(0);
    const std::string cells = sheetData(path);
    if (steps == &downward) {
      expected = cells;
      // Makes sure the cells were restyled at all, so that the comparison cannot pass on two
      // untouched sheets.
      EXPECT_NE(cells.find("<c r=\"A2\" t=\"inlineStr\" s=\"5\">"), std::string::npos) << cells;
      EXPECT_NE(cells.find("<c r=\"A7\" s=\"6\">"), std::string::npos) << cells;
    } else {
      EXPECT_EQ(cells, expected);
    }
  }
}

TEST(HyperlinkLook, DateCellsStayDates) {
  kolvard::test::TempDir dir;
  auto path = dir / "date.xlsx";
  // Style 1 of the fixture has a date format, which is what makes the number 45000 read as a date.
  WritePackage(
      path, MinimalParts(Worksheet("<sheetData><row r=\"2\"><c r=\"A2\" s=\"1\"><v>45000</v></c></row></sheetData>")));
  const auto before = dir / "before.xlsx";
  std::filesystem::copy_file(path, before);
  auto wb = OpenFresh(path);
  auto ws = FirstSheet(wb);
  ws->GetHyperlinks()->Add(*ws->Cells()->Item(2, 1), "https://d/");
  // Read before the save, from the restyled cell in memory, and again below from the file. A
  // derived look that lost its number format would give a plain number instead.
  EXPECT_EQ(ws->Cells()->Item(2, 1)->Value(), automation::Variant(automation::OleDate{45000}));
  wb->Save(0);
  EXPECT_EQ(FirstSheet(OpenFresh(path))->Cells()->Item(2, 1)->Value(), automation::Variant(automation::OleDate{45000}));
  EXPECT_NO_NEW_SCHEMA_FINDINGS(before, path);
}

TEST(HyperlinkLook, AWorkbookWithoutAUsableStylesheetGetsOne) {
  const std::string sheet = Worksheet(
      "<sheetData><row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a</t></is></c></row></sheetData>");
  const struct {
    const char* name;
    const char* stylesPart;  // "" removes the part and its relationship
    // The attribute expected on the link font's color: a fixed rgb value where there was no styles
    // part, a theme colour where a stylesheet existed.
    const char* colour;
  } cases[] = {
      {"no styles part", "", "rgb"},
      {"empty stylesheet", "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>",
       "theme"},
  };
  for (const auto& c : cases) {
    kolvard::test::TempDir dir;
    auto path = dir / "bare.xlsx";
    Parts parts = MinimalParts(sheet);
    parts["xl/styles.xml"] = c.stylesPart;
    if (std::string(c.stylesPart).empty()) {
      std::string& rels = parts["xl/_rels/workbook.xml.rels"];
      const auto at = rels.find("<Relationship Id=\"rId2\"");
      // The length runs through the closing "/>", whose two characters are the + 2: with the
      // element at 100 and "/>" at 180, 82 characters go.
      if (at != std::string::npos) rels.erase(at, rels.find("/>", at) + 2 - at);
      // The content type entry has to go along with the relationship, or the package would still
      // declare a part it lacks.
      std::string& types = parts["[Content_Types].xml"];
      // The name override is allowed for a variable, as the word is special only after a member
      // function's declarator.
      const auto override = types.find("<Override PartName=\"/xl/styles.xml\"");
      if (override != std::string::npos) types.erase(override, types.find("/>", override) + 2 - override);
    }
    WritePackage(path, parts);
    const auto before = dir / "before.xlsx";
    std::filesystem::copy_file(path, before);
    pugi::xml_document styles;
    {
      // The inner scope lets go of the workbook, sheet and cell before the saved file is read and
      // opened again.
      auto wb = OpenFresh(path);
      auto ws = FirstSheet(wb);
      auto cell = ws->Cells()->Item(2, 1);
      ws->GetHyperlinks()->Add(*cell, "https://x/a");
      wb->Save(0);
    }
    SCOPED_TRACE(c.name);
    EXPECT_NO_NEW_SCHEMA_FINDINGS(before, path);
    auto saved = kolvard::test::ReadZipEntries(path);
    ASSERT_TRUE(styles.load_string(saved["xl/styles.xml"].c_str())) << c.name;
    pugi::xml_node root = styles.child("styleSheet");
    EXPECT_TRUE(root.child("cellStyles").find_child_by_attribute("cellStyle", "builtinId", "8")) << c.name;
    // New fonts are appended, so the link font is the last one.
    pugi::xml_node linkFont = root.child("fonts").last_child();
    EXPECT_TRUE(linkFont.child("u")) << c.name;
    EXPECT_TRUE(linkFont.child("color").attribute(c.colour)) << c.name;
    // In the first case this entry and the content type below were cut out above, so finding them
    // shows that the save put them back.
    EXPECT_NE(saved["xl/_rels/workbook.xml.rels"].find("styles.xml"), std::string::npos) << c.name;
    EXPECT_NE(saved["[Content_Types].xml"].find("/xl/styles.xml"), std::string::npos) << c.name;
    // The stylesheet made by the save keeps xf 0 for the default look, so the link's look is
    // number 1 in both cases.
    EXPECT_NE(saved["xl/worksheets/sheet1.xml"].find("s=\"1\""), std::string::npos) << c.name;
    // And it opens again.
    EXPECT_EQ(FirstSheet(OpenFresh(path))->Cells()->Item(2, 1)->GetHyperlinks()->Count(), 1) << c.name;
  }
}

}  // namespace
}  // namespace kolvard::ooxml::test
