// Files the office cannot read as spreadsheets are called what they are: a damaged
// workbook is damaged, and text or a web page under a workbook's name is text or a page,
// not a question the office had for its user, nor import options to choose.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "automation/errors.h"
#include "automation/office/office_server.h"
#include "tests/office/office_fixture.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard {
namespace {

std::shared_ptr<automation::xl::Application> Office() { return office::ConnectOffice(test::TestOffice()); }

// A small workbook in the format the extension names, made by the office.
std::string MadeByTheOffice(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path source = folder / (name + ".source.xlsx");
  test::WriteXlsx(source, {{"S", {{"Code"}, {"a"}, {"b"}}}});
  const std::string path = (folder / name).string();
  auto book = Office()->GetWorkbooks()->Open(source.string(), 0);
  book->SaveCopyAs(path, 0);
  book->Close(0);
  return path;
}

void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct UnreadableCase {
  const char* name;
  const char* file;
  // Makes the file at `path` (a workbook of its extension, made by the office, is there).
  void (*spoil)(const std::string& path);
  const char* said;  // after "<path> "
};

class UnreadableFiles : public ::testing::TestWithParam<UnreadableCase> {
 protected:
  test::TempDir files;
};

TEST_P(UnreadableFiles, AreCalledWhatTheyAre) {
  const std::string path = MadeByTheOffice(files.path(), GetParam().file);
  GetParam().spoil(path);
  const std::string before = test::ReadFileBytes(path);
  std::string message;
  try {
    Office()->GetWorkbooks()->Open(path, 0);
  } catch (const automation::EOleException& e) {
    message = e.what();
  }
  EXPECT_EQ(message, path + " " + GetParam().said);
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFiles,
    ::testing::Values(
        // A well-formed package whose sheet is cut short.
        UnreadableCase{"DamagedOds", "damaged.ods",
                       [](const std::string& path) {
                         auto entries = test::ReadZipEntries(path);
                         std::string& content = entries["content.xml"];
                         content.resize(content.size() / 2);
                         std::vector<std::pair<std::string, std::string>> ordered = {{"mimetype", entries["mimetype"]}};
                         for (const auto& [name, data] : entries)
                           if (name != "mimetype") ordered.emplace_back(name, data);
                         test::WriteZip(path, ordered);
                       },
                       "is damaged: the office suite cannot read it (its error 0x40b10); open it in the office "
                       "suite to see what can be recovered"},
        UnreadableCase{"TruncatedXls", "truncated.xls",
                       [](const std::string& path) {
                         const std::string bytes = test::ReadFileBytes(path);
                         Write(path, bytes.substr(0, bytes.size() / 2));
                       },
                       "is damaged: the office suite cannot read it as a spreadsheet; open it in the office suite "
                       "to see what can be recovered"},
        UnreadableCase{"CsvNamedXls", "values.xls",
                       [](const std::string& path) { Write(path, "Code,Name\na,1\nb,2\n"); },
                       "is a text file (CSV or the like), not a spreadsheet, whatever its name says; open it in "
                       "the office suite and save it as a spreadsheet first"},
        UnreadableCase{"HtmlNamedXls", "page.xls",
                       [](const std::string& path) {
                         Write(path,
                               "<html><body><table><tr><td>Code</td></tr><tr><td>a</td></tr></table></body>"
                               "</html>\n");
                       },
                       "is a web page (HTML), not a spreadsheet, whatever its name says; open it in the office "
                       "suite and save it as a spreadsheet first"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvard
