// Every real workbook of the corpus goes through the real connection and the real pass:
// open it, list its worksheets, read every heading row, link one column that has data
// below its heading, save, then check the package entry by entry against the original,
// reopen the result and read the links back. A sample is also read by openpyxl.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "automation/server.h"
#include "automation/value_text.h"
#include "core/hyperlinker.h"
#include "core/link_template.h"
#include "tests/corpus/cell_looks.h"
#include "tests/corpus/package_diff.h"
#include "tests/support/schema_kit.h"
#include "tests/support/xlsx_builder.h"
#include "tests/ui/recording_host.h"

namespace kolvard {
namespace {

namespace fs = std::filesystem;
namespace xl = automation::xl;
using automation::Variant;

constexpr const char* kTemplate = "https://example.test/%s";

const fs::path& CorpusDir() {
  static const fs::path dir = KOLVARD_CORPUS_DIR;
  return dir;
}

bool IsWorkbookPackage(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".xlsx" || ext == ".xlsm" || ext == ".xltx" || ext == ".xltm";
}

// Paths relative to the corpus folder, sorted; empty when the corpus is not there.
std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  std::error_code error;
  if (!fs::is_directory(CorpusDir(), error)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(CorpusDir(), error)) {
    if (entry.is_regular_file() && IsWorkbookPackage(entry.path())) {
      files.push_back(fs::relative(entry.path(), CorpusDir()).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Files that must fail, each with a part of the message it must fail with. Everything not
// listed here must go through the whole job.
struct ExpectedFailure {
  const char* messagePart;
  const char* why;
  bool protectedSheet = false;  // the pass is refused by the sheet's protection
};
constexpr ExpectedFailure kProtectedSheet = {
    "the worksheet is protected and its protection does not allow hyperlinks",
    "the sheet is protected (sheet=\"1\") and leaves inserting hyperlinks locked, as the format's default does", true};
constexpr ExpectedFailure kPictureInHeading = {"Invalid variant type conversion",
                                               "A1, the first heading, holds a picture: the error value #VALUE!"};
const std::map<std::string, ExpectedFailure>& ExpectedFailures() {
  static const std::map<std::string, ExpectedFailure> failures = {
      {"odd-packages/pass_protected.xlsx",
       {"pass_protected.xlsx", "a password-protected workbook is an encrypted container, not a zip package"}},
      {"odd-packages/issue252.xlsx",
       {"xl/_rels/workbook.xml.rels is longer than the zip directory says",
        "damaged zip: the workbook's relationships entry holds more data than its directory entry (bad CRC)"}},
      {"excel-made/protect02.xlsx", kProtectedSheet},
      {"excel-made/protect03.xlsx", kProtectedSheet},  // with a password
      {"excel-made/ignore_error05.xlsx",
       {"Invalid variant type conversion", "A2, the first cell below the heading, holds the error value #DIV/0!"}},
      {"odd-packages/errors.xlsx",
       {"Invalid variant type conversion", "the heading cell A1 holds the error value #DIV/0!"}},
      // A picture placed in a cell is stored as the error value #VALUE! with a value-metadata
      // reference, which is what the cell's value is to an automation client.
      {"excel-made/embed_image01.xlsx", kPictureInHeading},
      {"excel-made/embed_image02.xlsx", kPictureInHeading},
      {"excel-made/embed_image03.xlsx", kPictureInHeading},
      {"excel-made/embed_image04.xlsx", kPictureInHeading},
      {"excel-made/embed_image06.xlsx", kPictureInHeading},
      {"excel-made/embed_image07.xlsx", kPictureInHeading},
      {"excel-made/embed_image08.xlsx", kPictureInHeading},
      {"excel-made/embed_image09.xlsx", kPictureInHeading},
      {"excel-made/embed_image10.xlsx", kPictureInHeading},
      {"excel-made/embed_image11.xlsx", kPictureInHeading},
      {"excel-made/embed_image12.xlsx", kPictureInHeading},
      {"excel-made/embed_image13.xlsx", kPictureInHeading},
      {"odd-packages/pictures_in_cell_and_over_cell.xlsx", kPictureInHeading},
  };
  return failures;
}

// Read by openpyxl too: existing hyperlinks, rich strings, dates, tables, comments,
// charts, images, macros, odd writers.
const std::set<std::string>& OpenpyxlSample() {
  static const std::set<std::string> sample = {
      // cells that already carry links, one or several
      "excel-made/hyperlink04.xlsx",
      "excel-made/hyperlink05.xlsx",
      "excel-made/hyperlink20.xlsx",
      "excel-made/hyperlink29.xlsx",
      "odd-packages/hyperlinks.xlsx",
      // rich text and inline strings
      "excel-made/rich_string01.xlsx",
      "excel-made/rich_string12.xlsx",
      "odd-packages/richtext-after-plain.xlsx",
      "odd-packages/inlineStr_cdata.xlsx",
      // dates in both systems and as ISO text
      "excel-made/date_1904_01.xlsx",
      "odd-packages/date.xlsx",
      "odd-packages/date_iso.xlsx",
      // tables, pivot tables, autofilter, outline, conditional formats, protection
      "excel-made/table09.xlsx",
      "odd-packages/inventory-table.xlsx",
      "odd-packages/pivots.xlsx",
      "excel-made/autofilter01.xlsx",
      "excel-made/outline01.xlsx",
      "excel-made/cond_format01.xlsx",
      "excel-made/protect01.xlsx",
      // charts, chart sheets, images (openpyxl cannot read the corpus's one linkable workbook
      // with comments, issue_530.xlsx: it lacks a part openpyxl insists on)
      "excel-made/chart_bar08.xlsx",
      "excel-made/chartsheet01.xlsx",
      "excel-made/chart_table01.xlsx",
      "excel-made/hyperlink36.xlsx",
      "excel-made/set_column07.xlsx",
      "odd-packages/issue_261.xlsx",
      // macros and odd writers
      "excel-made/macro04.xlsm",
      "odd-packages/issue221.xlsm",
      "odd-packages/nonstandard-xml-ns-prefix.xlsx",
  };
  return sample;
}

std::string PercentDecoded(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string Shown(const std::string& text) { return text.size() > 60 ? text.substr(0, 60) + "..." : text; }

// --- What the test expects, read through the object model before the pass -------------

struct SheetListing {
  std::string name;
  std::vector<std::string> headings;  // row 1 up to its first empty cell
  bool headingError = false;          // an error value ends the heading row
};

struct PlannedCell {
  std::int32_t row = 0;
  std::string text;  // trimmed, as the pass puts it into the address
  std::int32_t linksBefore = 0;
  std::string addressBefore;  // of the first link, when there is one
};

// The address a planned cell reads back after the pass: the template's, plus the location
// of the link it had when the template brings none.
std::string ExpectedAddress(const PlannedCell& cell) {
  std::string address = FormatLinkTemplate(kTemplate, cell.text);
  const auto hash = cell.addressBefore.find('#');
  if (cell.linksBefore > 0 && address.find('#') == std::string::npos && hash != std::string::npos) {
    address += cell.addressBefore.substr(hash);
  }
  return address;
}

struct Plan {
  std::vector<SheetListing> sheets;
  // Index into sheets; none when no column has data below its heading (or, in a sheet
  // without headings, column 1 has none).
  std::optional<std::size_t> sheet;
  std::int32_t column = 0;
  std::vector<PlannedCell> cells;
  std::optional<std::string> errorCell;  // the pass stops at this error value
};

std::shared_ptr<xl::Range> Cell(xl::Worksheet& ws, std::int32_t row, std::int32_t column) {
  return ws.Cells()->Item(row, column);
}

// A cell's text as the pass sees it, or nullopt for an error value.
std::optional<std::string> TrimmedText(xl::Worksheet& ws, std::int32_t row, std::int32_t column) {
  const Variant value = Cell(ws, row, column)->Value();
  if (std::holds_alternative<automation::CellError>(value)) return std::nullopt;
  return TrimControl(automation::VariantToText(value));
}

SheetListing ListSheet(xl::Worksheet& ws) {
  SheetListing listing{ws.Name(), {}, false};
  for (std::int32_t column = 1; column <= kMaxHeadingColumns; ++column) {
    const Variant value = Cell(ws, 1, column)->Value();
    if (std::holds_alternative<automation::CellError>(value)) {
      listing.headingError = true;
      break;
    }
    std::string text = automation::VariantToText(value);
    if (text.empty()) break;
    // The heading box shows a line break as the two characters \n.
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.replace(at, 1, "\\n");
    listing.headings.push_back(text);
  }
  return listing;
}

bool HasDataBelowHeading(xl::Worksheet& ws, std::int32_t column) {
  for (std::int32_t row = 2; row <= 1 + kDefaultEmptyLimit; ++row) {
    const auto text = TrimmedText(ws, row, column);
    if (!text || !text->empty()) return true;
  }
  return false;
}

// The column the pass will use for a heading: the first one equal to it, letter case ignored.
bool FirstOfItsName(const std::vector<std::string>& headings, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    if (SameTextIgnoringCase(headings[i], headings[index])) return false;
  }
  return true;
}

// Lists every sheet, picks the first (sheet, heading column) with data below the heading
// and walks that column the way the pass will.
Plan MakePlan(const fs::path& file) {
  Plan plan;
  auto app = ooxml::NewApplication();
  auto workbook = app->GetWorkbooks()->Open(file.string(), 0);
  auto sheets = workbook->Worksheets();
  for (std::int32_t i = 1; i <= sheets->Count(); ++i) {
    auto ws = automation::AsWorksheet(sheets->Item(i));
    plan.sheets.push_back(ListSheet(*ws));
    const SheetListing& listing = plan.sheets.back();
    for (std::size_t c = 0; !plan.sheet && c < listing.headings.size(); ++c) {
      if (FirstOfItsName(listing.headings, c) && HasDataBelowHeading(*ws, static_cast<std::int32_t>(c + 1))) {
        plan.sheet = plan.sheets.size() - 1;
        plan.column = static_cast<std::int32_t>(c + 1);
      }
    }
    // Without any heading the heading box is empty and the pass takes column 1.
    if (!plan.sheet && listing.headings.empty() && !listing.headingError && HasDataBelowHeading(*ws, 1)) {
      plan.sheet = plan.sheets.size() - 1;
      plan.column = 1;
    }
    if (plan.sheet && *plan.sheet == plan.sheets.size() - 1) {
      std::int32_t emptyRun = 0;
      std::int32_t row = 1;
      do {
        ++row;
        const auto text = TrimmedText(*ws, row, plan.column);
        if (!text) {
          plan.errorCell = test::CellRef(row, plan.column);
          break;
        }
        if (text->empty()) {
          ++emptyRun;
          continue;
        }
        emptyRun = 0;
        auto cell = Cell(*ws, row, plan.column);
        auto links = ws->GetRange(*cell, *cell)->GetHyperlinks();
        const std::int32_t count = links->Count();
        plan.cells.push_back({row, *text, count, count > 0 ? links->Item(1)->Address() : std::string()});
      } while (emptyRun < kDefaultEmptyLimit);
    }
  }
  workbook->Close(0);
  return plan;
}

// --- The real job ----------------------------------------------------------------------

struct JobRun {
  fs::path original;
  fs::path copy;
  Plan plan;
  std::optional<std::string> failure;  // the message of the error that ended the job
  bool failedInPass = false;           // after the workbook opened and was listed
  PassSummary summary;
  std::vector<std::string> listedHeadings;  // what the connection put into the heading box
};

// Copies the workbook into `dir`, plans, connects through the registered server and runs
// the pass on the planned column.
JobRun LinkOneColumn(const std::string& relative, const fs::path& dir) {
  JobRun run;
  run.original = CorpusDir() / relative;
  run.copy = dir / run.original.filename().string();
  fs::copy_file(run.original, run.copy);
  fs::permissions(run.copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
  try {
    run.plan = MakePlan(run.copy);
  } catch (const std::exception& e) {
    run.failure = e.what();
    return run;
  }

  // Without a column to link the connection still runs, on the first worksheet.
  HyperlinkerState state;
  test::RecordingHost host;
  host.efilename.SetText(run.copy.string());
  host.cbflik.SetText(run.plan.sheet ? run.plan.sheets[*run.plan.sheet].name : "");
  host.ehref.SetText(kTemplate);
  try {
    ConnectWorkbook(state, host);
    run.listedHeadings = host.cbrub.Items();
    if (run.plan.sheet) {
      host.cbrub.SetText(run.listedHeadings.empty() ? "" : host.cbrub.Item(run.plan.column - 1));
      run.summary = HyperlinkColumn(state, host);
    }
  } catch (const std::exception& e) {
    run.failure = e.what();
    run.failedInPass = true;
  }
  if (state.ExcelWorkbook.Connected()) state.ExcelWorkbook.DefaultInterface().Close(0);
  return run;
}

std::string Describe(const Plan& plan) {
  std::ostringstream out;
  for (const auto& s : plan.sheets) out << "'" << s.name << "' (" << s.headings.size() << " headings) ";
  if (plan.sheet) {
    std::int32_t replaced = 0;
    for (const auto& c : plan.cells) replaced += c.linksBefore > 0;
    out << "-> linking column " << plan.column << " of '" << plan.sheets[*plan.sheet].name << "', " << plan.cells.size()
        << " cells, " << replaced << " already linked";
  }
  return out.str();
}

class Corpus : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    automation::AutomationInitialize();
    automation::RegisterServer(ooxml::BuiltinServer());
  }
  static void TearDownTestSuite() { automation::AutomationUninitialize(); }
};

using CorpusWorkbook = Corpus;
using CorpusSample = Corpus;

// The workbook opens, its sheets and heading rows read, one column gets its links, and
// the saved package differs from the original only where the links went.
TEST_P(CorpusWorkbook, LinksAColumnAndKeepsEverythingElse) {
  const std::string relative = GetParam();
  test::TempDir dir;
  const JobRun run = LinkOneColumn(relative, dir.path());
  RecordProperty("plan", Describe(run.plan));

  const auto expected = ExpectedFailures().find(relative);
  if (expected != ExpectedFailures().end()) {
    ASSERT_TRUE(run.failure) << relative << " should fail (" << expected->second.why << ") but went through";
    EXPECT_NE(run.failure->find(expected->second.messagePart), std::string::npos)
        << "message: " << *run.failure << "\nexpected to contain: " << expected->second.messagePart;
    EXPECT_EQ(test::ReadFileBytes(run.copy), test::ReadFileBytes(run.original))
        << "a failed job must leave the file as it was";
    // After the workbook opened, only an error value in the heading row or in the column stops the job.
    if (run.failedInPass && !expected->second.protectedSheet) {
      const bool headingError = !run.plan.sheets.empty() && run.plan.sheets[run.plan.sheet.value_or(0)].headingError;
      EXPECT_TRUE(run.plan.errorCell || headingError) << "failure: " << *run.failure;
    }
    RecordProperty("failure", *run.failure);
    return;
  }
  ASSERT_FALSE(run.failure) << relative << ": " << *run.failure << "\n" << Describe(run.plan);
  ASSERT_FALSE(run.plan.errorCell) << "the pass went past the error value in " << *run.plan.errorCell;
  if (!run.plan.sheet) {
    // Nothing to link: no heading has data below it.
    ASSERT_FALSE(run.plan.sheets.empty());
    EXPECT_EQ(run.listedHeadings, run.plan.sheets[0].headings);
    EXPECT_EQ(test::ReadFileBytes(run.copy), test::ReadFileBytes(run.original));
    return;
  }

  const SheetListing& sheet = run.plan.sheets[*run.plan.sheet];
  EXPECT_EQ(run.listedHeadings, sheet.headings) << "the connection listed other headings than the object model reads";
  EXPECT_TRUE(run.summary.saved);
  EXPECT_EQ(run.summary.column, run.plan.column);
  EXPECT_EQ(run.summary.linksAdded + run.summary.linksReplaced, static_cast<std::int64_t>(run.plan.cells.size()));

  // Only the linked sheet, its relationships, the styles and the content types may change.
  const auto before = test::ReadRawEntries(run.original);
  const auto after = test::ReadRawEntries(run.copy);
  const test::WorkbookParts parts = test::FindWorkbookParts(before);
  ASSERT_TRUE(parts.worksheets.count(sheet.name)) << "no part found for sheet '" << sheet.name << "'";
  const std::string sheetPart = parts.worksheets.at(sheet.name);
  std::set<std::string> mayChange = {sheetPart, test::RelationshipsPartOf(sheetPart), "[content_types].xml"};
  if (parts.styles) {
    mayChange.insert(*parts.styles);
  } else {
    // A workbook without styles gets them: a new part and its relationship.
    mayChange.insert(parts.workbookRels);
    const auto slash = parts.workbook.rfind('/');
    mayChange.insert(parts.workbook.substr(0, slash + 1) + "styles.xml");
  }
  for (const std::string& problem : test::PackageDifferences(before, after, mayChange)) ADD_FAILURE() << problem;
  const auto changed = test::ChangedEntries(before, after);
  EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [&](const std::string& n) {
    const std::string part = test::NormalisedPartName(n);
    return part == sheetPart || part == test::RelationshipsPartOf(sheetPart);
  })) << "the links did not reach the package";

  // A newly linked cell looks like a link and keeps its own look; a cell whose link only
  // got a new address keeps its format as it was.
  std::set<test::CellPosition> positions;
  for (const PlannedCell& planned : run.plan.cells) positions.insert({planned.row, run.plan.column});
  const auto looksBefore = test::CellLooks(before, sheetPart, parts.styles, positions);
  const auto looksAfter = test::CellLooks(after, sheetPart, test::FindWorkbookParts(after).styles, positions);
  for (const PlannedCell& planned : run.plan.cells) {
    const std::string ref = test::CellRef(planned.row, run.plan.column);
    const test::CellLook& was = looksBefore.at({planned.row, run.plan.column});
    const test::CellLook& is = looksAfter.at({planned.row, run.plan.column});
    if (planned.linksBefore > 0) {
      EXPECT_EQ(is.xf, was.xf) << ref << ": a new address restyled the cell";
      continue;
    }
    EXPECT_TRUE(is.underlined) << ref << ": newly linked but not underlined";
    // A workbook that had no stylesheet has no theme either: its new stylesheet names the colour.
    EXPECT_EQ(is.colour, parts.styles ? "theme=10" : "rgb=FF0563C1")
        << ref << ": newly linked but not in the hyperlink colour";
    EXPECT_EQ(is.builtinStyle, "8") << ref << ": its cell style is not the built-in Hyperlink style";
    EXPECT_EQ(std::tie(is.numFmtId, is.fillId, is.borderId, is.alignment),
              std::tie(was.numFmtId, was.fillId, was.borderId, was.alignment))
        << ref << ": lost its own look (number format, fill, border, alignment)";
  }

  // The result reopens in a server of its own and the links read back, cell by cell.
  auto app = ooxml::NewApplication();
  auto workbook = app->GetWorkbooks()->Open(run.copy.string(), 0);
  auto sheets = workbook->Worksheets();
  ASSERT_EQ(sheets->Count(), static_cast<std::int32_t>(run.plan.sheets.size()));
  auto ws = automation::AsWorksheet(sheets->Item(static_cast<std::int32_t>(*run.plan.sheet + 1)));
  ASSERT_EQ(ws->Name(), sheet.name);
  for (const PlannedCell& planned : run.plan.cells) {
    const std::string ref = test::CellRef(planned.row, run.plan.column);
    auto cell = Cell(*ws, planned.row, run.plan.column);
    auto links = ws->GetRange(*cell, *cell)->GetHyperlinks();
    EXPECT_EQ(links->Count(), std::max(planned.linksBefore, 1)) << ref;
    if (links->Count() < 1) continue;
    const std::string address = links->Item(1)->Address();
    EXPECT_EQ(PercentDecoded(address), PercentDecoded(ExpectedAddress(planned)))
        << ref << " '" << Shown(planned.text) << "' read back as " << address;
    // The part before '#' is the relationship's Target, a URI; the location after it is
    // free text (a sheet name may hold blanks).
    const std::string target = address.substr(0, address.find('#'));
    EXPECT_EQ(target.find_first_of(std::string(" \t\r\n\"<>", 8)), std::string::npos)
        << ref << ": the stored target " << target << " holds a character a URI may not hold";
    EXPECT_EQ(TrimmedText(*ws, planned.row, run.plan.column), planned.text) << ref << ": the value changed";
  }
  workbook->Close(0);
}

// openpyxl, which shares no code with the engine, finds the links at the right cells with
// the right addresses, and every cell value as it was.
TEST_P(CorpusSample, OpenpyxlReadsTheLinksAndTheSameValues) {
  const std::string python = KOLVARD_PYTHON3;
  if (python.empty() || python.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "no python3 to run openpyxl";
  if (std::system((python + " -c 'import openpyxl' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << python << " has no openpyxl (Debian: python3-openpyxl)";
  }
  if (!fs::exists(CorpusDir() / GetParam())) GTEST_SKIP() << "no corpus at " << CorpusDir();
  test::TempDir dir;
  const JobRun run = LinkOneColumn(GetParam(), dir.path());
  ASSERT_FALSE(run.failure) << *run.failure;
  ASSERT_TRUE(run.plan.sheet) << "a sample workbook must have a column to link";

  std::ostringstream json;
  json << "{\"sheet\": " << JsonString(run.plan.sheets[*run.plan.sheet].name) << ", \"links\": {";
  bool first = true;
  for (const PlannedCell& cell : run.plan.cells) {
    json << (first ? "" : ", ") << JsonString(test::CellRef(cell.row, run.plan.column)) << ": "
         << JsonString(ExpectedAddress(cell));
    first = false;
  }
  json << "}, \"added\": [";
  first = true;
  for (const PlannedCell& cell : run.plan.cells) {
    if (cell.linksBefore > 0) continue;
    json << (first ? "" : ", ") << JsonString(test::CellRef(cell.row, run.plan.column));
    first = false;
  }
  json << "]}";
  const fs::path expected = dir / "expected-links.json";
  std::ofstream(expected) << json.str();

  const fs::path script = fs::path(KOLVARD_SOURCE_DIR) / "tests/corpus/check_with_openpyxl.py";
  const fs::path report = dir / "openpyxl-report.txt";
  const std::string command = python + " '" + script.string() + "' '" + run.original.string() + "' '" +
                              run.copy.string() + "' '" + expected.string() + "' > '" + report.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_EQ(status, 0) << test::ReadFileBytes(report);
}

// Every output of the sweep goes through the schema checker beside the project, which
// validates it against the format's schemas and package rules and must find nothing that
// the original did not have. It takes about a second of processor time per workbook, so
// the outputs are checked in shards, each on every core.
constexpr int kSchemaShards = 8;

class CorpusSchema : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    automation::AutomationInitialize();
    automation::RegisterServer(ooxml::BuiltinServer());
  }
  static void TearDownTestSuite() { automation::AutomationUninitialize(); }
};

TEST_P(CorpusSchema, NoOutputAddsASchemaFinding) {
  const auto kit = test::SchemaKitDir();
  if (!kit) GTEST_SKIP() << "no schema kit beside the project";
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
  test::TempDir dir;
  std::vector<std::string> checked;
  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (std::size_t i = static_cast<std::size_t>(GetParam()); i < files.size(); i += kSchemaShards) {
    if (ExpectedFailures().count(files[i])) continue;
    const fs::path own = dir / std::to_string(i);
    fs::create_directory(own);
    const JobRun run = LinkOneColumn(files[i], own);
    // The sweep itself reports a job that fails; a job that changed nothing adds nothing.
    if (run.failure || test::ReadFileBytes(run.copy) == test::ReadFileBytes(run.original)) continue;
    checked.push_back(files[i]);
    pairs.emplace_back(run.original, run.copy);
  }
  const auto results = test::CompareAllWithSchemaKit(*kit, pairs);
  int validated = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_TRUE(results[i].clean) << checked[i] << ":\n" << results[i].report;
    if (results[i].validated) {
      ++validated;
    } else {
      RecordProperty("not validated: " + checked[i], results[i].report);
    }
  }
  RecordProperty("validated", validated);
}

INSTANTIATE_TEST_SUITE_P(Shards, CorpusSchema, ::testing::Range(0, kSchemaShards));

std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusWorkbook, ::testing::ValuesIn(CorpusFiles()), TestName);
INSTANTIATE_TEST_SUITE_P(Files, CorpusSample,
                         ::testing::ValuesIn(std::vector<std::string>(OpenpyxlSample().begin(),
                                                                      OpenpyxlSample().end())),
                         TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusWorkbook);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusSample);

TEST(CorpusLists, NameFilesThatExist) {
  if (CorpusFiles().empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
  const auto files = CorpusFiles();
  for (const auto& [file, failure] : ExpectedFailures()) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), file)) << "expected failure " << file;
  }
  for (const auto& file : OpenpyxlSample()) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), file)) << "openpyxl sample " << file;
    EXPECT_FALSE(ExpectedFailures().count(file)) << file << " cannot be in the sample and fail";
  }
}

}  // namespace
}  // namespace kolvard
