// Saving: untouched entries copied as they are, atomic replacement, refusals and
// injected failures that must leave the original file alone.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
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

// name -> compressed bytes as stored in the zip.
std::map<std::string, std::string> RawEntries(const fs::path& path) {
  // An archive that cannot be opened gives an empty map, not an error of its own.
  std::map<std::string, std::string> out;
  int err = 0;
  zip_t* archive = zip_open(kolvard::test::ZipName(path).c_str(), ZIP_RDONLY, &err);
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    // ZIP_FL_COMPRESSED makes libzip hand out the bytes as stored, without inflating them, so the
    // buffer is sized by comp_size. Equal bytes then show that an entry was copied, not merely
    // that its content survived a recompression.
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
    std::string bytes(st.comp_size, '\0');
    zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    out[st.name] = bytes;
  }
  // Ends the read-only archive without writing anything back.
  zip_discard(archive);
  return out;
}

std::vector<std::string> FolderListing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // A directory iterator gives names in no fixed order; sorted, they can be compared with a
  // literal list.
  std::sort(names.begin(), names.end());
  return names;
}

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "book.xlsx";
    auto parts = MinimalParts(
        Worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>H</t></is></c></row>"
                  "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>x</t></is></c></row></sheetData>"));
    // This part and the next have nothing to do with cells or links, so a save after linking has
    // to carry them over untouched.
    parts["xl/media/image1.bin"] = std::string(5000, 'z');
    parts["docProps/custom.xml"] = "<Properties/>";
    WritePackage(path_, parts);
  }
  // The hook is set through a free function and outlives the test that set it. Clearing it here
  // keeps an injected failure from reaching the next test.
  void TearDown() override { SetSaveFaultHook(nullptr); }

  std::shared_ptr<automation::xl::Workbook> OpenAndLink() {
    auto wb = OpenFresh(path_);
    auto sheet = FirstSheet(wb);
    // Item(2, 1) is row 2, column 1, so the link goes on A2. The workbook is returned with the
    // edit unsaved, and each test chooses how to save it.
    sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(2, 1), "https://x/");
    return wb;
  }
  // Success comes back as "(saved)", which matches no expected message, so a save that should have
  // been refused shows up in the comparison. Exceptions other than EOleException pass through.
  std::string SaveError(const std::shared_ptr<automation::xl::Workbook>& wb) {
    try {
      wb->Save(0);
    } catch (const EOleException& e) {
      return e.what();
    }
    return "(saved)";
  }

  kolvard::test::TempDir dir_;
  fs::path path_;
};

TEST_F(SaveTest, UntouchedEntriesKeepTheirCompressedBytes) {
  auto before = RawEntries(path_);
  auto wb = OpenAndLink();
  wb->Save(0);
  auto after = RawEntries(path_);
  // xl/styles.xml is not in this list because linking a cell adds the Hyperlink look to it. The
  // link's target goes into the sheet's own relationships part, so those of the package and the
  // workbook stay as they were.
  for (const char* name : {"xl/media/image1.bin", "docProps/custom.xml", "xl/workbook.xml", "xl/sharedStrings.xml",
                           "_rels/.rels", "xl/_rels/workbook.xml.rels"}) {
    EXPECT_EQ(after[name], before[name]) << name;
  }
  EXPECT_NE(after["xl/worksheets/sheet1.xml"], before["xl/worksheets/sheet1.xml"]);
  EXPECT_EQ(after.count("xl/worksheets/_rels/sheet1.xml.rels"), 1u);
#ifdef _WIN32
  // The replaced file's name goes with the last handle on it: the one the document kept
  // for the parts it had read, until the program lets it go.
  wb->ReleaseReplaced();
#endif
  // After a successful save the workbook stands alone in the folder: no temporary file is left
  // and, although wb is still open, no lock file either.
  EXPECT_EQ(FolderListing(dir_.path()), std::vector<std::string>{"book.xlsx"});
}

TEST_F(SaveTest, KeepsPermissionsAndCanSaveAgain) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permissions; on Windows ReplaceFileW keeps the file's attributes and security";
#endif
  // Mode 0640 differs from the 0644 a new file gets under the common umask 022 and from the 0600
  // of mkstemp, so finding it after the save shows that it was carried over to the replacement.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto wb = OpenAndLink();
  wb->Save(0);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The first save replaced the file on disk. The same workbook object must take the new file for
  // its own here and not refuse it as changed by another program.
  auto sheet = FirstSheet(wb);
  sheet->Cells()->Item(2, 1)->GetHyperlinks()->Item(1)->SetAddress("https://second/");
  wb->Save(0);
  EXPECT_EQ(FirstSheet(OpenFresh(path_))->Cells()->Item(2, 1)->GetHyperlinks()->Item(1)->Address(), "https://second/");
}

// The rewritten sheet is spliced and deflated piece by piece: restyled tags and the bytes
// between them must come out whole across every piece's edge, in a part many pieces long.
TEST_F(SaveTest, ASheetOfManyPiecesComesOutWithEveryEditAndEveryByteBetween) {
  constexpr int kRows = 9000;  // about 1.4 MB of sheet
  // Builds both the input (empty xf) and the expected output (the link style's number). With xf
  // "5", row 3 gets s="5" added after t, while row 2 has its s="0" turned into s="5" where it
  // stands.
  auto rowXml = [](int r, const std::string& xf) {
    const std::string n = std::to_string(r);
    // Odd rows have no style attribute (one is added), even rows s="0" (its value changes).
    std::string a = r % 2 ? "<c r=\"A" + n + "\" t=\"inlineStr\"" + (xf.empty() ? "" : " s=\"" + xf + "\"") + ">"
                          : "<c r=\"A" + n + "\" s=\"" + (xf.empty() ? "0" : xf) + "\" t=\"inlineStr\">";
    // The filler letter moves on with each row, so a piece that is lost, repeated or out of place
    // cannot pass for its neighbour.
    return "<row r=\"" + n + "\">" + a + "<is><t>id" + n + "</t></is></c><c r=\"B" + n + "\"><v>" + n +
           "</v></c><c r=\"C" + n + "\" t=\"inlineStr\"><is><t>" + std::string(100, 'a' + r % 26) +
           "</t></is></c></row>";
  };
  std::string rows;
  for (int r = 1; r <= kRows; ++r) rows += rowXml(r, "");
  WritePackage(path_, MinimalParts(Worksheet("<sheetData>" + rows + "</sheetData>")));

  auto wb = OpenFresh(path_);
  auto sheet = FirstSheet(wb);
  // Starts at row 2: row 1 stays unlinked and has to come out exactly as it went in.
  for (int r = 2; r <= kRows; ++r)
    sheet->GetHyperlinks()->Add(*sheet->Cells()->Item(r, 1), "https://x/" + std::to_string(r));
  wb->Save(0);
  wb->Close(0);

  int err = 0;
  zip_t* archive = zip_open(kolvard::test::ZipName(path_).c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(archive, nullptr);
  zip_stat_t st;
  ASSERT_EQ(zip_stat(archive, "xl/worksheets/sheet1.xml", 0, &st), 0);
  std::string saved(st.size, '\0');
  zip_file_t* file = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(zip_fread(file, saved.data(), saved.size()), static_cast<zip_int64_t>(saved.size()));
  zip_fclose(file);
  zip_discard(archive);

  // The linked cells' style, whatever its number.
  const std::size_t at = saved.find("<c r=\"A3\" t=\"inlineStr\" s=\"");
  ASSERT_NE(at, std::string::npos);
  const std::size_t valueAt = at + std::string("<c r=\"A3\" t=\"inlineStr\" s=\"").size();
  // The text from valueAt up to the closing quote is the style number alone.
  const std::string xf = saved.substr(valueAt, saved.find('"', valueAt) - valueAt);
  std::string expected = rowXml(1, "");
  for (int r = 2; r <= kRows; ++r) expected += rowXml(r, xf);
  const std::size_t begin = saved.find("<sheetData>") + std::string("<sheetData>").size();
  const std::size_t end = saved.find("</sheetData>");
  ASSERT_NE(end, std::string::npos);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over a megabyte
  // each.
  EXPECT_TRUE(saved.substr(begin, end - begin) == expected);
  // Everything ahead of the rows must also be unchanged, so it is checked against the same opening
  // built afresh.
  EXPECT_EQ(saved.substr(0, begin), Worksheet("<sheetData>").substr(0, begin));
  EXPECT_EQ(FirstSheet(OpenFresh(path_))->GetHyperlinks()->Count(), kRows - 1);

  // Saved again: the hyperlinks element it replaces is itself many pieces long.
  auto again = OpenFresh(path_);
  // With a location the element itself changes, not only a relationship's target.
  FirstSheet(again)->Cells()->Item(kRows, 1)->GetHyperlinks()->Item(1)->SetAddress("https://changed/#top");
  again->Save(0);
  again->Close(0);
  auto last = FirstSheet(OpenFresh(path_));
  EXPECT_EQ(last->GetHyperlinks()->Count(), kRows - 1);
  EXPECT_EQ(last->Cells()->Item(kRows, 1)->GetHyperlinks()->Item(1)->Address(), "https://changed/#top");
  EXPECT_EQ(last->Cells()->Item(2, 1)->GetHyperlinks()->Item(1)->Address(), "https://x/2");
}

TEST_F(SaveTest, NothingChangedStillSaves) {
  // The whole archive is compared, not entry by entry, so even timestamps and the order of entries
  // must stay the same when there is nothing to save.
  std::string before = kolvard::test::ReadFileBytes(path_);
  auto wb = OpenFresh(path_);
  wb->Save(0);
  EXPECT_EQ(kolvard::test::ReadFileBytes(path_), before);
}

TEST_F(SaveTest, SaveCopyAsLeavesTheOriginalAlone) {
  std::string before = kolvard::test::ReadFileBytes(path_);
  auto wb = OpenAndLink();
  wb->SaveCopyAs((dir_ / "copy.xlsx").string(), 0);
  EXPECT_EQ(kolvard::test::ReadFileBytes(path_), before);
  EXPECT_EQ(FirstSheet(OpenFresh(dir_ / "copy.xlsx"))->Cells()->Item(2, 1)->GetHyperlinks()->Count(), 1);
  // Saving a copy does not move the workbook to the new path; a later Save would still go to the
  // original.
  EXPECT_EQ(wb->FullName(), path_.string());
}

TEST_F(SaveTest, FileChangedOnDiskIsNotOverwritten) {
#ifdef _WIN32
  GTEST_SKIP() << "on Windows no other program can write the workbook while it is held (windows_save_test)";
#endif
  auto wb = OpenAndLink();
  kolvard::test::WriteXlsx(path_, {{"Other", {{"y"}}, {}, false}});
  // Taken after the outside write, so the check below shows that the refused save kept the other
  // program's content and did not put the old one back.
  std::string changed = kolvard::test::ReadFileBytes(path_);
  EXPECT_EQ(SaveError(wb), "Cannot save workbook '" + path_.string() +
                               "': the file was changed by another program since it was opened; open it again");
  EXPECT_EQ(kolvard::test::ReadFileBytes(path_), changed);
  // Still open for editing, so still locked; closing it lets go.
  EXPECT_EQ(FolderListing(dir_.path()), (std::vector<std::string>{".~lock.book.xlsx#", "book.xlsx"}));
  wb->Close(0);
  EXPECT_EQ(FolderListing(dir_.path()), std::vector<std::string>{"book.xlsx"});
}

TEST_F(SaveTest, InjectedFailuresLeaveTheOriginalAndNoTemporaryFile) {
  // Each case names the step to fail, the errno to fail it with and a piece of the message that
  // must result.
  struct {
    SaveStep step;
    int error;
    const char* message;
  } cases[] = {
      {SaveStep::kCreate, ENOSPC, "cannot create a temporary file in"},
      {SaveStep::kWrite, ENOSPC, "cannot write the new package: No space left on device"},
      {SaveStep::kSync, EIO, "to disk: Input/output error"},
#ifndef _WIN32
      {SaveStep::kAttributes, EPERM, "cannot set the permissions of"},
#endif
      {SaveStep::kReplace, EXDEV, "cannot replace "},
  };
  // Read once for all cases: since no failed save may alter the file, every round starts from the
  // same bytes.
  std::string before = kolvard::test::ReadFileBytes(path_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto wb = OpenAndLink();
    // Returning 0 lets a step go ahead; any other value is taken as its error. The lambda refers
    // to the loop's c, so it has to be removed before the round ends.
    SetSaveFaultHook([&](SaveStep step) { return step == c.step ? c.error : 0; });
    std::string message = SaveError(wb);
    SetSaveFaultHook(nullptr);
    // rfind with position 0 can only match at the very start, so this tests for a prefix.
    EXPECT_EQ(message.rfind("Cannot save workbook '" + path_.string() + "': ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(kolvard::test::ReadFileBytes(path_), before);
    wb->Close(0);
    EXPECT_EQ(FolderListing(dir_.path()), std::vector<std::string>{"book.xlsx"});
  }
}

TEST_F(SaveTest, SignedPackageIsRefused) {
  auto parts = MinimalParts(Worksheet("<sheetData/>"));
  // The relationship goes in just before the closing tag, which keeps the XML well formed. The
  // fixture must contain that exact tag, since insert throws when given npos.
  parts["_rels/.rels"].insert(parts["_rels/.rels"].find("</Relationships>"),
                              "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/package/2006/"
                              "relationships/digital-signature/origin\" Target=\"_xmlsignatures/origin.sigs\"/>");
  parts["_xmlsignatures/origin.sigs"] = "";
  WritePackage(path_, parts);
  std::string before = kolvard::test::ReadFileBytes(path_);
  // Opening a signed package works; only saving is refused, and that even with no edit pending.
  auto wb = OpenFresh(path_);
  EXPECT_EQ(SaveError(wb), "Cannot save workbook '" + path_.string() +
                               "': it carries a digital signature, which saving would break; remove the signature "
                               "in the spreadsheet application first");
  EXPECT_EQ(kolvard::test::ReadFileBytes(path_), before);
}

}  // namespace
}  // namespace kolvard::ooxml::test
