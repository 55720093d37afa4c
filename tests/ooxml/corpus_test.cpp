// Real workbooks written by the spreadsheet application and by odd writers: each opens,
// its worksheets and heading row read, and linking a cell and saving keeps every other
// entry identical.

#include <gtest/gtest.h>

#include <filesystem>

#include "automation/errors.h"
#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

namespace fs = std::filesystem;
using automation::EOleException;

// An empty result means that no corpus is installed, because a missing folder is skipped rather
// than reported; the test below turns that into a skip. Directory iteration has no defined order,
// so the list is sorted to keep runs comparable.
std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> out;
  for (const char* folder : {"excel-made", "odd-packages"}) {
    fs::path dir = fs::path(KOLVARD_CORPUS_DIR) / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string ext = entry.path().extension().string();
      // A prefix test on the extension: .xlsx, .xlsm and .xltx all pass, while an upper-case .XLSX
      // does not.
      if (ext.rfind(".xl", 0) == 0) out.push_back(entry.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Files that are not openable packages, with what they are.
const std::map<std::string, std::string> kRefused = {
    {"pass_protected.xlsx", "password-protected"},
    {"issue252.xlsx", "xl/_rels/workbook.xml.rels is longer than the zip directory says"},
};
// Workbooks whose first sheet refuses a link, with why.
const std::map<std::string, std::string> kRefusedLinks = {
    {"protect02.xlsx", "the worksheet is protected and its protection does not allow hyperlinks"},
    {"protect03.xlsx", "the worksheet is protected and its protection does not allow hyperlinks"},
};

// Each file is worked on as a temporary copy. A failure is recorded and the loop moves on, so one
// run reports every workbook that misbehaves.
TEST(Corpus, EveryWorkbookOpensReadsLinksAndSaves) {
  auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << KOLVARD_CORPUS_DIR;
  int linked = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    kolvard::test::TempDir dir;
    fs::path copy = dir / file.filename().string();
    fs::copy_file(file, copy);
    // copy_file carries the permissions over, so a read-only corpus file would give a copy that
    // Save could not replace.
    fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    std::shared_ptr<automation::xl::Workbook> wb;
    try {
      wb = OpenFresh(copy);
    } catch (const EOleException& e) {
      auto refused = kRefused.find(file.filename().string());
      if (refused != kRefused.end()) {
        EXPECT_NE(std::string(e.what()).find(refused->second), std::string::npos) << e.what();
      } else {
        ADD_FAILURE() << e.what();
      }
      continue;
    }
    auto sheets = wb->Worksheets();
    // There is no Item(1) to ask for when the workbook holds no worksheets.
    if (sheets->Count() == 0) continue;
    auto sheet = automation::AsWorksheet(sheets->Item(1));
    try {
      auto cells = sheet->Cells();
      // The values are dropped; what matters is that reading the first twenty cells of the heading
      // row does not throw.
      for (int c = 1; c <= 20; ++c) cells->Item(1, c)->Value();
      // Link the first non-empty cell of column A below the heading, the way the pass does.
      for (int r = 2; r <= 40; ++r) {
        auto cell = cells->Item(r, 1);
        if (automation::IsEmpty(cell->Value())) continue;
        auto links = cell->GetHyperlinks();
        if (links->Count() == 0) {
          // The blank in the address makes the engine encode it before storing, and the row number
          // ties the link to its cell: row 2 gives "a b?x=2".
          sheet->GetHyperlinks()->Add(*cell, "https://example.org/a b?x=" + std::to_string(r));
        } else {
          links->Item(1)->SetAddress("https://example.org/changed");
        }
        ++linked;
        break;
      }
    } catch (const EOleException& e) {
      auto refused = kRefusedLinks.find(file.filename().string());
      if (refused != kRefusedLinks.end()) {
        EXPECT_NE(std::string(e.what()).find(refused->second), std::string::npos) << e.what();
      } else {
        ADD_FAILURE() << e.what();
      }
      // A sheet that refused the link has nothing to save, so the byte comparison is skipped for
      // it.
      continue;
    }
    // Taken after the link was set but before Save, so it holds the entries as the original writer
    // left them.
    auto before = kolvard::test::ReadZipEntries(copy);
    try {
      wb->Save(0);
    } catch (const EOleException& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    auto after = kolvard::test::ReadZipEntries(copy);
    for (const auto& [name, bytes] : before) {
      // A workbook without a stylesheet gains one, and its relationship with it.
      const bool gainedStyles = after.size() > before.size();
      // "sheet" matches anything under xl/worksheets/, including the relationships part where a
      // new link target is stored. Entries outside these names must come back byte for byte.
      bool touched = name.find("sheet") != std::string::npos || name.find("styles") != std::string::npos ||
                     name == "[Content_Types].xml" || (gainedStyles && name == "xl/_rels/workbook.xml.rels");
      if (!touched) {
        // Indexing the map yields an empty string for an entry that has vanished, so a dropped
        // part with content fails here too.
        EXPECT_TRUE(after[name] == bytes) << name << " changed";
      }
    }
    EXPECT_NO_THROW({
      auto again = OpenFresh(copy);
      automation::AsWorksheet(again->Worksheets()->Item(1))->Cells()->Item(1, 1)->Value();
    });
  }
  // Keeps the test from passing when hardly any workbook got as far as having a link set.
  EXPECT_GT(linked, 100);
}

TEST(Corpus, ExistingHyperlinksAreRead) {
  fs::path dir = fs::path(KOLVARD_CORPUS_DIR) / "excel-made";
  if (!fs::exists(dir / "hyperlink01.xlsx")) GTEST_SKIP();
  struct Case {
    const char* file;
    int row, col;
    const char* address;
  } cases[] = {
      {"hyperlink01.xlsx", 1, 1, "http://www.perl.org/"},
  };
  for (const auto& c : cases) {
    auto sheet = FirstSheet(OpenFresh(dir / c.file));
    auto links = sheet->Cells()->Item(c.row, c.col)->GetHyperlinks();
    // Fatal on purpose: Item(1) on the next line needs a link to be there.
    ASSERT_EQ(links->Count(), 1) << c.file;
    EXPECT_EQ(links->Item(1)->Address(), c.address) << c.file;
  }
}

}  // namespace
}  // namespace kolvard::ooxml::test
