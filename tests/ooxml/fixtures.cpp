/*
 * Builds small workbooks part by part and opens them through the engine, so that a test can
 * control the exact XML or leave a part out. A test wraps its sheet body with Worksheet, passes
 * that to MinimalParts, alters the resulting map as it likes and hands it to WritePackage, which
 * turns each pair into a zip entry. OpenFresh and FirstSheet then lead to the object model. The
 * parts refer to one another by name and relationship id, so a change to one of them may need a
 * matching change in another.
 */
#include "tests/ooxml/fixtures.h"

#include <zip.h>

#include <stdexcept>

#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {

// Declares the r prefix on the root, so a body may use r:id without declaring it. Tests that quote
// byte positions or cut off the closing tag depend on this exact text.
std::string Worksheet(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
         body + "</worksheet>";
}

// `sheetXml` is the complete part, not just a body, which lets a caller pass XML that Worksheet()
// would not produce.
Parts MinimalParts(const std::string& sheetXml) {
  Parts parts;
  // The defaults go by extension, so a relationships part that a test adds needs no entry here. A
  // part with another content type would need an Override.
  parts["[Content_Types].xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
      "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
      "</Types>";
  parts["_rels/.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>";
  parts["xl/workbook.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  // Targets are relative to xl/, the folder of the workbook part. rId1 is the id that the sheet
  // element in xl/workbook.xml refers to.
  parts["xl/_rels/workbook.xml.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
      "Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rId3\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
      "Target=\"sharedStrings.xml\"/>"
      "</Relationships>";
  // Cells choose a format by position in cellXfs: 0 is plain, 1 the built-in date format 14, 2 a
  // custom date, 3 a number with the quoted text "Days:", 4 a centred cell with the bold red font.
  // The quoted text contains d, y and s, which would be date codes outside the quotes.
  parts["xl/styles.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"&quot;Days:&quot;\\ 0.00\"/></numFmts>"
      "<fonts count=\"2\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
      "<scheme val=\"minor\"/></font>"
      "<font><b/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"5\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
      "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>"
      "<xf numFmtId=\"4\" fontId=\"1\" fillId=\"1\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyFill=\"1\">"
      "<alignment horizontal=\"center\"/></xf></cellXfs>"
      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
      "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";
  // Four strings, each a different reading problem. Index 0 is plain. Index 1 joins its runs to
  // "Rich " and must leave out the phonetic text. Index 2 holds escapes: _x000D_ is a carriage
  // return and _x005F_ an underscore, so the end reads as a literal _x0041_. Index 3 is two blanks
  // that must survive.
  parts["xl/sharedStrings.xml"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"4\" uniqueCount=\"4\">"
      "<si><t>Name</t></si>"
      "<si><r><t>Ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch </t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>"
      "<si><t>a_x000D_b_x005F_x0041_</t></si>"
      "<si><t xml:space=\"preserve\">  </t></si>"
      "</sst>";
  parts["xl/worksheets/sheet1.xml"] = sheetXml;
  return parts;
}

// The empty set means that no part is forced to be stored, which leaves the compression to libzip.
void WritePackage(const std::filesystem::path& path, const Parts& parts) { WritePackage(path, parts, {}); }

void WritePackage(const std::filesystem::path& path, const Parts& parts, const std::set<std::string>& stored) {
  int err = 0;
  // ZIP_TRUNCATE discards an archive already at this path, so a test may write the same file again
  // and again.
  zip_t* archive = zip_open(kolvard::test::ZipName(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!archive) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, bytes] : parts) {
    // An empty value stands for "leave this part out". The worksheet is exempt, so a test can
    // write a sheet part of zero bytes.
    if (bytes.empty() && name != "xl/worksheets/sheet1.xml") continue;
    // The final 0 keeps ownership of the buffer here. libzip reads it only in zip_close, so the
    // strings in `parts` must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0 || (stored.count(name) &&
                      zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0)) {
      throw std::runtime_error("cannot add " + name + " to " + path.string());
    }
  }
  // The archive is written at this point, so an error in the data or on the disk shows up here and
  // not when the entries were added.
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path.string());
}

std::shared_ptr<automation::xl::Workbook> OpenFresh(const std::filesystem::path& path) {
  return NewApplication()->GetWorkbooks()->Open(path.string(), 0);
}

// Collections of the object model count from 1.
std::shared_ptr<automation::xl::Worksheet> FirstSheet(const std::shared_ptr<automation::xl::Workbook>& wb) {
  return automation::AsWorksheet(wb->Worksheets()->Item(1));
}

}  // namespace kolvard::ooxml::test
