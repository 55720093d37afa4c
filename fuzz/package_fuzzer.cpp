// The whole package from untrusted bytes: the zip-level checks, the content types, the
// workbook part, styles, shared strings, worksheets and their links, read and edited.

#include "fuzz/fuzz_support.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = kolvard::fuzz::ScratchPath("package.xlsx");
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kolvard::fuzz::ExerciseWorkbook(path);
  return 0;
}
