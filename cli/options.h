#pragma once

// kolvard-cli's command line, read into one struct before any workbook is touched, so that
// a mistyped option never leaves some files linked and others not.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "automation/cell_address.h"

namespace kolvard::cli {

// Exit codes: scripts tell a usage mistake apart from a workbook that failed.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFileFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr const char* kProgramName = "kolvard-cli";

struct CliOptions {
  enum class Mode { Link, List, Help, Version };
  Mode mode = Mode::Link;

  // Texts as the window's boxes would hold them; the shared code reads them by its own rules.
  std::optional<std::string> sheet;  // CBflik
  // Erub. The window reads any text as a row (1 when it is not a number); the command line
  // takes only a plain positive number, so "3." never quietly means row 1.
  std::string row = "1";
  std::string column;  // CBrub, or a column letter
  std::string link;    // Ehref
  std::int32_t emptyLimit = 128;

  // Which server edits the workbooks: auto (by file, as the window chooses), builtin or
  // office.
  enum class Server { Auto, Builtin, Office };
  Server server = Server::Auto;

  std::optional<std::string> output;
  // --backup: before the workbook is saved in place, a copy of it is written beside it,
  // named after it with this suffix appended.
  std::optional<std::string> backupSuffix;
  bool dryRun = false;
  bool quiet = false;
  bool json = false;
  std::vector<std::string> files;
};

// What the command line asks for, or why it cannot be done. `text` is the help or version
// text for those modes, the usage error otherwise.
struct ParseResult {
  std::optional<CliOptions> options;
  std::string text;
  int exitCode = kExitDone;  // meaningful when options is empty
};

// `arguments` starts with the program name.
// The arguments are bytes, as the system passes them: a file name that is not UTF-8
// ("caf\xE9.xlsx") reaches open() as it came.
ParseResult ParseCommandLine(const std::vector<std::string>& arguments);

// The full --help text.
std::string HelpText();

// A column is named by its number or its letters.
using automation::ColumnFromLetters;
using automation::ColumnLetters;

inline constexpr const char* kDefaultBackupSuffix = ".bak";

// The extension of a file name, lower case and without the dot; empty when it has none.
std::string LowerExtension(const std::string& path);

// A signed 32-bit decimal integer with an optional sign and nothing around it.
std::optional<std::int32_t> ParseDecimalInt32(const std::string& text);

}  // namespace kolvard::cli
