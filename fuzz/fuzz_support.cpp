/*
 * Builds workbook packages on disk and drives the document reader and editor over them. A target
 * can take the sound parts, swap in fuzzed bytes, write the package to a scratch path and exercise
 * it there, or exercise a file it wrote itself. Refusals are caught at two levels: around a single
 * cell read or link edit, so the pass goes on, and around the whole workbook, so it ends.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <stdexcept>

#include "automation/ooxml/document.h"
#include "automation/ooxml/format_error.h"

namespace kolvard::fuzz {

std::map<std::string, std::string> SoundPackage() {
  // The parts form a chain: _rels/.rels leads to xl/workbook.xml, whose sheet carries r:id rId1,
  // which the workbook's relationships resolve to worksheets/sheet1.xml. Renaming an id or a part
  // here breaks the chain for the targets that replace only one link of it.
  return {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml",
       "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>a</t></si>"
       "<si><r><t>b</t></r></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>"},
  };
}

void WritePackage(const std::string& path, const std::map<std::string, std::string>& parts) {
  int error = 0;
  // ZIP_TRUNCATE drops the archive left by the previous input, so its parts cannot leak into this
  // one.
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot write the scratch package " + path);
  for (const auto& [name, bytes] : parts) {
    // libzip neither copies nor frees these bytes (the last argument is 0) and reads them only in
    // zip_close, so `parts` must stay unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
      // The archive takes over the source only when the add succeeds; after a failure it is still
      // ours to free.
      zip_source_free(source);
      continue;  // a name libzip refuses
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it has to be discarded before throwing.
    zip_discard(archive);
    throw std::runtime_error("cannot write the scratch package " + path);
  }
}

std::string ScratchPath(const char* name) {
  std::filesystem::path folder = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path();
  // The process id keeps parallel fuzzing processes off each other's files; within one process the
  // same name gives the same path, which is overwritten.
  return (folder / ("kolvard-fuzz-" + std::to_string(getpid()) + "-" + name)).string();
}

void ExerciseWorkbook(const std::string& path) {
  using ooxml::CellPos;
  using ooxml::CellRect;
  try {
    ooxml::WorkbookDocument doc(path, "fuzz.xlsx");
    // The caps bound the time per input: at most 4 sheets of 8 x 4 cells, so 128 cell reads.
    for (std::size_t sheet = 0; sheet < doc.WorksheetCount() && sheet < 4; ++sheet) {
      for (std::int32_t row = 1; row <= 8; ++row) {
        for (std::int32_t col = 1; col <= 4; ++col) {
          try {
            doc.CellValue(sheet, CellPos{row, col});
          } catch (const ooxml::FormatError&) {
          }
        }
      }
      std::vector<std::uint32_t> links = doc.AllHyperlinks(sheet);
      // Not guarded on its own: a refusal here skips the edits and the remaining sheets.
      for (std::uint32_t id : links) doc.HyperlinkAddress(sheet, id);
      try {
        doc.AddHyperlink(sheet, CellRect{CellPos{2, 1}, CellPos{2, 1}}, {"https://example.org/a", {}, {}, {}});
      } catch (const ooxml::FormatError&) {
      }
      // A1:D8 includes A2, so a link added there just before can be among those replaced.
      for (std::uint32_t id : doc.HyperlinksCovering(sheet, CellRect{CellPos{1, 1}, CellPos{8, 4}})) {
        try {
          doc.SetHyperlinkAddress(sheet, id, CellPos{2, 1}, "https://example.org/b#x");
        } catch (const ooxml::FormatError&) {
        }
      }
      // The ids are fetched afresh, because `links` was taken before the edits.
      for (std::uint32_t id : doc.AllHyperlinks(sheet)) doc.HyperlinkAddress(sheet, id);
    }
  } catch (const ooxml::FormatError&) {
  }
}

}  // namespace kolvard::fuzz
