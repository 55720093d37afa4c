// Hyperlinks: where the element goes, how addresses are stored, ranges and shared
// relationships, limits.

#include <gtest/gtest.h>

#include <zip.h>

#include <pugixml.hpp>

#include <map>
#include <set>

#include "automation/errors.h"
#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "automation/ooxml/hyperlinks.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/schema_kit.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

using automation::EOleException;

// Inline strings keep the texts in the sheet itself, independent of the shared string table. A2 is
// the cell that the tests link; A1 serves as the heading.
constexpr const char* kData =
    "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Head</t></is></c></row>"
    "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>";

// Names of the children of <worksheet>, in order.
std::vector<std::string> ChildOrder(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str()));
  std::vector<std::string> out;
  // Only element children of the root are of interest, and pugixml yields them in document order,
  // so two results can be compared directly.
  for (pugi::xml_node child : doc.document_element().children()) out.push_back(child.name());
  return out;
}

struct PlacementCase {
  const char* name;
  std::string before;  // elements between sheetData and hyperlinks
  std::string after;   // elements that must follow hyperlinks
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

// A worksheet's children must follow the order of the schema, so a new hyperlinks element cannot
// simply be appended. Each case puts neighbours on one side or both and checks that the element
// lands between them.
TEST_P(PlacementTest, NewHyperlinksGoInSchemaOrder) {
  kolvard::test::TempDir dir;
  auto path = dir / "place.xlsx";
  auto parts = MinimalParts(Worksheet(std::string(kData) + GetParam().before + GetParam().after));
  WritePackage(path, parts);
  const auto before = dir / "before.xlsx";
  // Kept from before the save as the baseline for the schema check. Some cases refer to an rId9
  // that has no relationship, so the input may have findings of its own, and only new ones should
  // count.
  std::filesystem::copy_file(path, before);
  auto wb = OpenFresh(path);
  auto sheet = FirstSheet(wb);
  sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://example.org/");
  wb->Save(0);
  EXPECT_NO_NEW_SCHEMA_FINDINGS(before, path);
  std::string xml = kolvard::test::ReadZipEntries(path)["xl/worksheets/sheet1.xml"];
  // Built from the same pieces as the input with the new element in the middle, so the expected
  // order follows from the case and is not spelled out again.
  std::string expected = Worksheet(std::string(kData) + GetParam().before +
                                   "<hyperlinks><hyperlink ref=\"A2\" r:id=\"rId1\"/></hyperlinks>" + GetParam().after);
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
        PlacementCase{
            "BeforePageMargins", "",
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
      // What XML 1.0 cannot hold (cell texts carry it, escaped as _x0001_) is encoded on
      // both sides of the '#'; a location is otherwise kept as typed.
      {"https://x/a#b\x01"
       "c d%",
       "https://x/a", "b%01c d%"},
      {"https://x/x\uFFFEy", "https://x/x%EF%BF%BEy", nullptr},
      {"https://x/p#q\uFFFF", "https://x/p", "q%EF%BF%BF"},
      {"https://x/\xff\xc3(#\xed\xa0\x80", "https://x/%FF%C3(", "%ED%A0%80"},
      // A colon before the first slash where what precedes it is no scheme.
      {"1 Nov 2036 09:11:15/a:b", "1%20Nov%202036%2009%3A11%3A15/a:b", nullptr},
      {"\\\\server\\share\\23 Apr 04:40.txt", "\\\\server\\share\\23%20Apr%2004%3A40.txt", nullptr},
      {"mailto:a@b.example", "mailto:a@b.example", nullptr},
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

// Common ground for the tests that start from a sheet with given links. Open writes the package,
// keeps a copy and opens it; the test then works through sheet_ or LinksOf; SaveAndRead saves,
// checks the schema against the copy and returns the entries of the saved file.
class LinkedWorkbook : public ::testing::Test {
 protected:
  // `rels` is the inside of the sheet's relationships part, usually made by Rel. It may be called
  // repeatedly in one test: the file is replaced, and wb_ and sheet_ then point to the new
  // workbook.
  void Open(const std::string& sheetBody, const std::string& rels = "") {
    auto parts = MinimalParts(Worksheet(sheetBody));
    // Without relationships no such part is written at all, which is the state of a sheet that has
    // never had an external link.
    if (!rels.empty()) {
      parts["xl/worksheets/_rels/sheet1.xml.rels"] =
          "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
          rels + "</Relationships>";
    }
    path_ = dir_ / "links.xlsx";
    WritePackage(path_, parts);
    OpenWritten();
  }
  // Opens path_, keeping a copy of it as it was for the schema comparison.
  void OpenWritten() {
    // The copy carries the file's own name, and overwriting is allowed because a test with several
    // cases opens the same path more than once.
    before_ = dir_ / ("before-" + path_.filename().string());
    std::filesystem::copy_file(path_, before_, std::filesystem::copy_options::overwrite_existing);
    wb_ = OpenFresh(path_);
    sheet_ = FirstSheet(wb_);
  }
  // Fetches the collection anew on each call, so an assertion after a change sees the present
  // state of the cell and not a collection from before.
  std::shared_ptr<automation::xl::Hyperlinks> LinksOf(int row, int col) {
    return sheet_->Cells()->Item(row, col)->GetHyperlinks();
  }
  // Expects the cell to have a link already; tests that are unsure check the count first.
  std::string Address(int row, int col) { return LinksOf(row, col)->Item(1)->Address(); }
  // Reads the file from disk and not the engine's memory, so the tests see what another program
  // would find.
  std::map<std::string, std::string> SaveAndRead() {
    wb_->Save(0);
    EXPECT_NO_NEW_SCHEMA_FINDINGS(before_, path_);
    return kolvard::test::ReadZipEntries(path_);
  }

  // Declared first and so destroyed last, after the sheet and the workbook that may still use
  // files in it.
  kolvard::test::TempDir dir_;
  std::filesystem::path path_;
  std::filesystem::path before_;
  std::shared_ptr<automation::xl::Workbook> wb_;
  std::shared_ptr<automation::xl::Worksheet> sheet_;
};

// The target is pasted in as it is, so a character such as & has to be escaped by the caller.
std::string Rel(const std::string& id, const std::string& target) {
  return "<Relationship Id=\"" + id +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" Target=\"" +
         target + "\" TargetMode=\"External\"/>";
}

// One hyperlink element may cover a block of cells. Giving one of them another address must not
// affect the rest, so the element has to be divided.
TEST_F(LinkedWorkbook, RangeLinkCoversEachCellAndSplitsWhenOneCellChanges) {
  Open(
      "<sheetData/><hyperlinks><hyperlink ref=\"A2:B4\" r:id=\"rId1\" xr:uid=\"{1}\" "
      "xmlns:xr=\"http://schemas.microsoft.com/office/spreadsheetml/2014/revision\"/></hyperlinks>",
      Rel("rId1", "https://old/"));
  for (int r = 2; r <= 4; ++r) {
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(LinksOf(r, c)->Count(), 1) << r << "," << c;
  }
  // Row 5 lies just below the block, which checks that its last row is not overshot.
  EXPECT_EQ(LinksOf(5, 1)->Count(), 0);
  // A3 is in the left column of the middle row: row 2 remains as a block above it, row 4 as one
  // below, and B3 is left over at its right.
  LinksOf(3, 1)->Item(1)->SetAddress("https://new/");
  struct {
    int row, col;
    const char* address;
  } expected[] = {{2, 1, "https://old/"}, {2, 2, "https://old/"}, {3, 1, "https://new/"},
                  {3, 2, "https://old/"}, {4, 1, "https://old/"}, {4, 2, "https://old/"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(testing::Message() << e.row << "," << e.col);
    ASSERT_EQ(LinksOf(e.row, e.col)->Count(), 1);
    EXPECT_EQ(Address(e.row, e.col), e.address) << e.row << "," << e.col;
  }
  EXPECT_EQ(sheet_->GetHyperlinks()->Count(), 4);  // A3, A2:B2, A4:B4, B3
  auto parts = SaveAndRead();
  OpenFresh(path_);  // the result opens again
  // rId1 is still needed by the three remaining pieces, so A3 gets the next free id, rId2.
  EXPECT_NE(parts["xl/worksheets/sheet1.xml"].find("<hyperlink ref=\"A3\" r:id=\"rId2\""), std::string::npos);
}

TEST_F(LinkedWorkbook, SharedRelationshipIsUnsharedForTheChangedCell) {
  Open(
      "<sheetData/><hyperlinks><hyperlink ref=\"A2\" r:id=\"rId1\"/><hyperlink ref=\"A3\" r:id=\"rId1\"/>"
      "</hyperlinks>",
      Rel("rId1", "https://shared/") +
          "<Relationship Id=\"rId7\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "drawing\" Target=\"../drawings/drawing1.xml\"/>");
  // A2 and A3 both use rId1. Changing its target in place would move A3's link as well, so A2 must
  // be given a relationship of its own.
  LinksOf(2, 1)->Item(1)->SetAddress("https://mine/");
  EXPECT_EQ(Address(2, 1), "https://mine/");
  EXPECT_EQ(Address(3, 1), "https://shared/");
  auto parts = SaveAndRead();
  const std::string& rels = parts["xl/worksheets/_rels/sheet1.xml.rels"];
  EXPECT_NE(rels.find("Id=\"rId8\""), std::string::npos) << rels;  // past every used id
  // The drawing's relationship has nothing to do with links and must survive the rewriting of the
  // part. Its id is the highest in use, which is why the new one is rId8 and not rId2.
  EXPECT_NE(rels.find("rId7"), std::string::npos);
}

// Every hyperlink relationship of the saved sheet, by id, and the ids its links use.
struct SavedLinks {
  std::map<std::string, std::string> hyperlinkRels;  // id -> target
  std::set<std::string> otherRels;
  std::set<std::string> used;
};
// Works on the entries returned by SaveAndRead. A sheet whose links have only locations may have
// no relationships part; the document then stays empty and the loop finds nothing.
SavedLinks ReadSavedLinks(const std::map<std::string, std::string>& parts) {
  SavedLinks out;
  pugi::xml_document rels;
  auto it = parts.find("xl/worksheets/_rels/sheet1.xml.rels");
  if (it != parts.end()) {
    EXPECT_TRUE(rels.load_string(it->second.c_str()));
  }
  for (pugi::xml_node rel : rels.document_element().children("Relationship")) {
    std::string type = rel.attribute("Type").value();
    // "/hyperlink" is ten characters long. Testing just the end of the type tells links from
    // drawings and the like without repeating the whole URI.
    if (type.size() > 10 && type.substr(type.size() - 10) == "/hyperlink") {
      out.hyperlinkRels[rel.attribute("Id").value()] = rel.attribute("Target").value();
    } else {
      out.otherRels.insert(rel.attribute("Id").value());
    }
  }
  pugi::xml_document sheet;
  EXPECT_TRUE(sheet.load_string(parts.at("xl/worksheets/sheet1.xml").c_str()));
  for (pugi::xml_node link : sheet.document_element().child("hyperlinks").children("hyperlink")) {
    // A link with only a location has no r:id. pugixml gives an empty string for it, which must
    // not be counted as an id in use.
    if (std::string id = link.attribute("r:id").value(); !id.empty()) out.used.insert(id);
  }
  return out;
}

// Replacing the address of A2 whatever kind of relationship it had: the new address is
// read back, A3's link is untouched, and the saved sheet keeps no relationship that no
// link uses while keeping those that are not hyperlinks.
TEST_F(LinkedWorkbook, ReplacedAddressLeavesNoOrphanRelationship) {
  const std::string kHyperlinkType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
  // Like Rel but without TargetMode, which makes the target internal by default. Such a
  // relationship cannot take a web address by a change of its target alone.
  auto internalRel = [&](const std::string& id, const std::string& target) {
    return "<Relationship Id=\"" + id + "\" Type=\"" + kHyperlinkType + "\" Target=\"" + target + "\"/>";
  };
  // A relationship that is not a hyperlink, with the highest id, to show that the clean-up leaves
  // other kinds alone.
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
      {"own, not External", "<hyperlink ref=\"A2\" r:id=\"rId1\"/>", internalRel("rId1", "../docs/old.txt"), nullptr},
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
    // A2 changes in each case. Where A3 shares rId1, the old relationship has to stay for A3;
    // where A2 was its sole user, the old one has to go or be reused.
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
    // Equality covers both directions: no hyperlink relationship is left without a link, and no
    // link names an id that is missing.
    EXPECT_EQ(hyperlinkIds, saved.used);
    EXPECT_TRUE(targets.count("https://new/"));
    // Two targets when A3 keeps the old one, and otherwise just the new one.
    EXPECT_EQ(targets.size(), c.a3 ? 2u : 1u);
    // The drawing must be there exactly when the case put it in.
    EXPECT_EQ(saved.otherRels.count("rId9"), c.rels.find("rId9") != std::string::npos ? 1u : 0u);
    // The next case writes to the same path, so the workbook is closed before its file is
    // replaced.
    wb_->Close(0);
  }
}

// The attributes of each <hyperlink> of a saved sheet, by cell reference.
std::map<std::string, std::map<std::string, std::string>> LinkAttributes(const std::string& sheetXml) {
  // pugixml does not resolve namespaces, so the names come out as written, prefix included: the
  // key is "r:id". The ref is left out of the attributes because it is the key of the outer map.
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(sheetXml.c_str()));
  std::map<std::string, std::map<std::string, std::string>> out;
  for (pugi::xml_node link : doc.document_element().child("hyperlinks").children("hyperlink")) {
    auto& attrs = out[link.attribute("ref").value()];
    for (pugi::xml_attribute a : link.attributes()) {
      if (std::string(a.name()) != "ref") attrs[a.name()] = a.value();
    }
  }
  return out;
}

TEST_F(LinkedWorkbook, OwnRelationshipIsChangedInPlace) {
  Open(
      "<sheetData/><hyperlinks><hyperlink ref=\"A2\" r:id=\"rId1\" location=\"old\" tooltip=\"tip\" "
      "display=\"shown\"/></hyperlinks>",
      Rel("rId1", "https://a/"));
  // Reading joins the two stored halves: the target from the relationship, a '#', and the location
  // attribute of the link.
  EXPECT_EQ(Address(2, 1), "https://a/#old");
  // No other link uses rId1, so its target can be rewritten and the id kept. The part after '#'
  // replaces the old location, while tooltip and display are not part of the address and stay.
  LinksOf(2, 1)->Item(1)->SetAddress("https://b/#new");
  EXPECT_EQ(Address(2, 1), "https://b/#new");
  auto parts = SaveAndRead();
  const std::map<std::string, std::string> expected = {
      {"r:id", "rId1"}, {"location", "new"}, {"tooltip", "tip"}, {"display", "shown"}};
  EXPECT_EQ(LinkAttributes(parts["xl/worksheets/sheet1.xml"])["A2"], expected);
  EXPECT_NE(parts["xl/worksheets/_rels/sheet1.xml.rels"].find("Target=\"https://b/\""), std::string::npos);
}

// A new address changes the address only: the location, display text and tooltip the
// link has stay, unless the new address brings a location after a '#'.
TEST_F(LinkedWorkbook, NewAddressKeepsTheLinksOtherProperties) {
  // Each case gives the link as stored, the address set, what must be read back and the attributes
  // after saving. An address without '#' leaves the location alone; one that ends in '#' brings an
  // empty location, which replaces "part" and still reads back with its '#'. In the last case
  // nothing is left for a relationship to point to, so r:id disappears.
  const struct {
    const char* name;
    const char* link;  // attributes of <hyperlink ref="A2" .../>
    const char* rels;  // the sheet's relationships, "" for none
    const char* address;
    const char* readBack;
    std::map<std::string, std::string> attributes;  // of the saved link
  } cases[] = {
      {"internal link, address without #",
       "location=\"Sheet2!A1:A5\" display=\"Sheet2!A1:A5\"",
       "",
       "https://c/",
       "https://c/#Sheet2!A1:A5",
       {{"r:id", "rId1"}, {"location", "Sheet2!A1:A5"}, {"display", "Sheet2!A1:A5"}}},
      {"internal link, address with #",
       "location=\"Sheet2!A1\" display=\"Sheet2!A1\"",
       "",
       "https://c/#top",
       "https://c/#top",
       {{"r:id", "rId1"}, {"location", "top"}, {"display", "Sheet2!A1"}}},
      {"external link with location and tooltip",
       "r:id=\"rId1\" location=\"part\" tooltip=\"tip\"",
       "rId1",
       "https://new/",
       "https://new/#part",
       {{"r:id", "rId1"}, {"location", "part"}, {"tooltip", "tip"}}},
      {"external link, empty location after #",
       "r:id=\"rId1\" location=\"part\" display=\"d\"",
       "rId1",
       "https://new/#",
       "https://new/#",
       {{"r:id", "rId1"}, {"location", ""}, {"display", "d"}}},
      {"only a location",
       "r:id=\"rId1\" tooltip=\"tip\"",
       "rId1",
       "#Sheet1!B7",
       "#Sheet1!B7",
       {{"location", "Sheet1!B7"}, {"tooltip", "tip"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Open(std::string("<sheetData/><hyperlinks><hyperlink ref=\"A2\" ") + c.link + "/></hyperlinks>",
         std::string(c.rels).empty() ? "" : Rel(c.rels, "https://old/"));
    LinksOf(2, 1)->Item(1)->SetAddress(c.address);
    EXPECT_EQ(Address(2, 1), c.readBack);
    auto parts = SaveAndRead();
    // Compares the whole attribute map, so an attribute that was added or lost fails as surely as
    // a wrong value.
    EXPECT_EQ(LinkAttributes(parts["xl/worksheets/sheet1.xml"])["A2"], c.attributes);
    // Read once more from the saved file, since the first check saw only the state in memory.
    EXPECT_EQ(FirstSheet(OpenFresh(path_))->Cells()->Item(2, 1)->GetHyperlinks()->Item(1)->Address(), c.readBack);
  }
}

// A link made from a template with a '#' keeps that location when a later run's template
// has none, as it would through the spreadsheet application's own Address property.
TEST_F(LinkedWorkbook, ALocationFromAnEarlierRunStays) {
  Open(kData);
  sheet_->GetHyperlinks()->Add(*sheet_->Cells()->Item(2, 1), "https://h/#x");
  LinksOf(2, 1)->Item(1)->SetAddress("https://k/x");
  EXPECT_EQ(Address(2, 1), "https://k/x#x");
  SaveAndRead();
  EXPECT_EQ(FirstSheet(OpenFresh(path_))->Cells()->Item(2, 1)->GetHyperlinks()->Item(1)->Address(), "https://k/x#x");
}

// An entry's bytes as stored in the zip (compressed), or nullopt when it is missing.
std::optional<std::string> StoredBytes(const std::filesystem::path& path, const std::string& name) {
  int err = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!archive) return std::nullopt;
  std::optional<std::string> out;
  zip_stat_t st;
  if (zip_stat(archive, name.c_str(), 0, &st) == 0) {
    // ZIP_FL_COMPRESSED returns the entry without inflating it. Comparing these bytes is stricter
    // than comparing contents, because compressing the same text again could give different bytes.
    if (zip_file_t* file = zip_fopen(archive, name.c_str(), ZIP_FL_COMPRESSED)) {
      std::string bytes(st.comp_size, '\0');
      // A short read or an error leaves the result empty instead of returning part of the entry.
      if (zip_fread(file, bytes.data(), bytes.size()) == static_cast<zip_int64_t>(bytes.size())) out = bytes;
      zip_fclose(file);
    }
  }
  // Nothing was changed, so the archive is discarded and not closed, which rules out any attempt
  // to write it.
  zip_discard(archive);
  return out;
}

// When only the targets of links change, the sheet's XML comes out as it was read: its
// entry keeps its stored bytes, as every entry the save did not need does.
TEST_F(LinkedWorkbook, ASheetWhoseXmlDidNotChangeKeepsItsStoredBytes) {
  Open(
      "<sheetData/><hyperlinks><hyperlink ref=\"A2\" r:id=\"rId1\" tooltip=\"tip\"/>"
      "<hyperlink ref=\"A3\" r:id=\"rId2\" location=\"here\"/></hyperlinks>",
      Rel("rId1", "https://old/") + Rel("rId2", "https://old2/"));
  // Taken after Open has written the file and before the save, and asserted to exist, so that two
  // missing entries cannot pass as equal.
  const auto sheetBefore = StoredBytes(path_, "xl/worksheets/sheet1.xml");
  ASSERT_TRUE(sheetBefore);
  // Each link is the sole user of its relationship, so both changes concern the relationships
  // part. Neither address has a '#', so the locations in the sheet's XML do not change either.
  LinksOf(2, 1)->Item(1)->SetAddress("https://new/");
  LinksOf(3, 1)->Item(1)->SetAddress("https://new2/");
  auto parts = SaveAndRead();
  // Would fail if the save wrote the sheet again, even with the same content compressed
  // differently.
  EXPECT_EQ(StoredBytes(path_, "xl/worksheets/sheet1.xml"), sheetBefore);
  EXPECT_NE(parts["xl/worksheets/_rels/sheet1.xml.rels"].find("Target=\"https://new/\""), std::string::npos);
  EXPECT_EQ(Address(3, 1), "https://new2/#here");
}

// The same promise as in the test before, on files from the spreadsheet application, whose XML is
// laid out differently from what the fixtures write.
TEST(CorpusLinks, ReplacingAddressesKeepsTheSheetsStoredBytes) {
  for (const char* file : {"hyperlink05.xlsx", "hyperlink09.xlsx", "hyperlink30.xlsx"}) {
    SCOPED_TRACE(file);
    const auto original = std::filesystem::path(KOLVARD_CORPUS_DIR) / "excel-made" / file;
    if (!std::filesystem::exists(original)) GTEST_SKIP() << "no corpus at " << KOLVARD_CORPUS_DIR;
    kolvard::test::TempDir dir;
    const auto path = dir / file;
    std::filesystem::copy_file(original, path);
    // A copy the user may write, as the file being edited would be.
    std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    const auto sheetBefore = StoredBytes(path, "xl/worksheets/sheet1.xml");
    auto wb = OpenFresh(path);
    auto links = FirstSheet(wb)->GetHyperlinks();
    ASSERT_GT(links->Count(), 0);
    // Each link gets a different address, numbered from 1, and none has a '#', so any location
    // already stored has to stay.
    for (int i = 1; i <= links->Count(); ++i) links->Item(i)->SetAddress("https://example.test/" + std::to_string(i));
    wb->Save(0);
    EXPECT_EQ(StoredBytes(path, "xl/worksheets/sheet1.xml"), sheetBefore);
    EXPECT_NO_NEW_SCHEMA_FINDINGS(original, path);
  }
}

// hyperlink04: links into the workbook, with display texts and tooltips, written by the
// spreadsheet application; a new address keeps each link's location, text and tooltip.
TEST(CorpusLinks, InternalLinksKeepTheirLocationsUnderANewAddress) {
  const auto original = std::filesystem::path(KOLVARD_CORPUS_DIR) / "excel-made" / "hyperlink04.xlsx";
  if (!std::filesystem::exists(original)) GTEST_SKIP() << "no corpus at " << KOLVARD_CORPUS_DIR;
  kolvard::test::TempDir dir;
  const auto path = dir / "hyperlink04.xlsx";
  std::filesystem::copy_file(original, path);
  // A copy the user may write, as the file being edited would be.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // The attributes as the original writer left them, read before the engine opens the copy.
  const auto before = LinkAttributes(kolvard::test::ReadZipEntries(path)["xl/worksheets/sheet1.xml"]);
  auto wb = OpenFresh(path);
  auto sheet = FirstSheet(wb);
  for (int row : {3, 5, 18, 20}) {
    sheet->Cells()->Item(row, 1)->GetHyperlinks()->Item(1)->SetAddress("https://example.test/" + std::to_string(row));
  }
  // The new target and the location that was there before are joined when read: row 3 gives .../3
  // followed by #Sheet2!A1:A5.
  EXPECT_EQ(sheet->Cells()->Item(3, 1)->GetHyperlinks()->Item(1)->Address(), "https://example.test/3#Sheet2!A1:A5");
  wb->Save(0);
  auto after = LinkAttributes(kolvard::test::ReadZipEntries(path)["xl/worksheets/sheet1.xml"]);
  for (const char* ref : {"A3", "A5", "A18", "A20"}) {
    SCOPED_TRACE(ref);
    // These links pointed inside the workbook and had no relationship, so r:id is the one
    // attribute expected to be new. With it taken out, the rest must equal the original exactly.
    ASSERT_TRUE(after[ref].count("r:id"));
    after[ref].erase("r:id");
    EXPECT_EQ(after[ref], before.at(ref));
  }
  EXPECT_NO_NEW_SCHEMA_FINDINGS(original, path);
}

TEST_F(LinkedWorkbook, AddingTwiceThroughThePassGivesOneLink) {
  Open(kData);
  // The first round finds no link and adds one; the second finds it and changes its address.
  // Calling Add in both rounds would not test the check on Count.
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
  // The target sits in an XML attribute, so the & of the address must appear as &amp; in the raw
  // text.
  EXPECT_NE(parts["xl/worksheets/_rels/sheet1.xml.rels"].find("Target=\"https://x/a&amp;b\""), std::string::npos);
  // The sheet had no relationships part before. The content types must cover the extension of the
  // new one, or the package would not be valid.
  EXPECT_NE(parts["[Content_Types].xml"].find("Extension=\"rels\""), std::string::npos);
}

TEST_F(LinkedWorkbook, RootWithoutRelationshipPrefixGetsADeclaration) {
  // Written out by hand because Worksheet() declares the r prefix on the root. The path is set and
  // OpenWritten called directly for the same reason.
  auto parts = MinimalParts("<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" +
                            std::string(kData) + "</worksheet>");
  path_ = dir_ / "nor.xlsx";
  WritePackage(path_, parts);
  OpenWritten();
  sheet_->GetHyperlinks()->Add(*sheet_->Cells()->Item(2, 1), "https://x/");
  auto saved = SaveAndRead();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(saved["xl/worksheets/sheet1.xml"].c_str()));
  // The declaration is expected on the hyperlinks element, which is enough for the r:id attributes
  // of its children and leaves the root tag as it was. pugixml treats it as an ordinary attribute.
  EXPECT_STREQ(doc.child("worksheet").child("hyperlinks").attribute("xmlns:r").value(),
               "http://schemas.openxmlformats.org/officeDocument/2006/relationships");
}

TEST_F(LinkedWorkbook, LimitsFailBeforeAnythingChanges) {
  std::string links = "<hyperlinks>";
  // Fills column C with exactly as many links as the limit allows. They have only locations, so no
  // relationships are needed, and A2 stays free for the attempt to add one more.
  for (int r = 1; r <= 65530; ++r) links += "<hyperlink ref=\"C" + std::to_string(r) + "\" location=\"A1\"/>";
  links += "</hyperlinks>";
  Open(std::string(kData) + links);
  try {
    sheet_->GetHyperlinks()->Add(*sheet_->Cells()->Item(2, 1), "https://x/");
    // Reached only if Add did not throw; FAIL ends the test there, since the checks after it would
    // mean nothing.
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot add a hyperlink to A2 on worksheet 'Sheet1' of workbook '"),
              std::string::npos);
    EXPECT_NE(std::string(e.what()).find("the worksheet already has 65,530 hyperlinks, the most a worksheet can hold"),
              std::string::npos)
        << e.what();
  }
  // The refused link must leave no trace, not even in the count.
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
  // The address set before the failed attempt is still in place, so the length is checked before
  // the link is touched.
  EXPECT_EQ(Address(5, 3), "https://y/#A1");  // the link's location stays
}

// Cell texts hold what XML cannot (the spreadsheet application writes U+0001 as _x0001_);
// an address made of them must still give parts that every reader can parse.
TEST_F(LinkedWorkbook, AddressesOfTextsXmlCannotHoldGiveWellFormedParts) {
  Open(
      "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Head</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a#b_x0001_c</t></is></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>x_xFFFE_y</t></is></c></row>"
      "<row r=\"4\"><c r=\"A4\" t=\"inlineStr\"><is><t>p#q_xFFFF_</t></is></c></row></sheetData>",
      Rel("rId1", "https://old/"));
  for (int row = 2; row <= 4; ++row) {
    // The value comes back with its escapes decoded, so _x0001_ is now the single character
    // U+0001. std::get throws if the cell did not yield text, which fails the test.
    const std::string text = std::get<std::string>(sheet_->Cells()->Item(row, 1)->Value());
    sheet_->GetHyperlinks()->Add(*sheet_->Cells()->Item(row, 1), "https://x/" + text);
  }
  // The '#' comes from the cell's text and still splits the address, so the control character ends
  // up in the location and is encoded there. Row 3 has its character in the target, row 4 in the
  // location again.
  EXPECT_EQ(Address(2, 1), "https://x/a#b%01c");
  EXPECT_EQ(Address(3, 1), "https://x/x%EF%BF%BEy");
  EXPECT_EQ(Address(4, 1), "https://x/p#q%EF%BF%BF");
  auto parts = SaveAndRead();  // xmllint reads every written part
  for (const char* part : {"xl/worksheets/sheet1.xml", "xl/worksheets/_rels/sheet1.xml.rels"}) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(parts[part].c_str())) << part;
    // Checked on the raw bytes as well, since a lenient parser might accept a character that XML
    // 1.0 forbids.
    EXPECT_EQ(parts[part].find('\x01'), std::string::npos) << part;
    // EF BF BE is U+FFFE in UTF-8.
    EXPECT_EQ(parts[part].find("\xEF\xBF\xBE"), std::string::npos) << part;
  }
}

// Part names compare without regard to case, so a relationship may name a worksheet part
// stored with capitals; its new relationships part goes beside it under the stored name.
TEST(PartNames, ANewRelationshipsPartTakesTheSpellingOfItsStoredPart) {
  kolvard::test::TempDir dir;
  Parts parts = MinimalParts(Worksheet(kData));
  // Only the stored entry gets the capital S. The workbook's relationships and the content types
  // still say sheet1.xml, so the engine has to match the two without regard to case.
  parts["xl/worksheets/Sheet1.xml"] = parts["xl/worksheets/sheet1.xml"];
  parts.erase("xl/worksheets/sheet1.xml");
  const auto path = dir / "caps.xlsx";
  WritePackage(path, parts);
  const auto before = dir / "before.xlsx";
  std::filesystem::copy_file(path, before);
  auto wb = OpenFresh(path);
  auto sheet = FirstSheet(wb);
  sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/a");
  wb->Save(0);
  const auto saved = kolvard::test::ReadZipEntries(path);
  // The name must follow the stored entry and not the spelling in the workbook's relationships.
  // The second check makes sure that no part was written under that other spelling too.
  EXPECT_TRUE(saved.contains("xl/worksheets/_rels/Sheet1.xml.rels"));
  EXPECT_FALSE(saved.contains("xl/worksheets/_rels/sheet1.xml.rels"));
  EXPECT_NO_NEW_SCHEMA_FINDINGS(before, path);
  // Read again, the link is found through the new part.
  EXPECT_EQ(FirstSheet(OpenFresh(path))->Cells()->Item(2, 1)->GetHyperlinks()->Item(1)->Address(), "https://x/a");
}

}  // namespace
}  // namespace kolvard::ooxml::test
