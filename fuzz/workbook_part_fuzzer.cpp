// The workbook part (and its relationships) inside an otherwise sound package.

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = kolvard::fuzz::ScratchPath("workbook.xlsx");
  // The input is the workbook part; after a NUL byte, if any, its relationships part.
  std::string_view input = kolvard::fuzz::AsText(data, size);
  std::size_t nul = input.find('\0');
  std::map<std::string, std::string> parts = kolvard::fuzz::SoundPackage();
  parts["xl/workbook.xml"] = std::string(input.substr(0, nul));
  if (nul != std::string_view::npos) parts["xl/_rels/workbook.xml.rels"] = std::string(input.substr(nul + 1));
  kolvard::fuzz::WritePackage(path, parts);
  kolvard::fuzz::ExerciseWorkbook(path);
  return 0;
}
