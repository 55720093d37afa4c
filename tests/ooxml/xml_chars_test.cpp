// The check every written part passes before a save puts it in place: bytes that XML 1.0
// cannot hold are refused wherever the writer's pieces happen to cut them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "automation/errors.h"
#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_chars.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

// Fed whole and in two pieces cut at every byte: the verdict must not depend on the cut.
bool Accepted(const std::string& bytes, std::size_t cut) {
  XmlCharsCheck check("part.xml");
  try {
    check.Feed(bytes.data(), cut);
    check.Feed(bytes.data() + cut, bytes.size() - cut);
    check.Finish();
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

TEST(XmlCharsCheck, RefusesWhatXmlCannotHoldWhereverThePiecesAreCut) {
  struct {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"plain text and entities", "<a b=\"&amp;&#10;&#x9;\">x &lt; y</a>", true},
      {"UTF-8 text, up to four bytes", "<a>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</a>", true},
      {"an ampersand in a CDATA section", "<a><![CDATA[a & b]]></a>", true},
      {"a raw control character", "<a>b\x01</a>", false},
      {"a reference to a control character", "<a>&#1;</a>", false},
      {"a hexadecimal reference to a noncharacter", "<a b=\"&#xFFFE;\"/>", false},
      {"a reference past U+10FFFF", "<a>&#x110000;</a>", false},
      {"U+FFFF as UTF-8", "<a>\xEF\xBF\xBF</a>", false},
      {"a surrogate as UTF-8", "<a>\xED\xA0\x80</a>", false},
      {"a stray continuation byte", "<a>\x80</a>", false},
      {"an overlong form", "<a>\xC0\xAF</a>", false},
      {"a character cut short at the end", "<a/>\xE2\x82", false},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      EXPECT_EQ(Accepted(c.bytes, cut), c.accepted) << c.name << ", cut at " << cut;
    }
  }
}

// A sheet that already holds a reference to U+0001 (a reader that follows XML refuses it):
// the save that would copy it on is refused, and the file stays as it was.
TEST(XmlCharsCheck, ASaveThatWouldWriteSuchAPartLeavesTheFileAsItWas) {
  kolvard::test::TempDir dir;
  const auto path = dir / "ref.xlsx";
  WritePackage(path, MinimalParts(Worksheet(
                         "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Head&#1;</t></is></c></row>"
                         "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>")));
  const std::string before = kolvard::test::ReadFileBytes(path);
  auto wb = OpenFresh(path);
  auto sheet = FirstSheet(wb);
  sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/a");
  try {
    wb->Save(0);
    FAIL() << "saved";
  } catch (const automation::EOleException& e) {
    EXPECT_NE(std::string(e.what()).find("xl/worksheets/sheet1.xml would not be well-formed XML"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(kolvard::test::ReadFileBytes(path), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".kolvard-"), std::string::npos) << "left " << entry.path();
  }
}

}  // namespace
}  // namespace kolvard::ooxml::test
