#include "core/hyperlinker.h"

#include <cerrno>
#include <cstring>

#include "automation/cell_address.h"
#include "automation/errors.h"
#include "automation/locale_text.h"
#include "automation/value_text.h"
#include "automation/workbook_format.h"
#include "base/file_facts.h"
#include "base/str_to_int_def.h"
#include "base/ulib.h"
#include "core/link_template.h"

namespace kolvard {

namespace {

std::shared_ptr<automation::xl::Worksheet> WorksheetAt(HyperlinkerState& state, std::int32_t index) {
  return automation::AsWorksheet(state.ExcelWorkbook.Worksheets()->Item(index));
}

std::string CellText(HyperlinkerState& state, std::int32_t row, std::int32_t column) {
  return automation::VariantToText(state.ExcelWorksheet.Cells()->Item(row, column)->Value());
}

// The single-cell range of (row, column), fetched anew on every call.
std::shared_ptr<automation::xl::Range> SingleCell(HyperlinkerState& state, std::int32_t row, std::int32_t column) {
  auto cell = state.ExcelWorksheet.Cells()->Item(row, column);
  return state.ExcelWorksheet.Range(*cell, *cell);
}

}  // namespace

bool WorkbookFileExists(const std::string& path) { return !path.empty() && KindOfPath(path) == PathKind::kRegular; }

std::optional<std::string> NoWorkbookFileProblem(const std::string& path) {
  if (path.empty()) return std::string("Cannot open a workbook: no file name was given");
  const std::string context = "Cannot open workbook '" + path + "': ";
  switch (KindOfPath(path)) {
    case PathKind::kRegular: return std::nullopt;
    case PathKind::kMissing: return context + "the file does not exist";
    case PathKind::kFolder: return context + "it is a folder";
    case PathKind::kOther: return context + "it is not a regular file";
    case PathKind::kFailed: break;
  }
  return context + std::strerror(errno);
}

std::int32_t HeadingRow(const std::string& erubText) { return StrToIntDef(erubText, 1); }

bool SameSheetName(const std::string& a, const std::string& b) {
  return automation::LocaleUpperCase(a) == automation::LocaleUpperCase(b);
}

std::string TrimControl(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(begin, end - begin);
}

void ConnectWorkbook(HyperlinkerState& state, HyperlinkerHost& host, bool readOnly) {
  host.SetStatus(kLoadingStatus, clLime);
  state.Lcid = LOCALE_USER_DEFAULT;
  state.ExcelApplication.Connect();
  state.ExcelApplication.SetVisible(state.Lcid, true);
  try {
    state.ExcelWorkbook.ConnectTo(
        state.ExcelApplication.Workbooks()->Open(host.Efilename().Text(), state.Lcid, readOnly));
  } catch (const automation::EOleException& e) {
    throw automation::EOleException(e.ErrorCode(), automation::WithWhatOpensWorkbooks(e.what()));
  }
  state.ExcelWorkbook.Activate(state.Lcid);

  ComboBox& sheets = host.CBflik();
  sheets.ClearItems();
  state.SheetIndex = 0;
  const std::int32_t count = state.ExcelWorkbook.Worksheets()->Count();
  for (std::int32_t i = 1; i <= count && state.SheetIndex == 0; ++i) {
    state.ExcelWorksheet.ConnectTo(WorksheetAt(state, i));
    const std::string name = state.ExcelWorksheet.Name();
    sheets.AddItem(name);
    if (SameSheetName(name, sheets.Text())) {
      state.SheetIndex = i;
      sheets.SetText(name);
    }
    state.ExcelWorksheet.Disconnect();
  }
  if (state.SheetIndex == 0) {
    state.SheetIndex = 1;
    sheets.SetText(sheets.Item(0));
  }
  state.ExcelWorksheet.ConnectTo(WorksheetAt(state, state.SheetIndex));
  state.ExcelWorksheet.Activate(0);

  ComboBox& headings = host.CBrub();
  headings.ClearItems();
  const std::int32_t row = HeadingRow(host.Erub().Text());
  for (std::int32_t column = 1;; ++column) {
    std::string text = CellText(state, row, column);
    ReplaceAll("\n", "\\n", text, text);
    if (text.empty()) break;
    headings.AddItem(text);
    if (column >= kMaxHeadingColumns) break;
  }
  if (headings.Count() > 0) headings.SetText(headings.Item(0));
  host.BringToFront();
}

PassSummary HyperlinkColumn(HyperlinkerState& state, HyperlinkerHost& host, const PassOptions& options) {
  PassSummary summary;
  std::int32_t emptyRun = 0;
  host.SetStatus(kHyperlinkColumnPrefix + host.CBrub().Text(), clYellow);
  std::int32_t row = HeadingRow(host.Erub().Text());
  const int found = host.CBrub().FindStringExact(host.CBrub().Text());
  const std::int32_t column = options.column > 0 ? options.column : found < 0 ? 1 : found + 1;
  summary.column = column;
  // A dry run edits too where the edits vanish unsaved: every check of the real run is
  // then met for real, and a dry run never promises what the real run refuses.
  const bool edit = !options.dryRun || state.ExcelWorkbook.DefaultInterface().DropsUnsavedEdits();
  // The limit is read after every row, as the settings may hold any signed value; the
  // test comes after the row, so at least one row is always read, unless the heading is on
  // the sheet's last row. Data in the last rows ends the walk at the sheet's end, not at a
  // row that no sheet has.
  do {
    host.ProcessMessages();
    if (row >= automation::kMaxRows) break;
    ++row;
    const std::string text = TrimControl(CellText(state, row, column));
    ++summary.rowsRead;
    if (text.empty()) {
      ++emptyRun;
      continue;
    }
    emptyRun = 0;
    host.SetStatus(kHyperlinkingPrefix + text, clYellow);
    const std::int32_t links = SingleCell(state, row, column)->GetHyperlinks()->Count();
    const CellLink link{row, column, text, FormatLinkTemplate(host.Ehref().Text(), text), links >= 1};
    host.LinkingCell(link);
    if (link.replaces) {
      ++summary.linksReplaced;
      if (edit) SingleCell(state, row, column)->GetHyperlinks()->Item(1)->SetAddress(link.address);
    } else {
      ++summary.linksAdded;
      if (edit) state.ExcelWorksheet.Hyperlinks()->Add(*SingleCell(state, row, column), link.address);
    }
  } while (emptyRun < state.EmptyLimit);
  if (options.save && !options.dryRun) {
    state.ExcelWorkbook.Save(state.Lcid);
    summary.saved = true;
    // The workbook stays open for the next pass; the file the save replaced and the memory
    // of this pass go now, not at the next read.
    state.ExcelWorkbook.DefaultInterface().ReleaseReplaced();
  }
  return summary;
}

}  // namespace kolvard
