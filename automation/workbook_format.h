#pragma once

// What kind of workbook a file is, judged from its bytes, not its name: which server can
// edit it, and how a file the built-in engine cannot edit is named to the user.

#include <functional>
#include <string>

namespace kolvard::automation {

enum class WorkbookFormat {
  Ooxml,      // .xlsx, .xlsm, .xltx, .xltm (transitional or strict)
  Xls,        // Excel 97-2003 or older binary workbooks
  Encrypted,  // a password-protected OOXML workbook
  Xlsb,
  Ods,
  Unknown,  // missing, unreadable, damaged, or not a workbook
};
WorkbookFormat SniffWorkbookFormat(const std::string& path);

// What the first bytes of an open file say it is, before any zip directory is read.
enum class FileSignature {
  Empty,
  Zip,
  Xls,             // an Excel 97-2003 workbook: a compound file
  Encrypted,       // a password-protected OOXML workbook: a compound file too
  OldExcelBinary,  // an Excel 2 to 4 workbook
  Other,
};
FileSignature SignatureOf(int fd);

// What a file that is no workbook holds when its first bytes are text: a web page (HTML),
// or other text (comma- or tab-separated values, say); None for anything else.
enum class TextKind { None, Text, Html };
TextKind TextKindOf(int fd);
TextKind TextKindOf(const std::string& path);
// "a text file (CSV or the like)", "a web page (HTML)".
std::string TextKindName(TextKind kind);

// What a zip archive holds, from the names of its entries; `has` says whether one exists.
// Ooxml only says that it is an Office Open XML package of some kind.
WorkbookFormat FormatOfArchive(const std::function<bool(const char* entryName)>& has);

// "an Excel 97-2003 workbook (.xls)", for the formats only the office suite edits.
std::string WorkbookFormatName(WorkbookFormat format);

// How the built-in engine ends its refusal of a file it cannot edit.
inline constexpr const char* kBuiltinEngineOpens = "only .xlsx, .xlsm, .xltx and .xltm workbooks can be opened";
// The engine's refusal of an Excel or OpenDocument format it does not edit.
std::string BuiltinEngineRefusal(WorkbookFormat format);

// What the programs, which also reach the office suite, say instead: a file that cannot be
// opened is told what it needs to be.
#ifdef _WIN32
inline constexpr const char* kWhatOpensWorkbooks =
    "kolvard on Windows opens .xlsx, .xlsm, .xltx and .xltm workbooks; it cannot edit .xls and .ods "
    "workbooks yet";
#else
inline constexpr const char* kWhatOpensWorkbooks =
    "kolvard opens .xlsx, .xlsm, .xltx and .xltm workbooks itself, and .xls and .ods workbooks "
    "with the office suite (LibreOffice Calc)";
#endif
// A message of the built-in engine as the programs word it.
std::string WithWhatOpensWorkbooks(std::string message);

}  // namespace kolvard::automation
