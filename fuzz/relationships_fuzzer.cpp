// A relationships part: reading, resolving its targets, and the edits a pass makes.

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/relationships.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kolvard::ooxml;
  try {
    Relationships rels(std::string(kolvard::fuzz::AsText(data, size)), "xl/worksheets/_rels/sheet1.xml.rels");
    std::vector<std::string> ids;
    for (const Relationship& rel : rels.All()) {
      ResolveTarget("xl/worksheets/sheet1.xml", rel.target);
      ids.push_back(rel.id);
    }
    for (const std::string& id : ids) {
      auto rel = rels.ById(id);
      // Adding while holding what a lookup gave: the lookup must stay good.
      std::string added = rels.Add(kHyperlinkRelType, "https://example.org/", true);
      if (rel && RelTypeIs(rel->type, "hyperlink")) {
        rels.SetTarget(id, rel->target + "x");
        rels.Remove(id);
      }
      rels.ById(added);
    }
    rels.FirstOfType("hyperlink");
    rels.Serialize();
  } catch (const FormatError&) {
  }
  return 0;
}
