// The tag reader and the sheet scanner over a streamed part, with windows small enough that
// every token straddles a refill somewhere.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "automation/excel_objects.h"
#include "automation/ooxml/format_error.h"
#include "automation/ooxml/package.h"
#include "automation/ooxml/save.h"
#include "automation/ooxml/sheet_scanner.h"
#include "automation/ooxml/xml_tokenizer.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

using Token = std::tuple<XmlTokenizer::TagKind, std::string, std::uint64_t, std::uint64_t>;

// Every tag of the text in order, as the tokenizer reads it.
std::vector<Token> Tokens(XmlTokenizer& xml) {
  std::vector<Token> out;
  std::uint64_t pos = 0;
  while (true) {
    xml.KeepFrom(pos);
    const std::uint64_t lt = xml.FindChar('<', pos);
    if (lt == XmlTokenizer::npos) return out;
    const XmlTokenizer::Tag tag = xml.ReadTag(lt);
    out.emplace_back(tag.kind, std::string(xml.NameOf(tag)), tag.start, tag.end);
    pos = tag.end;
  }
}

class StreamedPart {
 public:
  explicit StreamedPart(const std::string& text) {
    Parts parts = MinimalParts(Worksheet("<sheetData/>"));
    parts["x/part.xml"] = text;
    // Stored, so that it is read a chunk at a time.
    WritePackage(dir_ / "p.xlsx", parts, {"x/part.xml"});
    package_ = std::make_unique<Package>((dir_ / "p.xlsx").string());
  }
  XmlTokenizer Tokenizer(std::size_t chunk) {
    return XmlTokenizer([this] { return package_->Stream("x/part.xml"); }, "x/part.xml", chunk);
  }
  const Package& Pkg() const { return *package_; }

 private:
  kolvard::test::TempDir dir_;
  std::unique_ptr<Package> package_;
};

TEST(XmlTokenizer, TokensStraddlingEveryRefillReadAsInAWholeText) {
  const std::string text =
      "<?xml version=\"1.0\"?><!-- a > comment --><root a='x>y' b=\"<\">"
      "<![CDATA[ <not> ]]><x:row r=\"1\"/>text<row>\n<c  s = \"2\" >v</c></row ></root>";
  XmlTokenizer whole(text, "x/part.xml");
  const std::vector<Token> expected = Tokens(whole);
  ASSERT_EQ(expected.size(), 10u);
  StreamedPart part(text);
  for (std::size_t chunk = 1; chunk <= 24; ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    XmlTokenizer streamed = part.Tokenizer(chunk);
    EXPECT_EQ(Tokens(streamed), expected);
  }
}

TEST(XmlTokenizer, FindsTextAcrossARefillAndGoesBackForDroppedBytes) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "<r>" + std::to_string(i) + "</r>";
  StreamedPart part(text);
  XmlTokenizer xml = part.Tokenizer(5);
  const std::uint64_t hit = xml.FindText("</r><r>150<", 0);
  EXPECT_EQ(hit, text.find("</r><r>150<"));
  xml.KeepFrom(hit);
  xml.FindText("199", hit);
  EXPECT_GT(xml.WindowStart(), 10u);
  EXPECT_EQ(xml.View(0, 9), "<r>0</r><");  // behind the window: read again from the start
  EXPECT_EQ(xml.WholeText(), text);
}

struct RefusalCase {
  const char* name;
  std::string text;
  std::string message;
};

TEST(XmlTokenizer, RefusalsAreTheSameAtEveryRefill) {
  const RefusalCase cases[] = {
      {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x\">]><r/>",
       "x/part.xml contains a document type declaration, which workbook parts never have"},
      {"truncated", "<r><c a=\"1", "x/part.xml ends in the middle of its XML (the part is truncated or damaged)"},
      {"unclosed comment", "<r><!-- never",
       "x/part.xml ends in the middle of its XML (the part is truncated or damaged)"},
      {"nameless", "<r>< x/></r>", "x/part.xml is not well-formed XML (a tag without a name at byte 3)"},
      {"lt in tag", "<r><c a=1 <x/></r>", "x/part.xml is not well-formed XML ('<' inside a tag at byte 10)"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    StreamedPart part(c.text);
    for (std::size_t chunk : {1u, 2u, 3u, 7u, 64u}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      XmlTokenizer xml = part.Tokenizer(chunk);
      try {
        Tokens(xml);
        ADD_FAILURE() << "no error";
      } catch (const FormatError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
}

// An element that holds none of its own name (a row, a cell, a string item) ends at the
// first end tag of that name, unless a comment, CDATA section or processing instruction
// hides it or it is that of a longer name. Read through the window at every refill, and from
// bytes at hand, which either agree or leave the element to the window's reading.
TEST(XmlTokenizer, ElementEndsAtItsOwnEndTagAtEveryRefill) {
  const struct {
    const char* name;
    std::string element;
  } cases[] = {
      {"plain", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"},
      {"blank in the end tag", "<row><c/></row >"},
      {"empty", "<row r='1'/>"},
      {"comment", "<row><!-- </row> --><c/></row>"},
      {"cdata", "<row><c><is><t><![CDATA[</row>]]></t></is></c></row>"},
      {"processing instruction", "<row><?pi </row>?></row>"},
      {"longer name", "<row><rowx></rowx></row>"},
      {"prefixed", "<x:row><x:c/></x:row>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "<r>" + c.element + "<tail/></r>";
    const std::uint64_t end = 3 + c.element.size();
    StreamedPart part(text);
    for (std::size_t chunk : {1u, 2u, 3u, 5u, 8u, 64u}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      XmlTokenizer xml = part.Tokenizer(chunk);
      const XmlTokenizer::Tag start = xml.ReadTag(3);
      EXPECT_EQ(xml.ElementEnd(start), end);
      // No end tag before the limit: none at all for the element's reading to find.
      EXPECT_EQ(xml.ElementEnd(start, start.end),
                start.kind == XmlTokenizer::TagKind::kEmpty ? end : XmlTokenizer::npos);
    }
    XmlTokenizer::Tag tag{};
    ASSERT_EQ(XmlTokenizer::ReadTagIn(text, 3, tag), XmlTokenizer::TagRead::kTag);
    if (tag.kind == XmlTokenizer::TagKind::kStart) {
      const std::uint64_t atHand = XmlTokenizer::ElementEndIn(text, tag.end, XmlTokenizer::NameIn(text, tag));
      if (atHand != XmlTokenizer::npos) {
        EXPECT_EQ(atHand, end);
      }
    }
  }
}

// A sheet whose rows and cells cross refills of a small window, read in order, then back
// from the start, then the whole part.
TEST(SheetScannerStreamed, ReadsCellsAcrossRefillsAndGoesBack) {
  std::string rows;
  for (int r = 1; r <= 300; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>" +
            std::string(static_cast<std::size_t>(r % 37), 'x') + std::to_string(r) + "</t></is></c></row>";
  }
  const std::string sheet = Worksheet("<sheetData>" + rows +
                                      "</sheetData><hyperlinks><hyperlink ref=\"A2\" "
                                      "location=\"B1\"/></hyperlinks>");
  StreamedPart part(sheet);
  for (std::size_t chunk : {13u, 100u, 4096u}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    SheetScanner scanner([&] { return part.Pkg().Stream("x/part.xml"); }, "x/part.xml", {"hyperlinks"}, chunk);
    auto textOf = [&](int r) {
      const CellSpan* cell = scanner.FindCell(r, 1);
      if (!cell) return std::string("(none)");
      return std::string(scanner.ParseCell(*cell).child("is").child("t").text().get());
    };
    for (int r : {1, 2, 150, 151, 300, 3, 299}) {
      SCOPED_TRACE("row " + std::to_string(r));
      EXPECT_EQ(textOf(r), std::string(static_cast<std::size_t>(r % 37), 'x') + std::to_string(r));
      if (r == 150) scanner.ScanAll();
    }
    EXPECT_EQ(textOf(301), "(none)");
    ASSERT_EQ(scanner.TopLevel().size(), 2u);
    EXPECT_EQ(scanner.TopLevel()[1].text, "<hyperlinks><hyperlink ref=\"A2\" location=\"B1\"/></hyperlinks>");
    EXPECT_EQ(scanner.Bytes(), sheet);
  }
}

// A part read a chunk at a time from its first rows and scanned to the end is held whole
// and saved from memory; one whose first reads were further down has let its start go and
// is read again for the save. Both must write the same part.
TEST(SheetScannerStreamed, SavingFromTheHeldPartOrAfreshWritesTheSameBytes) {
  std::string rows;
  for (int r = 1; r <= 6000; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>row " +
            std::to_string(r) + " of the sheet, long enough</t></is></c></row>";
  }
  const std::string sheet = Worksheet("<sheetData>" + rows + "</sheetData>");
  ASSERT_GT(sheet.size(), 2 * XmlTokenizer::kDefaultChunk);
  {
    StreamedPart part(sheet);
    SheetScanner fromTop([&] { return part.Pkg().Stream("x/part.xml"); }, "x/part.xml");
    ASSERT_NE(fromTop.FindRow(1), nullptr);
    fromTop.ScanAll();
    ASSERT_TRUE(fromTop.Held().has_value());
    EXPECT_EQ(*fromTop.Held(), sheet);
    SheetScanner fromBelow([&] { return part.Pkg().Stream("x/part.xml"); }, "x/part.xml");
    ASSERT_NE(fromBelow.FindRow(5500), nullptr);
    fromBelow.ScanAll();
    EXPECT_FALSE(fromBelow.Held().has_value());
  }

  kolvard::test::TempDir dir;
  WritePackage(dir / "book.xlsx", MinimalParts(sheet), {"xl/worksheets/sheet1.xml"});
  std::map<std::string, std::string> saved[2];
  const int firstRead[2] = {1, 5500};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("first read at row " + std::to_string(firstRead[i]));
    auto wb = OpenFresh(dir / "book.xlsx");
    auto sheetObject = FirstSheet(wb);
    EXPECT_EQ(sheetObject->Cells()->Item(firstRead[i], 1)->Value(),
              automation::Variant("row " + std::to_string(firstRead[i]) + " of the sheet, long enough"));
    for (int r : {2, 5990}) sheetObject->GetHyperlinks()->Add(*sheetObject->Cells()->Item(r, 1), "https://x.test/");
    const auto out = dir / ("out" + std::to_string(i) + ".xlsx");
    wb->SaveCopyAs(out.string(), 0);
    wb->Close(0);
    saved[i] = kolvard::test::ReadZipEntries(out);
    ASSERT_EQ(saved[i].count("xl/worksheets/sheet1.xml"), 1u);
  }
  const std::string& part = saved[0]["xl/worksheets/sheet1.xml"];
  EXPECT_EQ(part, saved[1]["xl/worksheets/sheet1.xml"]);
  EXPECT_NE(part.find("<hyperlink ref=\"A5990\""), std::string::npos);
  EXPECT_NE(part.find("of the sheet, long enough</t></is></c></row></sheetData>"), std::string::npos);
}

// A part up to the whole-part limit is inflated and deflated in one call (from a few MiB, in
// pieces on as many threads), a larger one streamed; either way its last row reads back, and
// the package written holds the part's bytes under their checksum.
TEST(SheetScannerStreamed, PartsOnEitherSideOfTheWholePartLimitAreWrittenAlike) {
  kolvard::test::TempDir dir;
  for (const std::uint64_t atLeast : {std::uint64_t{1} << 20, std::uint64_t{5} << 20, kWholePartLimit + (1u << 20)}) {
    SCOPED_TRACE("a sheet of at least " + std::to_string(atLeast) + " bytes");
    std::string rows;
    int count = 0;
    while (rows.size() < atLeast) {
      ++count;
      rows += "<row r=\"" + std::to_string(count) + "\"><c r=\"A" + std::to_string(count) +
              "\" t=\"inlineStr\"><is><t>row " + std::to_string(count) +
              " of a sheet made long enough to cross the limit</t></is></c></row>";
    }
    const auto in = dir / ("in" + std::to_string(count) + ".xlsx");
    const auto out = dir / ("out" + std::to_string(count) + ".xlsx");
    WritePackage(in, MinimalParts(Worksheet("<sheetData>" + rows + "</sheetData>")));
    auto wb = OpenFresh(in);
    auto sheet = FirstSheet(wb);
    EXPECT_EQ(sheet->Cells()->Item(count, 1)->Value(),
              automation::Variant("row " + std::to_string(count) + " of a sheet made long enough to cross the limit"));
    for (int r : {2, count}) sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(r, 1), "https://x.test/");
    wb->SaveCopyAs(out.string(), 0);
    wb->Close(0);
    // Every entry is read to its end, where libzip checks the stored CRC.
    auto entries = kolvard::test::ReadZipEntries(out);
    ASSERT_EQ(entries.count("xl/worksheets/_rels/sheet1.xml.rels"), 1u);
    const std::string& part = entries["xl/worksheets/sheet1.xml"];
    EXPECT_GT(part.size(), atLeast);
    EXPECT_NE(part.find("<hyperlink ref=\"A" + std::to_string(count) + "\""), std::string::npos);
    EXPECT_NE(part.find(std::to_string(count) + " of a sheet made long enough to cross the limit</t></is></c></row>"
                                                "</sheetData>"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace kolvard::ooxml::test
