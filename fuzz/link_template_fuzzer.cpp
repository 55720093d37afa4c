// The link-template rule: the input is the template, then (after a NUL byte) the cell text.

#include "core/link_template.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = kolvard::fuzz::AsText(data, size);
  std::size_t nul = input.find('\0');
  std::string linkTemplate(input.substr(0, nul));
  std::string text = nul == std::string_view::npos ? "cell" : std::string(input.substr(nul + 1));
  try {
    kolvard::FormatLinkTemplate(linkTemplate, text);
  } catch (const kolvard::ELinkTemplateError&) {
  }
  return 0;
}
