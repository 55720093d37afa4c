/*
 * Builds small spreadsheet packages from tables of cell texts, writes them as zip archives and
 * reads archives and files back for checking. The writer collects the parts in memory: each sheet
 * adds its own part and also appends to the content types, the workbook and the workbook's
 * relationships, so these three can be closed only after the last sheet. Cells add to one list of
 * shared strings as they are written, which is why that table comes after the sheets. Temporary
 * folders tie the life of test files to a C++ object.
 */
#include "tests/support/xlsx_builder.h"

#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kolvard::test {

namespace {

// Replaces the four characters that would break element text or a double-quoted attribute. Going
// through the input once keeps the ampersands it adds from being escaped again: a<b&c becomes
// a&lt;b&amp;c.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct Package {
  std::vector<std::pair<std::string, std::string>> entries;
  void Add(std::string name, std::string data) { entries.emplace_back(std::move(name), std::move(data)); }
};

// The first two characters choose the cell's type, and a text without a known prefix falls through
// to the inline string at the end. Number, date and boolean values go into the XML unescaped, so a
// test must pass text that is valid there. The shared list grows only for the s: form.
std::string CellXml(const std::string& ref, const std::string& text, std::vector<std::string>& shared) {
  const std::string r = " r=\"" + ref + "\"";
  if (StartsWith(text, "n:")) return "<c" + r + "><v>" + text.substr(2) + "</v></c>";
  // Style 1 is the second entry of cellXfs in the styles part, the one with number format 14;
  // moving that entry would turn dates into plain numbers.
  if (StartsWith(text, "d:")) return "<c" + r + " s=\"1\"><v>" + text.substr(2) + "</v></c>";
  if (StartsWith(text, "b:")) return "<c" + r + " t=\"b\"><v>" + text.substr(2) + "</v></c>";
  if (StartsWith(text, "e:")) return "<c" + r + " t=\"e\"><v>" + Escape(text.substr(2)) + "</v></c>";
  if (StartsWith(text, "f:")) {
    // For f:1+1|2 the bar is at index 5, so the formula is the three characters from index 2, 1+1,
    // and the cached value is 2.
    const auto bar = text.find('|');
    return "<c" + r + "><f>" + Escape(text.substr(2, bar - 2)) + "</f><v>" + text.substr(bar + 1) + "</v></c>";
  }
  if (StartsWith(text, "s:")) {
    // Repeated texts are not merged: each such cell appends its own entry and refers to it by
    // zero-based index, so the first one written gets 0.
    shared.push_back(text.substr(2));
    return "<c" + r + " t=\"s\"><v>" + std::to_string(shared.size() - 1) + "</v></c>";
  }
  // Without xml:space a reader may drop the leading and trailing blanks that the padded and
  // blank-only test cells depend on.
  return "<c" + r + " t=\"inlineStr\"><is><t xml:space=\"preserve\">" + Escape(text) + "</t></is></c>";
}

}  // namespace

std::string CellRef(int row, int column) {
  std::string letters;
  // Column letters are base 26 without a zero digit, hence the minus one before each division.
  // Column 28 gives B from 27 % 26 = 1, then 27 / 26 = 1 gives A in front, so AB; column 26 gives
  // Z and stops. A column of zero or less yields no letters.
  for (int c = column; c > 0; c = (c - 1) / 26) letters.insert(letters.begin(), char('A' + (c - 1) % 26));
  return letters + std::to_string(row);
}

std::vector<SheetSpec> OrdersWorkbook() {
  // The position in this list sets the row number, and tests name cells such as B8 and B15
  // outright, so inserting a row shifts their expectations. The two gap rows have text in column A
  // and only lack the B cell, while the three rows of empty strings leave no row element at all.
  return {{"Intro", {{"Nothing"}}},
          {"Orders",
           {{"Name", "Code"},
            {"first", "A-1"},
            {"blank", "   "},
            {"padded", "  B 2  "},
            {"nbsp", "\xC2\xA0"},
            {"number", "n:42"},
            {"date", "d:45292"},
            {"linked", "C3"},
            {"gap", ""},
            {"gap", ""},
            {"after gap", "D4"},
            {"", ""},
            {"", ""},
            {"", ""},
            {"beyond", "E5"}},
           {{"B8", "http://old.example/c3"}}}};
}

void WriteXlsx(const std::filesystem::path& path, const std::vector<SheetSpec>& sheets) {
  Package pkg;
  std::vector<std::string> shared;
  std::ostringstream types, workbook, workbookRels;
  types
      << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      << R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      << R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      << R"(<Default Extension="xml" ContentType="application/xml"/>)"
      << R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
      << R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
      << R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)";
  workbook
      << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      << R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
  workbookRels << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
               << R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  int sheetNo = 0;
  for (const SheetSpec& sheet : sheets) {
    // Sheets are numbered from 1 across worksheets and chart sheets alike, and the same number
    // serves the sheet id, the relationship id and the part's file name. A chart sheet in first
    // place thus makes the next worksheet sheet2.xml.
    ++sheetNo;
    const std::string rid = "rId" + std::to_string(sheetNo);
    workbook << "<sheet name=\"" << Escape(sheet.name) << "\" sheetId=\"" << sheetNo << "\" r:id=\"" << rid << "\"/>";
    if (sheet.chartSheet) {
      const std::string part = "xl/chartsheets/sheet" + std::to_string(sheetNo) + ".xml";
      workbookRels
          << "<Relationship Id=\"" << rid
          << R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet)"
          << sheetNo << ".xml\"/>";
      types << "<Override PartName=\"/" << part
            << R"(" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml"/>)";
      pkg.Add(
          part,
          R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><chartsheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetViews><sheetView workbookViewId="0"/></sheetViews><pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></chartsheet>)");
      continue;
    }
    const std::string part = "xl/worksheets/sheet" + std::to_string(sheetNo) + ".xml";
    workbookRels
        << "<Relationship Id=\"" << rid
        << R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet)"
        << sheetNo << ".xml\"/>";
    types << "<Override PartName=\"/" << part
          << R"(" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
    std::ostringstream xml;
    xml << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        << R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetData>)";
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
      std::string cells;
      for (size_t c = 0; c < sheet.rows[r].size(); ++c) {
        if (sheet.rows[r][c].empty()) continue;
        cells += CellXml(CellRef(int(r + 1), int(c + 1)), sheet.rows[r][c], shared);
      }
      if (!cells.empty()) xml << "<row r=\"" << r + 1 << "\">" << cells << "</row>";
    }
    xml << "</sheetData>";
    // The hyperlinks element follows sheetData and precedes pageMargins because the worksheet
    // schema fixes that order.
    if (!sheet.links.empty()) {
      std::ostringstream rels;
      rels << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
           << R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
      xml << "<hyperlinks>";
      // Relationship ids are local to the sheet's own .rels part, so they restart at rId1 here
      // without clashing with the workbook's.
      int n = 0;
      for (const auto& [ref, target] : sheet.links) {
        ++n;
        xml << "<hyperlink ref=\"" << ref << "\" r:id=\"rId" << n << "\"/>";
        rels << "<Relationship Id=\"rId" << n
             << R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target=")"
             << Escape(target) << R"(" TargetMode="External"/>)";
      }
      xml << "</hyperlinks>";
      rels << "</Relationships>";
      pkg.Add("xl/worksheets/_rels/sheet" + std::to_string(sheetNo) + ".xml.rels", rels.str());
    }
    xml << R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/></worksheet>)";
    pkg.Add(part, xml.str());
  }
  workbook << "</sheets></workbook>";
  // Sheets took rId1 up to the sheet count, so styles and shared strings take the two ids after
  // them: with two sheets, rId3 and rId4.
  const int next = sheetNo + 1;
  workbookRels
      << "<Relationship Id=\"rId" << next
      << R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
      << "<Relationship Id=\"rId" << next + 1
      << R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
      << "</Relationships>";
  types << "</Types>";
  std::ostringstream sst;
  sst << R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      << R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count=")" << shared.size()
      << "\" uniqueCount=\"" << shared.size() << "\">";
  for (const auto& s : shared) sst << "<si><t xml:space=\"preserve\">" << Escape(s) << "</t></si>";
  sst << "</sst>";
  const std::string styles =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<fonts count="1"><font><sz val="11"/><color theme="1"/><name val="Calibri"/><family val="2"/><scheme val="minor"/></font></fonts>)"
      R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
      R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
      R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
      R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
      R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)"
      R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
      R"(</styleSheet>)";

  pkg.Add("[Content_Types].xml", types.str());
  pkg.Add(
      "_rels/.rels",
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
      R"(</Relationships>)");
  pkg.Add("xl/workbook.xml", workbook.str());
  pkg.Add("xl/_rels/workbook.xml.rels", workbookRels.str());
  pkg.Add("xl/styles.xml", styles);
  pkg.Add("xl/sharedStrings.xml", sst.str());

  WriteZip(path, pkg.entries);
}

std::string ZipName(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

void WriteZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::filesystem::remove(path);
  int err = 0;
  zip_t* zip = zip_open(ZipName(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!zip) throw std::runtime_error("cannot create " + path.string());
  for (const auto& [name, data] : entries) {
    // The final 0 leaves the buffer with the caller: libzip does not copy it and reads it only in
    // zip_close, so the entries must stay alive and unchanged until then. They do, as the loop
    // refers to the caller's vector.
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    if (!src || zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) {
      // libzip takes over the source only when the add succeeds, so after a failure it is freed
      // here; a null source is accepted.
      zip_source_free(src);
      zip_discard(zip);
      throw std::runtime_error("cannot add " + name + " to " + path.string());
    }
  }
  // The archive is written at this point. When that fails the handle stays open and has to be
  // discarded, or it would leak.
  if (zip_close(zip) < 0) {
    zip_discard(zip);
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::map<std::string, std::string> ReadZipEntries(const std::filesystem::path& path) {
  int err = 0;
  zip_t* zip = zip_open(ZipName(path).c_str(), ZIP_RDONLY, &err);
  if (!zip) throw std::runtime_error("cannot open zip " + path.string());
  std::map<std::string, std::string> out;
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(zip, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, i, 0);
    if (!f) {
      zip_discard(zip);
      throw std::runtime_error("cannot open " + std::string(st.name) + " in " + path.string());
    }
    // Reading one byte past the end makes libzip check the entry's stored CRC.
    char extra = 0;
    const bool whole = zip_fread(f, data.data(), data.size()) == static_cast<zip_int64_t>(data.size()) &&
                       zip_fread(f, &extra, 1) == 0;
    zip_fclose(f);
    if (!whole) {
      zip_discard(zip);
      throw std::runtime_error(std::string(st.name) + " in " + path.string() + " does not read back whole");
    }
    out[st.name] = std::move(data);
  }
  zip_discard(zip);
  return out;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  // Binary mode keeps line endings untranslated, so comparing two results compares the real bytes.
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, made only when nothing has it.
  std::random_device random;
  // create_directory returns false for a name already taken, which leaves path_ empty and brings
  // another try; after 100 such tries the loop throws.
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a temporary folder");
    auto candidate = std::filesystem::temp_directory_path() / ("kolvard-test-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
  }
#else
  // mkdtemp replaces the six X characters in place and creates the folder, so it needs a writable
  // string, which afterwards holds the real name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "kolvard-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = tmpl;
#endif
}

TempDir::~TempDir() {
  // With an error code the removal reports failure without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kolvard::test
