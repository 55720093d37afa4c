// The content-types part: lookups, and the additions a save makes.

#include "automation/ooxml/content_types.h"
#include "automation/ooxml/format_error.h"
#include "fuzz/fuzz_support.h"

// Parses the input as one content-types object, queries it, edits it and serializes it, so each
// step sees the edits before it. A FormatError at any step ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kolvard::ooxml;
  try {
    ContentTypes types{std::string(kolvard::fuzz::AsText(data, size))};
    // The names vary in leading slash, letter case and extension, down to an empty one.
    for (const char* part :
         {"/xl/workbook.xml", "xl/worksheets/sheet1.xml", "_rels/.rels", "XL/STYLES.XML", "", "noextension", "a.b.c"}) {
      types.Of(part);
    }
    types.EnsureDefault("rels", "application/vnd.openxmlformats-package.relationships+xml");
    types.Cover("xl/styles.xml", "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
    types.Serialize();
  } catch (const FormatError&) {
  }
  return 0;
}
