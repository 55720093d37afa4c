// The worksheet scanner and cell reader: the input is a worksheet part (after a NUL byte,
// if any, its relationships part) inside an otherwise sound package.

#include "fuzz/fuzz_support.h"

namespace {

const char* kTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>";
const char* kPackageRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
const char* kWorkbook =
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
const char* kWorkbookRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
    "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
const char* kStrings =
    "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si>"
    "<si><r><t>b</t></r></si></sst>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = kolvard::fuzz::ScratchPath("sheet.xlsx");
  std::string_view input = kolvard::fuzz::AsText(data, size);
  std::size_t nul = input.find('\0');
  std::map<std::string, std::string> parts = {{"[Content_Types].xml", kTypes},
                                              {"_rels/.rels", kPackageRels},
                                              {"xl/workbook.xml", kWorkbook},
                                              {"xl/_rels/workbook.xml.rels", kWorkbookRels},
                                              {"xl/sharedStrings.xml", kStrings},
                                              {"xl/worksheets/sheet1.xml", std::string(input.substr(0, nul))}};
  if (nul != std::string_view::npos) {
    parts["xl/worksheets/_rels/sheet1.xml.rels"] = std::string(input.substr(nul + 1));
  }
  kolvard::fuzz::WritePackage(path, parts);
  kolvard::fuzz::ExerciseWorkbook(path);
  return 0;
}
