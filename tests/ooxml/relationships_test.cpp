// The relationships table under a pass: ids handed out, found, removed and written.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "automation/ooxml/relationships.h"

namespace kolvard::ooxml::test {
namespace {

// Drives a Relationships table by hand, without a workbook, through the edits a save may need. The
// first test starts from kPart, whose ids are odd on purpose, and follows added, removed and
// retargeted entries through lookups. The second writes new entries out and compares the streamed
// bytes with the serialized text.
constexpr const char* kPart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
    "Target=\"https://old.test/\" TargetMode=\"External\"/>"
    "<Relationship Id=\"rId007\" Type=\"urn:other\" Target=\"x.xml\"/>"
    "<Relationship Id=\"rId5x\" Type=\"urn:other\" Target=\"y.xml\"/>"
    "</Relationships>";

TEST(RelationshipsTable, IdsHandedOutAreNewFoundAndNeverReused) {
  Relationships table(kPart, "xl/worksheets/_rels/sheet1.xml.rels");
  // Ids are only put in, never taken out, so an id that is handed out again after its removal is
  // caught as well.
  std::set<std::string> ids = {"rId3", "rId007", "rId5x"};
  std::vector<std::string> added;
  for (int i = 0; i < 5; ++i) {
    added.push_back(table.Add(kHyperlinkRelType, "https://new.test/" + std::to_string(i), true));
    EXPECT_TRUE(ids.insert(added.back()).second) << added.back();
  }
  // Numbers go on from the highest the part uses, "rId007" counting as 7.
  EXPECT_EQ(added.front(), "rId8");
  for (int i = 0; i < 5; ++i) {
    auto rel = table.ById(added[i]);
    ASSERT_TRUE(rel) << added[i];
    EXPECT_EQ(rel->target, "https://new.test/" + std::to_string(i));
    EXPECT_EQ(rel->type, kHyperlinkRelType);
  }
  // An id written with leading zeros is its own id, not the number's.
  ASSERT_TRUE(table.ById("rId007"));
  EXPECT_EQ(table.ById("rId007")->target, "x.xml");
  EXPECT_FALSE(table.ById("rId08"));
  EXPECT_FALSE(table.ById("rId99"));

  table.Remove(added[1]);
  table.Remove("rId3");
  EXPECT_FALSE(table.ById(added[1]));
  EXPECT_FALSE(table.ById("rId3"));
  table.SetTarget(added[2], "https://changed.test/");
  EXPECT_EQ(table.ById(added[2])->target, "https://changed.test/");
  // rId3 and rId9 are free by now, yet neither may come back.
  const std::string next = table.Add(kHyperlinkRelType, "https://after.test/", true);
  EXPECT_TRUE(ids.insert(next).second) << next;

  // A removed entry may still be listed with an empty id, so those are skipped: 3 read + 5 added -
  // 2 removed + 1 added = 7.
  std::size_t live = 0;
  for (const Relationship& rel : table.All()) live += rel.id.empty() ? 0 : 1;
  EXPECT_EQ(live, 7u);
  EXPECT_EQ(table.FirstOfType("hyperlink")->id, "rId8");
}

TEST(RelationshipsTable, WrittenEntriesAreEscapedAndTheSizeIsExact) {
  Relationships table("", "xl/worksheets/_rels/sheet1.xml.rels");
  table.Add(kHyperlinkRelType, "https://x.test/?a=1&b=\"2\"<>\t", true);
  table.Add("urn:type&more", "plain", false);
  const std::unique_ptr<PartSource> source = table.Streamed();
  // The 16 spare bytes let a source that writes more than its Size() show up as a longer result.
  std::string bytes(source->Size() + 16, '\0');
  bytes.resize(source->Read(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes.size(), source->Size());
  EXPECT_EQ(bytes, table.Serialize());
  // The tab is written as &#9; because an XML reader turns a bare tab in an attribute into a
  // blank.
  EXPECT_NE(bytes.find("<Relationship Id=\"rId1\" Type=\"" + std::string(kHyperlinkRelType) +
                       "\" Target=\"https://x.test/?a=1&amp;b=&quot;2&quot;&lt;&gt;&#9;\" TargetMode=\"External\"/>"),
            std::string::npos)
      << bytes;
  EXPECT_NE(bytes.find("<Relationship Id=\"rId2\" Type=\"urn:type&amp;more\" Target=\"plain\"/></Relationships>"),
            std::string::npos)
      << bytes;
}

}  // namespace
}  // namespace kolvard::ooxml::test
