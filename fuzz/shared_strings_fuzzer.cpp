// The shared-strings table, read item by item as cells ask for it.

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/shared_strings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kolvard::ooxml::FormatError;
  try {
    kolvard::ooxml::SharedStrings table(std::string(kolvard::fuzz::AsText(data, size)), "xl/sharedStrings.xml");
    // Out of order first, as cells of a sheet ask, then the whole table.
    table.At(3);
    table.At(0);
    const std::size_t count = table.Size();
    for (std::size_t i = 0; i < count && i < 4096; ++i) table.At(i);
    table.At(count);
  } catch (const FormatError&) {
  }
  return 0;
}
