// The styles part: which cell formats are dates, and the hyperlink look a pass adds.

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/styles.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kolvard::ooxml;
  try {
    Styles styles(std::string(kolvard::fuzz::AsText(data, size)), "xl/styles.xml");
    for (std::int64_t xf = -1; xf < 8; ++xf) styles.IsDateXf(xf);
    for (std::uint32_t xf : {0u, 1u, 2u, 7u, 100000u}) styles.HyperlinkXfFor(xf);
    styles.Serialize();
  } catch (const FormatError&) {
  }
  return 0;
}
