// The worksheet scanner and cell reader: the input is a worksheet part (after a NUL byte,
// if any, its relationships part) inside an otherwise sound package.

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = kolvard::fuzz::ScratchPath("sheet.xlsx");
  std::string_view input = kolvard::fuzz::AsText(data, size);
  std::size_t nul = input.find('\0');
  std::map<std::string, std::string> parts = kolvard::fuzz::SoundPackage();
  parts["xl/worksheets/sheet1.xml"] = std::string(input.substr(0, nul));
  if (nul != std::string_view::npos) {
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = std::string(input.substr(nul + 1));
  }
  kolvard::fuzz::WritePackage(path, parts);
  kolvard::fuzz::ExerciseWorkbook(path);
  return 0;
}
