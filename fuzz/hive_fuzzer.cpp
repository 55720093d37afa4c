// The settings file's parser, and the writer given what it read: what is written must read
// back the same.

#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "settings/hive_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kolvard::settings;
  Hive hive;
  try {
    hive = ParseHive(kolvard::fuzz::AsText(data, size));
  } catch (const EHiveParseError&) {
    return 0;
  }
  // An error from here on escapes: the writer wrote what its own parser refuses.
  const std::string written = FormatHive(hive);
  if (FormatHive(ParseHive(written)) != written) std::abort();
  return 0;
}
