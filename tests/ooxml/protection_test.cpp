// A protected worksheet: links are added or changed only where its protection allows it,
// and cells are restyled only where formatting is allowed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "automation/errors.h"
#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/schema_kit.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

namespace fs = std::filesystem;
using automation::EOleException;

constexpr const char* kNoHyperlinks = "the worksheet is protected and its protection does not allow hyperlinks";

// The minimal workbook's formats plus 5, unlocked, and 6, locked in so many words.
Parts ProtectedParts(const std::string& sheetBody, const std::string& workbookExtra = "") {
  Parts parts = MinimalParts(Worksheet(sheetBody));
  std::string& styles = parts["xl/styles.xml"];
  styles.replace(styles.find("<cellXfs count=\"5\">"), 18, "<cellXfs count=\"7\">");
  styles.replace(styles.find("</cellXfs>"), 10,
                 "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyProtection=\"1\">"
                 "<protection locked=\"0\"/></xf>"
                 "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyProtection=\"1\">"
                 "<protection locked=\"1\"/></xf></cellXfs>");
  if (!workbookExtra.empty()) {
    std::string& workbook = parts["xl/workbook.xml"];
    workbook.insert(workbook.find("<sheets>"), workbookExtra);
  }
  return parts;
}

std::string Row2(const std::string& cellAttributes) {
  return "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Head</t></is></c></row>"
         "<row r=\"2\"><c r=\"A2\"" +
         cellAttributes + "><v>7</v></c></row></sheetData>";
}

std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const EOleException& e) {
    return e.what();
  }
  return {};
}

struct Case {
  const char* name;
  std::string sheetBody;
  const char* refusal;               // part of the message; nullptr: the link goes in
  const char* styleAfter = nullptr;  // the cell's s after the link went in; nullptr: unchanged
};

// Adding a link to A2 (or to a cell without an element), attribute by attribute.
TEST(ProtectedSheet, AddingALinkFollowsTheProtection) {
  const std::string unlocked = Row2(" s=\"5\"");
  const std::string locked = Row2("");
  const Case cases[] = {
      {"no protection, locked cell", locked, nullptr, "7"},
      {"protection element without sheet=\"1\"",
       locked + "<sheetProtection insertHyperlinks=\"1\" formatCells=\"1\" selectLockedCells=\"1\"/>", nullptr, "7"},
      {"sheet=\"0\"", locked + "<sheetProtection sheet=\"0\"/>", nullptr, "7"},
      {"protected, defaults lock hyperlinks even on an unlocked cell", unlocked + "<sheetProtection sheet=\"1\"/>",
       kNoHyperlinks},
      {"protected with a password",
       unlocked + "<sheetProtection password=\"83AF\" sheet=\"1\" objects=\"1\" "
                  "scenarios=\"1\"/>",
       kNoHyperlinks},
      {"insertHyperlinks=\"1\" keeps them locked",
       unlocked + "<sheetProtection sheet=\"1\" insertHyperlinks=\"1\" "
                  "formatCells=\"0\"/>",
       kNoHyperlinks},
      {"hyperlinks allowed, cell locked by default", locked + "<sheetProtection sheet=\"1\" insertHyperlinks=\"0\"/>",
       "the worksheet is protected and cell A2 is locked, so A2 cannot be linked"},
      {"hyperlinks allowed, cell locked in so many words",
       Row2(" s=\"6\"") + "<sheetProtection sheet=\"1\" insertHyperlinks=\"0\" formatCells=\"0\"/>",
       "cell A2 is locked"},
      {"hyperlinks allowed, unlocked cell, formatting locked: the link without the look",
       unlocked + "<sheetProtection sheet=\"1\" insertHyperlinks=\"0\"/>", nullptr},
      {"hyperlinks and formatting allowed, unlocked cell",
       unlocked + "<sheetProtection sheet=\"true\" insertHyperlinks=\"false\" formatCells=\"false\"/>", nullptr, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kolvard::test::TempDir dir;
    const fs::path path = dir / "protected.xlsx";
    WritePackage(path, ProtectedParts(c.sheetBody));
    const std::string original = kolvard::test::ReadFileBytes(path);
    auto wb = OpenFresh(path);
    auto sheet = FirstSheet(wb);
    const std::string message = Message(
        [&] { sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/7"); });
    if (c.refusal) {
      EXPECT_NE(message.find("Cannot add a hyperlink to A2 on worksheet 'Sheet1' of workbook '"), std::string::npos)
          << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      EXPECT_EQ(sheet->Cells()->Item(2, 1)->GetHyperlinks()->Count(), 0);
      wb->Save(0);
      const std::string sheetXml = kolvard::test::ReadZipEntries(path)["xl/worksheets/sheet1.xml"];
      EXPECT_EQ(sheetXml.find("hyperlink"), std::string::npos) << "a refused link reached the file";
      continue;
    }
    EXPECT_EQ(message, "");
    wb->Save(0);
    const std::string sheetXml = kolvard::test::ReadZipEntries(path)["xl/worksheets/sheet1.xml"];
    EXPECT_NE(sheetXml.find("<hyperlink ref=\"A2\""), std::string::npos) << sheetXml;
    const std::string cellTag = "<c r=\"A2\"" +
                                std::string(c.styleAfter ? std::string(" s=\"") + c.styleAfter + "\"" : "");
    if (c.styleAfter) {
      EXPECT_NE(sheetXml.find(cellTag + ">"), std::string::npos) << sheetXml;
    } else {
      EXPECT_NE(sheetXml.find("<c r=\"A2\" s=\"5\">"), std::string::npos) << "restyled although formatting is locked\n"
                                                                          << sheetXml;
    }
    kolvard::test::TempDir keep;
    std::ofstream(keep / "before.xlsx", std::ios::binary) << original;
    EXPECT_NO_NEW_SCHEMA_FINDINGS(keep / "before.xlsx", path);
  }
}

// A cell without an element of its own takes its format from its row, else its column.
TEST(ProtectedSheet, ACellWithoutAnElementIsLockedByItsRowOrColumn) {
  const std::string body =
      "<cols><col min=\"2\" max=\"3\" width=\"9\" style=\"5\" customWidth=\"1\"/></cols>"
      "<sheetData><row r=\"4\" s=\"5\" customFormat=\"1\"/><row r=\"5\" s=\"5\"/></sheetData>"
      "<sheetProtection sheet=\"1\" insertHyperlinks=\"0\"/>";
  const struct {
    int row, col;
    bool allowed;
  } cases[] = {{4, 1, true},   // the row's format
               {5, 1, false},  // s without customFormat is no format of its cells
               {7, 2, true},   // the column's format
               {7, 3, true},  {7, 4, false}, {5, 2, true}};
  kolvard::test::TempDir dir;
  const fs::path path = dir / "rows.xlsx";
  WritePackage(path, ProtectedParts(body));
  auto wb = OpenFresh(path);
  auto sheet = FirstSheet(wb);
  for (const auto& c : cases) {
    SCOPED_TRACE(kolvard::test::CellRef(c.row, c.col));
    const std::string message = Message(
        [&] { sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(c.row, c.col), "https://x/"); });
    EXPECT_EQ(message.empty(), c.allowed) << message;
  }
  // A range is refused as a whole when one of its cells is locked.
  auto range = sheet->GetRange(*sheet->Cells()->Item(8, 2), *sheet->Cells()->Item(9, 4));
  EXPECT_NE(Message([&] { sheet->GetHyperlinks()->Add(*range, "https://x/"); }).find("cell D8 is locked"),
            std::string::npos);
}

// Changing the address of an existing link is refused like adding one.
TEST(ProtectedSheet, ChangingALinkFollowsTheProtection) {
  const std::string link = "<hyperlinks><hyperlink ref=\"A2\" location=\"Sheet1!A1\"/></hyperlinks>";
  const Case cases[] = {
      {"unprotected", Row2("") + link, nullptr},
      {"protected by default", Row2(" s=\"5\"") + "<sheetProtection sheet=\"1\"/>" + link, kNoHyperlinks},
      {"hyperlinks allowed, locked cell", Row2("") + "<sheetProtection sheet=\"1\" insertHyperlinks=\"0\"/>" + link,
       "the worksheet is protected and cell A2 is locked, so A2 cannot be changed"},
      {"hyperlinks allowed, unlocked cell",
       Row2(" s=\"5\"") + "<sheetProtection sheet=\"1\" insertHyperlinks=\"0\"/>" + link, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kolvard::test::TempDir dir;
    const fs::path path = dir / "change.xlsx";
    WritePackage(path, ProtectedParts(c.sheetBody));
    auto wb = OpenFresh(path);
    auto sheet = FirstSheet(wb);
    auto links = sheet->Cells()->Item(2, 1)->GetHyperlinks();
    const std::string message = Message([&] { links->Item(1)->SetAddress("https://x/new"); });
    if (c.refusal) {
      EXPECT_NE(message.find("Cannot change the hyperlink of A2 on worksheet 'Sheet1' of workbook '"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      EXPECT_EQ(links->Item(1)->Address(), "#Sheet1!A1");
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(links->Item(1)->Address(), "https://x/new#Sheet1!A1");
    }
  }
}

// A protected workbook structure keeps sheets from being added or moved, not cells from
// being edited.
TEST(ProtectedSheet, AProtectedWorkbookStructureStopsNothing) {
  kolvard::test::TempDir dir;
  const fs::path path = dir / "structure.xlsx";
  WritePackage(path, ProtectedParts(Row2(""), "<workbookProtection lockStructure=\"1\" lockWindows=\"1\"/>"));
  auto wb = OpenFresh(path);
  auto sheet = FirstSheet(wb);
  sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/");
  wb->Save(0);
  EXPECT_EQ(FirstSheet(OpenFresh(path))->Cells()->Item(2, 1)->GetHyperlinks()->Count(), 1);
}

// The corpus's workbooks with protection, written by the spreadsheet application:
// protect02 and protect03 (with a password) protect a sheet whose data cells are unlocked
// but which leaves hyperlinks locked; protect01 has the same cells without protection;
// issue_174 has a protection element that does not turn protection on.
TEST(ProtectedSheet, CorpusWorkbooks) {
  const struct {
    const char* file;
    const char* refusal;
  } cases[] = {{"excel-made/protect01.xlsx", nullptr},
               {"excel-made/protect02.xlsx", kNoHyperlinks},
               {"excel-made/protect03.xlsx", kNoHyperlinks},
               {"odd-packages/issue_174.xlsx", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path original = fs::path(KOLVARD_CORPUS_DIR) / c.file;
    if (!fs::exists(original)) GTEST_SKIP() << "no corpus at " << KOLVARD_CORPUS_DIR;
    kolvard::test::TempDir dir;
    const fs::path path = dir / original.filename().string();
    fs::copy_file(original, path);
    // A copy the user may write, as the file being edited would be.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    auto wb = OpenFresh(path);
    auto sheet = FirstSheet(wb);
    const std::string message = Message(
        [&] { sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/"); });
    if (c.refusal) {
      EXPECT_NE(message.find(c.refusal), std::string::npos) << message;
      EXPECT_NE(message.find("worksheet 'Sheet1'"), std::string::npos) << message;
      EXPECT_NE(message.find("A2"), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, "");
    }
  }
}

}  // namespace
}  // namespace kolvard::ooxml::test
