// Hyperlinks: where the element goes, how addresses are stored, ranges and shared
// relationships, limits.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <map>
#include <set>

#include "automation/errors.h"
#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "automation/ooxml/hyperlinks.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

using automation::EOleException;

constexpr const char* kData =
    "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Head</t></is></c></row>"
    "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>";

// Names of the children of <worksheet>, in order.
std::vector<std::string> ChildOrder(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  std::vector<std::string> out;
  for (pugi::xml_node child : doc.document_element().children()) out.push_back(child.name());
  return out;
}

struct PlacementCase {
  const char* name;
  std::string before;  // elements between sheetData and hyperlinks
  std::string after;   // elements that must follow hyperlinks
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, NewHyperlinksGoInSchemaOrder) {
  kolvard::test::TempDir dir;
  auto path = dir / "place.xlsx";
  auto parts = MinimalParts(Worksheet(std::string(kData) + GetParam().before + GetParam().after));
  WritePackage(path, parts);
  auto wb = OpenFresh(path);
  auto sheet = FirstSheet(wb);
  sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://example.org/");
  wb->Save(0);
  std::string xml = kolvard::test::ReadZipEntries(path)["xl/worksheets/sheet1.xml"];
  std::string expected = Worksheet(std::string(kData) + GetParam().before +
                                   "<hyperlinks><hyperlink ref=\"A2\" r:id=\"rId1\"/></hyperlinks>" +
                                   GetParam().after);
  // The cell's style attribute changes too; compare the element order only.
  EXPECT_EQ(ChildOrder(xml), ChildOrder(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Neighbours, PlacementTest,
    ::testing::Values(
        PlacementCase{"Alone", "", ""},
        PlacementCase{"AfterMergeCells", "<mergeCells count=\"1\"><mergeCell ref=\"B1:C1\"/></mergeCells>", ""},
        PlacementCase{"AfterConditionalFormatting",
                      "<conditionalFormatting sqref=\"A1\"><cfRule type=\"expression\" priority=\"1\">"
                      "<formula>1</formula></cfRule></conditionalFormatting>",
                      ""},
        PlacementCase{"AfterDataValidations",
                      "<dataValidations count=\"1\"><dataValidation sqref=\"A1\"/></dataValidations>", ""},
        PlacementCase{"BeforePageMargins", "",
                      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" footer=\"0.3\"/>"},
        PlacementCase{"BeforeDrawing", "", "<drawing r:id=\"rId9\"/>"},
        PlacementCase{"BeforeLegacyDrawing", "", "<legacyDrawing r:id=\"rId9\"/>"},
        PlacementCase{"BeforeTableParts", "", "<tableParts count=\"1\"><tablePart r:id=\"rId9\"/></tableParts>"},
        PlacementCase{"BeforeExtLst", "", "<extLst><ext uri=\"{x}\"/></extLst>"},
        PlacementCase{"BetweenValidationsAndMargins",
                      "<dataValidations count=\"1\"><dataValidation sqref=\"A1\"/></dataValidations>",
                      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
                      "footer=\"0.3\"/><drawing r:id=\"rId9\"/><extLst/>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressEncoding, StoredTheWayTheSpreadsheetApplicationStoresThem) {
  struct {
    const char* address;
    const char* target;
    const char* location;  // nullptr: none
  } cases[] = {
      {"https://example.org/a b", "https://example.org/a%20b", nullptr},
      {"http://h/#foo#bar", "http://h/", "foo#bar"},
      {"https://x/?q=a&b=\"c\"", "https://x/?q=a&b=%22c%22", nullptr},
      {"https://x/<>[]^`{}", "https://x/%3C%3E%5B%5D%5E%60%7B%7D", nullptr},
      {"https://x/a\\b", "https://x/a%5Cb", nullptr},
      {"file:///C:\\My Docs\\a.xlsx", "file:///C:\\My%20Docs\\a.xlsx", nullptr},
      {"C:\\dir\\a.txt", "C:\\dir\\a.txt", nullptr},
      {"https://x/%20ok%zz", "https://x/%20ok%25zz", nullptr},
      {"https://x/Ä ö", "https://x/Ä%20ö", nullptr},
      {"https://x/\ttab", "https://x/%09tab", nullptr},
      {"#Sheet2!A1", "", "Sheet2!A1"},
  };
  for (const auto& c : cases) {
    StoredAddress stored = StoreAddress(c.address);
    EXPECT_EQ(stored.target, c.target) << c.address;
    EXPECT_EQ(stored.hasLocation, c.location != nullptr) << c.address;
    if (c.location) {
      EXPECT_EQ(stored.location, c.location) << c.address;
    }
  }
}

class LinkedWorkbook : public ::testing::Test {
 protected:
  void Open(const std::string& sheetBody, const std::string& rels = "") {
    auto parts = MinimalParts(Worksheet(sheetBody));
    if (!rels.empty()) {
      parts["xl/worksheets/_rels/sheet1.xml.rels"] =
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
          rels + "</Relationships>";
    }
    path_ = dir_ / "links.xlsx";
    WritePackage(path_, parts);
    wb_ = OpenFresh(path_);
    sheet_ = FirstSheet(wb_);
  }
  std::shared_ptr<automation::xl::Hyperlinks> LinksOf(int row, int col) {
    return sheet_->Cells()->Item(row, col)->GetHyperlinks();
  }
  std::string Address(int row, int col) { return LinksOf(row, col)->Item(1)->Address(); }
  std::map<std::string, std::string> SaveAndRead() {
    wb_->Save(0);
    return kolvard::test::ReadZipEntries(path_);
  }

  kolvard::test::TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<automation::xl::Workbook> wb_;
  std::shared_ptr<automation::xl::Worksheet> sheet_;
};

std::string Rel(const std::string& id, const std::string& target) {
  return "<Relationship Id=\"" + id +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"" +
         target + "\" TargetMode=\"External\"/>";
}

TEST_F(LinkedWorkbook, RangeLinkCoversEachCellAndSplitsWhenOneCellChanges) {
  Open("<sheetData/><hyperlinks><hyperlink ref=\"A2:B4\" r:id=\"rId1\" xr:uid=\"{1}\" "
       "xmlns:xr=\"http://schemas.microsoft.com/office/spreadsheetml/2014/revision\"/></hyperlinks>",
       Rel("rId1", "https://old/"));
  for (int r = 2; r <= 4; ++r) {
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(LinksOf(r, c)->Count(), 1) << r << "," << c;
  }
  EXPECT_EQ(LinksOf(5, 1)->Count(), 0);
  LinksOf(3, 1)->Item(1)->SetAddress("https://new/");
  struct {
    int row, col;
    const char* address;
  } expected[] = {{2, 1, "https://old/"}, {2, 2, "https://old/"}, {3, 1, "https://new/"},
                  {3, 2, "https://old/"}, {4, 1, "https://old/"}, {4, 2, "https://old/"}};
  for (const auto& e : expected) {
    ASSERT_EQ(LinksOf(e.row, e.col)->Count(), 1);
    EXPECT_EQ(Address(e.row, e.col), e.address) << e.row << "," << e.col;
  }
  EXPECT_EQ(sheet_->GetHyperlinks()->Count(), 4);  // A3, A2:B2, A4:B4, B3
  auto parts = SaveAndRead();
  OpenFresh(path_);  // the result opens again
  EXPECT_NE(parts["xl/worksheets/sheet1.xml"].find("<hyperlink ref=\"A3\" r:id=\"rId2\""), std::string::npos);
}

TEST_F(LinkedWorkbook, SharedRelationshipIsUnsharedForTheChangedCell) {
  Open("<sheetData/><hyperlinks><hyperlink ref=\"A2\" r:id=\"rId1\"/><hyperlink ref=\"A3\" r:id=\"rId1\"/>"
       "</hyperlinks>",
       Rel("rId1", "https://shared/") +
           "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
           "drawing\" Target=\"../drawings/drawing1.xml\"/>");
  LinksOf(2, 1)->Item(1)->SetAddress("https://mine/");
  EXPECT_EQ(Address(2, 1), "https://mine/");
  EXPECT_EQ(Address(3, 1), "https://shared/");
  auto parts = SaveAndRead();
  const std::string& rels = parts["xl/worksheets/_rels/sheet1.xml.rels"];
  EXPECT_NE(rels.find("Id=\"rId8\""), std::string::npos) << rels;  // past every used id
  EXPECT_NE(rels.find("rId7"), std::string::npos);
}

// Every hyperlink relationship of the saved sheet, by id, and the ids its links use.
struct SavedLinks {
  std::map<std::string, std::string> hyperlinkRels;  // id -> target
  std::set<std::string> otherRels;
  std::set<std::string> used;
};
SavedLinks ReadSavedLinks(const std::map<std::string, std::string>& parts) {
  SavedLinks out;
  pugi::xml_document rels;
  auto it = parts.find("xl/worksheets/_rels/sheet1.xml.rels");
  if (it != parts.end()) {
    EXPECT_TRUE(rels.load_string(it->second.c_str()));
  }
  for (pugi::xml_node rel : rels.document_element().children("Relationship")) {
    std::string type = rel.attribute("Type").value();
    if (type.size() > 10 && type.substr(type.size() - 10) == "/hyperlink") {
      out.hyperlinkRels[rel.attribute("Id").value()] = rel.attribute("Target").value();
    } else {
      out.otherRels.insert(rel.attribute("Id").value());
    }
  }
  pugi::xml_document sheet;
  EXPECT_TRUE(sheet.load_string(parts.at("xl/worksheets/sheet1.xml").c_str()));
  for (pugi::xml_node link : sheet.document_element().child("hyperlinks").children("hyperlink")) {
    if (std::string id = link.attribute("r:id").value(); !id.empty()) out.used.insert(id);
  }
  return out;
}

// Replacing the address of A2 whatever kind of relationship it had: the new address is
// read back, A3's link is untouched, and the saved sheet keeps no relationship that no
// link uses while keeping those that are not hyperlinks.
TEST_F(LinkedWorkbook, ReplacedAddressLeavesNoOrphanRelationship) {
  const std::string kHyperlinkType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
  auto internalRel = [&](const std::string& id, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kHyperlinkType + "\" Target=\"" + target + "\"/>";
  };
  const std::string drawing =
      "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
      "drawing\" Target=\"../drawings/drawing1.xml\"/>";
  struct Case {
    const char* name;
    std::string links;
    std::string rels;
    const char* a3;  // A3's address, or nullptr when A3 has no link
  } cases[] = {
      {"own, External", "<hyperlink ref=\"A2\" r:id=\"rId1\"/>", Rel("rId1", "https://old/"), nullptr},
      {"own, not External", "<hyperlink ref=\"A2\" r:id=\"rId1\"/>", internalRel("rId1", "../docs/old.txt"),
       nullptr},
      {"own, not External, beside others", "<hyperlink ref=\"A2\" r:id=\"rId1\"/>",
       internalRel("rId1", "../docs/old.txt") + drawing, nullptr},
      {"shared, External", "<hyperlink ref=\"A2\" r:id=\"rId1\"/><hyperlink ref=\"A3\" r:id=\"rId1\"/>",
       Rel("rId1", "https://old/"), "https://old/"},
      {"shared, not External", "<hyperlink ref=\"A2\" r:id=\"rId1\"/><hyperlink ref=\"A3\" r:id=\"rId1\"/>",
       internalRel("rId1", "../docs/old.txt"), "../docs/old.txt"},
      {"shared, not External, beside others",
       "<hyperlink ref=\"A2\" r:id=\"rId1\"/><hyperlink ref=\"A3\" r:id=\"rId1\"/>",
       internalRel("rId1", "../docs/old.txt") + drawing, "../docs/old.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open("<sheetData/><hyperlinks>" + c.links + "</hyperlinks>", c.rels);
    LinksOf(2, 1)->Item(1)->SetAddress("https://new/");
    EXPECT_EQ(Address(2, 1), "https://new/");
    if (c.a3) {
      EXPECT_EQ(Address(3, 1), c.a3);
    }
    SavedLinks saved = ReadSavedLinks(SaveAndRead());
    std::set<std::string> hyperlinkIds;
    std::set<std::string> targets;
    for (const auto& [id, target] : saved.hyperlinkRels) {
      hyperlinkIds.insert(id);
      targets.insert(target);
    }
    EXPECT_EQ(hyperlinkIds, saved.used);
    EXPECT_TRUE(targets.count("https://new/"));
    EXPECT_EQ(targets.size(), c.a3 ? 2u : 1u);
    EXPECT_EQ(saved.otherRels.count("rId9"), c.rels.find("rId9") != std::string::npos ? 1u : 0u);
    wb_->Close(0);
  }
}

TEST_F(LinkedWorkbook, OwnRelationshipIsChangedInPlaceAndSubAddressesFollowTheAddress) {
  Open("<sheetData/><hyperlinks><hyperlink ref=\"A2\" r:id=\"rId1\" location=\"old\" tooltip=\"tip\" "
       "display=\"shown\"/><hyperlink ref=\"A3\" location=\"'Data Sheet'!D5\"/></hyperlinks>",
       Rel("rId1", "https://a/"));
  EXPECT_EQ(Address(2, 1), "https://a/#old");
  EXPECT_EQ(Address(3, 1), "#'Data Sheet'!D5");
  LinksOf(2, 1)->Item(1)->SetAddress("https://b/#new");
  LinksOf(3, 1)->Item(1)->SetAddress("https://c/");
  EXPECT_EQ(Address(2, 1), "https://b/#new");
  EXPECT_EQ(Address(3, 1), "https://c/");
  auto parts = SaveAndRead();
  const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
  EXPECT_NE(sheet.find("<hyperlink ref=\"A2\" r:id=\"rId1\" location=\"new\" tooltip=\"tip\" display=\"shown\"/>"),
            std::string::npos)
      << sheet;
  EXPECT_NE(sheet.find("<hyperlink ref=\"A3\" r:id=\"rId2\"/>"), std::string::npos) << sheet;
}

TEST_F(LinkedWorkbook, AddingTwiceThroughThePassGivesOneLink) {
  Open(kData);
  for (int run = 0; run < 2; ++run) {
    auto cell = sheet_->Cells()->Item(2, 1);
    if (cell->GetHyperlinks()->Count() == 0) {
      sheet_->GetHyperlinks()->Add(*cell, "https://x/a&b");
    } else {
      cell->GetHyperlinks()->Item(1)->SetAddress("https://x/a&b");
    }
  }
  EXPECT_EQ(sheet_->GetHyperlinks()->Count(), 1);
  auto parts = SaveAndRead();
  EXPECT_NE(parts["xl/worksheets/_rels/sheet1.xml.rels"].find("Target=\"https://x/a&amp;b\""), std::string::npos);
  EXPECT_NE(parts["[Content_Types].xml"].find("Extension=\"rels\""), std::string::npos);
}

TEST_F(LinkedWorkbook, RootWithoutRelationshipPrefixGetsADeclaration) {
  auto parts = MinimalParts(
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + std::string(kData) +
      "</worksheet>");
  path_ = dir_ / "nor.xlsx";
  WritePackage(path_, parts);
  wb_ = OpenFresh(path_);
  sheet_ = FirstSheet(wb_);
  sheet_->GetHyperlinks()->Add(*sheet_->Cells()->Item(2, 1), "https://x/");
  auto saved = SaveAndRead();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(saved["xl/worksheets/sheet1.xml"].c_str()));
  EXPECT_STREQ(doc.child("worksheet").child("hyperlinks").attribute("xmlns:r").value(),
               "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
}

TEST_F(LinkedWorkbook, LimitsFailBeforeAnythingChanges) {
  std::string links = "<hyperlinks>";
  for (int r = 1; r <= 65530; ++r) links += "<hyperlink ref=\"C" + std::to_string(r) + "\" location=\"A1\"/>";
  links += "</hyperlinks>";
  Open(std::string(kData) + links);
  try {
    sheet_->GetHyperlinks()->Add(*sheet_->Cells()->Item(2, 1), "https://x/");
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot add a hyperlink to A2 on worksheet 'Sheet1' of workbook '"),
              std::string::npos);
    EXPECT_NE(std::string(e.what()).find("the worksheet already has 65,530 hyperlinks, the most a worksheet can hold"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(sheet_->GetHyperlinks()->Count(), 65530);
  // Changing an existing link stays possible.
  LinksOf(5, 3)->Item(1)->SetAddress("https://y/");
  try {
    LinksOf(5, 3)->Item(1)->SetAddress("https://x/" + std::string(2070, 'a'));
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("the address is 2,080 characters long; at most 2,079 are allowed"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Address(5, 3), "https://y/");
}

}  // namespace
}  // namespace kolvard::ooxml::test
