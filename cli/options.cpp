/*
 * Turns the command line into the options of a run, or into a text and an exit code when there is
 * nothing to run. ParseCommandLine first has TakeBackupSuffix strip the optional value from
 * --backup, then ReadOptions sort the arguments into a ParsedLine with the help of the table
 * `kOptionNames`. Only after that are the values checked, in a fixed order that decides which of
 * several mistakes is reported. The first mistake found ends the parsing through UsageError, which
 * leaves the result without options. The caller tells the outcomes apart by whether options are
 * present.
 */
#include "cli/options.h"

#include <filesystem>
#include <system_error>

#include <algorithm>
#include <string_view>

#include "base/file_paths.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/link_template.h"

namespace kolvard::cli {

namespace {

// The help before the sections: the usage, what the program does, and its options,
// laid out as they always have been (names in a column, descriptions wrapped at 79).
const char* const kOverview =
    "Usage: kolvard-cli [options] workbook...\n"
    "Turns one column of each workbook into hyperlinks: every non-empty cell below\n"
    "the heading row gets a link whose address is the link template with \"%s\"\n"
    "replaced by the cell's text; a cell that already has a hyperlink gets its\n"
    "address replaced. The walk down the column ends after a run of empty cells\n"
    "(--empty-limit), and the workbook is then saved in place (or to --output), in\n"
    "its own format. Nothing is undone: no backup is kept unless --backup asks for\n"
    "one. Workbooks: .xlsx, .xlsm, .xltx and .xltm; with the office suite installed\n"
    "also .xls and .ods.\n"
    "\n"
    "Options:\n"
    "  -s, --sheet <name>      The worksheet, by name (letter case ignored).\n"
    "  -r, --row <n>           The heading row, a number (default 1); the walk\n"
    "                          starts below it.\n"
    "  -c, --column <heading>  The column: a heading of the heading row, or a letter\n"
    "                          A..XFD.\n"
    "  -l, --link <template>   The link template; %s stands for the cell's text.\n"
    "  -e, --empty-limit <n>   Stop after this many empty cells in a row (default\n"
    "                          128; 0 or less reads only the first row below the\n"
    "                          heading).\n"
    "  -o, --output <file>     Write the result to this file, of the workbook's own\n"
    "                          type, and leave the workbook as it is (one workbook\n"
    "                          only).\n"
    "  --backup                Copy the workbook to NAME.bak (or NAME with the\n"
    "                          suffix of --backup=SUFFIX) before saving it in place;\n"
    "                          an existing backup is never overwritten.\n"
    "  -n, --dry-run           Show each cell and the address it would get; change\n"
    "                          and save nothing.\n"
    "  --list                  List the worksheets (the chosen one marked) and the\n"
    "                          headings of the heading row, then stop.\n"
    "  --server <name>         Which program edits the workbooks: auto (the\n"
    "                          default), builtin or office. See \"Servers\" below.\n"
    "  -q, --quiet             Print errors only.\n"
    "  --json                  Print one JSON object per workbook on standard\n"
    "                          output.\n"
    "  -h, --help              Show this help and exit.\n"
    "  -V, --version           Show the version and exit.\n"
    "\n"
    "Arguments:\n"
    "  workbook                The workbooks to change, one after the other.\n";

// Printed as it stands and never used as a format string, so "%s" and "%%" reach the reader
// unchanged. The limits, defaults and conflicts told here are enforced by the code below and have
// to be changed together with it.
const char* const kEpilogue =
    "\n"
    "Choosing the column:\n"
    "  --column is first looked up among the texts of the heading row, whole text,\n"
    "  letter case ignored, first match. When no heading matches, a column letter (A\n"
    "  to XFD, either case) names the column, but only a column within the headings,\n"
    "  or one with a heading or with data in the first rows the walk reads; so a\n"
    "  mistyped heading such as Cod is never taken for the empty column COD.\n"
    "  Anything else fails, listing the headings found.\n"
    "  --sheet is matched the same way against the worksheet names; a name that\n"
    "  matches no worksheet fails. Without --sheet the first worksheet is used.\n"
    "  --row is a plain number from 1 to 1048576.\n"
    "\n"
    "The link template:\n"
    "  \"%s\" stands for the cell's text, \"%0:s\" for it again, \"%%\" for a percent\n"
    "  sign; a width such as \"%20s\" pads the text. Any other \"%\" sequence (\"%d\",\n"
    "  \"%20\" from a percent-encoded blank) is refused before any workbook is opened.\n"
    "\n"
    "Saving:\n"
    "  The workbook is saved in place, replacing the file in one step; nothing is\n"
    "  undone afterwards. --backup first copies the file beside it, with the suffix\n"
    "  appended (.bak unless --backup=SUFFIX names another); an existing backup is\n"
    "  never overwritten: the workbook then fails untouched.\n"
    "  --output writes the result to another file instead and leaves the workbook as\n"
    "  it was. Its name must end in the workbook's own extension, as the built-in\n"
    "  engine writes only the format it read. The office suite can convert: with\n"
    "  --server office, or for an .xls or .ods workbook, the output may also be\n"
    "  .xlsx, .xlsm, .xls or .ods, and is written in that format.\n"
    "  A worksheet that the built-in engine edits holds at most 65,530 hyperlinks; a\n"
    "  run that would pass that fails unsaved, and a dry run reports it the same\n"
    "  way.\n"
    "\n"
    "Servers:\n"
    "  The built-in engine edits .xlsx, .xlsm, .xltx and .xltm workbooks itself. The\n"
    "  office suite's spreadsheet (LibreOffice Calc) edits .xls and .ods workbooks,\n"
    "  and any workbook it has open: a workbook open in an office of yours is always\n"
    "  changed there, so that nothing is changed behind its back, and one open in\n"
    "  someone else's office is refused. --server builtin or office forces the\n"
    "  choice for the other workbooks. The office is attached to, or started and\n"
    "  left running; a workbook that kolvard-cli opened in it is closed again when\n"
    "  it is done. KOLVARD_OFFICE_PROFILE names another office profile (a folder) to\n"
    "  use in place of your own.\n"
    "\n"
    "Output:\n"
    "  Progress goes to standard error: a progress line with rows done and rate when\n"
    "  it is a terminal, plain lines otherwise. Each workbook ends with a one-line\n"
    "  summary on standard output (rows read, links added, links replaced, saved). A\n"
    "  dry run also lists each cell and the address it would get, even with --quiet.\n"
    "  --json prints one JSON object per workbook instead, with the fields file,\n"
    "  sheet, column, columnNumber, heading, rowsRead, linksAdded, linksReplaced,\n"
    "  saved, output, backup, dryRun and error (null when it worked); a dry run's\n"
    "  object also has cells, each with cell, text, address and replaces.\n"
    "  Failures are printed as \"kolvard-cli: FILE: message\".\n"
    "\n"
    "Exit status:\n"
    "  0  every workbook was done\n"
    "  1  some workbook failed (the others were still done), or standard output\n"
    "     could not be written\n"
    "  2  usage error; no workbook was touched\n"
    "  Ctrl+C, SIGTERM, SIGHUP and a closed standard output (SIGPIPE, as after\n"
    "  '| head -1') stop the run at the next row: the workbook being linked is left\n"
    "  as it was, but one whose save has begun is saved whole and reported so. The\n"
    "  ones after it are reported on standard error as not processed, and\n"
    "  kolvard-cli then ends by that signal, so that a shell loop stops too.\n"
    "\n"
    "Examples:\n"
    "  kolvard-cli --column Code --link 'https://tracker.example/%s' orders.xlsx\n"
    "  kolvard-cli -s Data -r 3 -c 'Order no' -l 'https://x/%s' a.xlsx b.xlsx\n"
    "  kolvard-cli --list orders.xlsx\n"
    "  kolvard-cli --dry-run --column C --link 'https://x/%s' orders.xlsx\n"
    "  kolvard-cli --backup --column Code --link 'https://x/%s' orders.xlsx\n"
    "  kolvard-cli -o linked.xlsx --column Code --link 'https://x/%s' orders.xlsx\n";

// The options as the help lists them; an option is named by either of its names, and by
// its letter alone after one dash, several letters in one argument ("-nq"), a value
// following a letter in the same argument or in the next one ("-sData", "-s Data").
enum OptionId {
  // The values index `kOptionNames` and the arrays of ParsedLine, so a new option needs its place
  // here and its entry at the same position in the table.
  kSheet,
  kRow,
  kColumn,
  kLink,
  kEmptyLimit,
  kOutput,
  kBackup,
  kDryRun,
  kList,
  kServer,
  kQuiet,
  kJson,
  kHelp,
  kVersion,
  // Has to stay last, as it gives the size of those arrays.
  kOptionCount
};

struct OptionName {
  // FindOption skips the letter of an option that has 0 here, so such an option answers to its
  // word only.
  char letter;       // 0 when the option has none
  const char* word;  // after "--"
  bool takesValue;
};

// Entry n belongs to the OptionId of value n: kRow is 1 and "row" is the second entry. Too few
// entries would still compile and leave a null `word` at the end for FindOption to compare with.
// "backup" takes no value here because its suffix has been removed before the table is used.
constexpr OptionName kOptionNames[kOptionCount] = {
    {'s', "sheet", true},       {'r', "row", true},     {'c', "column", true}, {'l', "link", true},
    {'e', "empty-limit", true}, {'o', "output", true},  {0, "backup", false},  {'n', "dry-run", false},
    {0, "list", false},         {0, "server", true},    {'q', "quiet", false}, {0, "json", false},
    {'h', "help", false},       {'V', "version", false}};

// A name of one character is an option's letter even after two dashes ("--s").
std::optional<OptionId> FindOption(std::string_view name) {
  for (int id = 0; id < kOptionCount; ++id) {
    const OptionName& option = kOptionNames[id];
    // Words have to match whole and in the same letter case: "--col" is not taken for "--column",
    // and "-v" is not "-V".
    if (name.size() == 1 ? name[0] == option.letter && option.letter != 0 : name == option.word) {
      return static_cast<OptionId>(id);
    }
  }
  return std::nullopt;
}

struct ParsedLine {
  // Set as soon as the name is seen, even when its value is missing. It is also what tells
  // `--sheet=`, which gives an empty value, from no --sheet at all, since Value returns an empty
  // string for both.
  bool given[kOptionCount] = {};
  // Holds each value in the order given rather than just the last, so that RepeatedOption can
  // count them.
  std::vector<std::string> values[kOptionCount];
  std::vector<std::string> files;
  std::vector<std::string> unknown;  // as typed, dashes included
  std::string error;                 // the last mistake other than an unknown option

  bool IsSet(OptionId id) const { return given[id]; }
  // The last value given; empty when none was.
  std::string Value(OptionId id) const { return values[id].empty() ? std::string() : values[id].back(); }
};

// The value of `id`, named by `argument`: after its first '=', else the next argument.
// `*next` is the index of the argument after `argument`.
void TakeValue(ParsedLine& line, OptionId id, const std::string& argument, const std::vector<std::string>& arguments,
               std::size_t* next) {
  const std::size_t assign = argument.find('=');
  if (kOptionNames[id].takesValue) {
    if (assign != std::string::npos) {
      line.values[id].push_back(argument.substr(assign + 1));
    } else if (*next < arguments.size()) {
      // The next argument is taken whatever it looks like, which lets `-e -1` pass a negative
      // number. Moving `*next` on keeps ReadOptions from reading the value again as an option or a
      // file.
      line.values[id].push_back(arguments[(*next)++]);
    } else {
      line.error = "missing value after '" + argument + "'";
    }
  } else if (assign != std::string::npos) {
    line.error = "unexpected value after '" + argument.substr(0, assign) + "'";
  }
}

// One character of a group of letters after a dash: a whole UTF-8 character, or one byte
// of a name that is not UTF-8.
std::size_t CharacterLength(const std::string& text, std::size_t at) {
  // The lower bound of 1 keeps the loop over a group of letters moving forward where no valid
  // UTF-8 sequence starts.
  return std::max<std::size_t>(1, Utf8SequenceAt(text, at));
}

// `arguments[0]` is the program. Reading goes on after a mistake, so that an unknown option
// is reported before any other mistake.
ParsedLine ReadOptions(const std::vector<std::string>& arguments) {
  ParsedLine line;
  bool optionsEnded = false;
  // The index is moved on inside the loop, by one for the argument itself and by one more when
  // TakeValue uses up the next argument.
  for (std::size_t i = 1; i < arguments.size();) {
    const std::string& argument = arguments[i++];
    // An empty argument and a lone "-" are too short to be options and count as files, as does
    // whatever follows "--".
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      line.files.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument[1] == '-') {
      // For "--sheet=Data" the '=' is at 7, so five characters from position 2 give "sheet".
      // Without '=' the length becomes a huge number, which substr cuts down to the rest of the
      // argument.
      const std::string name = argument.substr(2, argument.find('=') - 2);
      if (const auto id = FindOption(name)) {
        line.given[*id] = true;
        TakeValue(line, *id, argument, arguments, &i);
      } else {
        line.unknown.push_back("--" + name);
      }
    } else {
      // The last letter read in the group. After the loop it alone may still need a value, from
      // the next argument: in "-ns Data" the switch n is done and s takes "Data". An unknown
      // letter empties it, so a group ending in one takes nothing.
      std::optional<OptionId> last;
      bool valueTaken = false;
      for (std::size_t at = 1; at < argument.size();) {
        const std::size_t length = CharacterLength(argument, at);
        const std::string name = argument.substr(at, length);
        at += length;
        last = FindOption(name);
        if (!last) {
          line.unknown.push_back("-" + name);
          // Goes on with the following letters, so known ones after an unknown one are still
          // recorded.
          continue;
        }
        line.given[*last] = true;
        const bool assigns = at < argument.size() && argument[at] == '=';
        if (kOptionNames[*last].takesValue) {
          if (at < argument.size()) {
            // What follows the letter is its value, less one leading '=': "-sData" and "-s=Data"
            // both give "Data".
            line.values[*last].push_back(argument.substr(assigns ? at + 1 : at));
            valueTaken = true;
          }
          // The rest of the argument was the value, or there was none left; either way no more
          // letters may be read from it.
          break;
        }
        // A switch with a value, such as "-n=x", is left to TakeValue below, which reports it.
        // Reading on would name '=' as an unknown option instead.
        if (assigns) break;
      }
      if (last && !valueTaken) TakeValue(line, *last, argument, arguments, &i);
    }
  }
  return line;
}

// The result has no options, and main sends its text to standard error because the exit code is
// not kExitDone.
ParseResult UsageError(const std::string& message) {
  ParseResult result;
  result.exitCode = kExitUsage;
  result.text = std::string(kProgramName) + ": " + message + "\nTry '" + kProgramName +
                " --help' for more information.\n";
  return result;
}

// A script that repeats an option almost always has a bug; taking the last one silently
// would hide it.
std::optional<std::string> RepeatedOption(const ParsedLine& line, std::initializer_list<OptionId> options) {
  for (const OptionId id : options) {
    // Counts values, which switches never have, so "-q -q" is accepted. Repeats of --backup are
    // counted by TakeBackupSuffix.
    if (line.values[id].size() > 1) return std::string("--") + kOptionNames[id].word;
  }
  return std::nullopt;
}

// A heading row as the command line takes it: digits only, 1 to the last row.
bool PlainRowNumber(const std::string& text) {
  // Seven digits are enough for the last row, 1048576, and keep std::stol within range even where
  // long has 32 bits. Leading zeros count towards the seven, and a sign is refused as not being a
  // digit.
  if (text.empty() || text.size() > 7) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::stol(text);
  return value >= 1 && value <= automation::kMaxRows;
}

// The built-in engine writes only the format it read; the office suite stores a copy in the
// format its name asks for, of these.
bool OfficeWrites(const std::string& extension) {
  // The templates .xltx and .xltm are not among them, so they are never converted. Extensions are
  // expected in lower case, as LowerExtension returns them.
  return extension == "xlsx" || extension == "xlsm" || extension == "xls" || extension == "ods";
}
bool OnlyTheOfficeEdits(const std::string& extension) { return extension == "xls" || extension == "ods"; }

// --backup takes an optional value, unlike the other options: "--backup=S" is taken out
// here and the option left as a plain switch. Counts every --backup seen.
std::vector<std::string> TakeBackupSuffix(const std::vector<std::string>& arguments, std::optional<std::string>& suffix,
                                          int& count) {
  std::vector<std::string> rest;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The program's name and everything after "--" are passed on unread, so a workbook named
    // "--backup=x" can be given after "--".
    if (i == 0 || optionsEnded) {
      rest.push_back(argument);
      continue;
    }
    if (argument == "--") optionsEnded = true;
    if (argument == "--backup") {
      ++count;
      // A later --backup overwrites the suffix of an earlier one, but the count then makes
      // ParseCommandLine refuse the line.
      suffix = kDefaultBackupSuffix;
    } else if (argument.rfind("--backup=", 0) == 0) {
      ++count;
      // 9 is the length of "--backup=". Nothing after it gives an empty suffix, which is kept as
      // such and refused later rather than replaced by the default.
      suffix = argument.substr(9);
      rest.push_back("--backup");
      continue;
    }
    rest.push_back(argument);
    // The value of an option given as a separate argument is never an option itself.
    static const std::string_view kTakesValue[] = {"-s",       "--sheet",  "-r",      "--row", "-c",
                                                   "--column", "-l",       "--link",  "-e",    "--empty-limit",
                                                   "-o",       "--output", "--server"};
    // In `-l --backup` the second argument is the link template, so it is copied without being
    // looked at. The list has to name both spellings of each option that takes a value in
    // `kOptionNames`; one left out would let its value be counted as a --backup.
    if (std::find(std::begin(kTakesValue), std::end(kTakesValue), argument) != std::end(kTakesValue) &&
        i + 1 < arguments.size()) {
      rest.push_back(arguments[++i]);
    }
  }
  return rest;
}

}  // namespace

std::optional<std::int32_t> ParseDecimalInt32(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Refuses an empty text and a sign with nothing after it.
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    // Lets the magnitude reach 2147483648, one above INT32_MAX, because "-2147483648" is a valid
    // number. Stopping here at each digit also keeps the 64-bit value from overflowing on a long
    // text.
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  // Without a minus sign 2147483648 passed the check in the loop and is refused here.
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::string HelpText() { return std::string(kOverview) + kEpilogue; }

std::string LowerExtension(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  // The dot is looked for in the file name alone, so one in a folder's name does not count.
  // ".xlsx" is a name without an extension, "a.b.XLSX" gives "xlsx", and a name ending in a dot
  // gives an empty text.
  if (dot == std::string::npos || dot == 0) return {};
  return AsciiLower(name.substr(dot + 1));
}

ParseResult ParseCommandLine(const std::vector<std::string>& arguments) {
  std::optional<std::string> backupSuffix;
  int backups = 0;
  // TakeBackupSuffix has to come first: ReadOptions knows --backup as a switch and would report
  // "--backup=.orig" as an unexpected value.
  const ParsedLine line = ReadOptions(TakeBackupSuffix(arguments, backupSuffix, backups));
  if (!line.unknown.empty()) return UsageError("unknown option '" + line.unknown.front() + "'");
  if (!line.error.empty()) return UsageError(line.error);

  ParseResult result;
  // Help and version come after the check for unknown options and missing values but before the
  // other checks, so `--help` works without a workbook, yet not next to a misspelt option.
  if (line.IsSet(kHelp)) {
    result.text = HelpText();
    return result;
  }
  if (line.IsSet(kVersion)) {
    CliOptions options;
    options.mode = CliOptions::Mode::Version;
    result.options = options;
    return result;
  }
  // Lists each option that takes a value; a new one has to be added here for its repeats to be
  // refused.
  if (auto repeated = RepeatedOption(line, {kSheet, kRow, kColumn, kLink, kEmptyLimit, kOutput, kServer})) {
    return UsageError(*repeated + " is given more than once");
  }
  if (backups > 1) return UsageError("--backup is given more than once");

  CliOptions options;
  options.files = line.files;
  // Set only when given, so that no --sheet stays distinct from an empty name.
  if (line.IsSet(kSheet)) options.sheet = line.Value(kSheet);
  if (line.IsSet(kRow)) {
    options.row = line.Value(kRow);
    if (!PlainRowNumber(options.row)) {
      return UsageError("--row '" + options.row + "' is not a row number: give a number from 1 to " +
                        std::to_string(automation::kMaxRows));
    }
  }
  // May still be empty here, like the link below: --list needs neither, so whether they were given
  // is checked only after that mode has returned.
  options.column = line.Value(kColumn);
  options.link = line.Value(kLink);
  if (line.IsSet(kOutput)) options.output = line.Value(kOutput);
  options.dryRun = line.IsSet(kDryRun);
  if (line.IsSet(kServer)) {
    const std::string server = line.Value(kServer);
    if (server == "auto") {
      options.server = CliOptions::Server::Auto;
    } else if (server == "builtin") {
      options.server = CliOptions::Server::Builtin;
    } else if (server == "office") {
      options.server = CliOptions::Server::Office;
    } else {
      return UsageError("--server '" + server + "': choose auto, builtin or office");
    }
  }
  options.quiet = line.IsSet(kQuiet);
  options.json = line.IsSet(kJson);

  if (options.files.empty()) return UsageError("no workbook given");

  if (line.IsSet(kList)) {
    options.mode = CliOptions::Mode::List;
    // These matter only to a pass that links cells. Refusing them tells the user that they would
    // have no effect, while --sheet, --row, --server, --quiet and --json go together with --list.
    for (const OptionId passOnly : {kColumn, kLink, kEmptyLimit, kOutput, kBackup, kDryRun}) {
      if (line.IsSet(passOnly))
        return UsageError(std::string("--list cannot be combined with --") + kOptionNames[passOnly].word);
    }
    result.options = options;
    return result;
  }

  if (!line.IsSet(kColumn)) return UsageError("--column is required: the heading or letter of the column to link");
  if (!line.IsSet(kLink)) return UsageError("--link is required: the link template, with %s for the cell's text");
  try {
    // The rule's errors depend on the template alone, never on the text put in, so one trial
    // finds every template that would fail at the first cell of every workbook.
    FormatLinkTemplate(options.link, "x");
  } catch (const ELinkTemplateError& error) {
    return UsageError("--link '" + options.link + "': " + error.what());
  }
  if (line.IsSet(kEmptyLimit)) {
    const std::string text = line.Value(kEmptyLimit);
    // Zero and negative numbers are accepted, as the help gives them a meaning.
    const auto limit = ParseDecimalInt32(text);
    if (!limit) return UsageError("--empty-limit '" + text + "' is not a whole number");
    options.emptyLimit = *limit;
  }
  if (options.output) {
    // No workbook at all was refused above, so this catches two or more, whose results would all
    // go to the one file.
    if (options.files.size() != 1) return UsageError("--output takes exactly one workbook");
    if (options.dryRun) return UsageError("--output cannot be combined with --dry-run");
    // Comes before SameFile and the extension check, so neither is asked about an empty name.
    if (options.output->empty()) return UsageError("--output needs a file name");
    if (SameFile(*options.output, options.files.front())) {
      return UsageError("--output names the workbook itself; leave --output out to change it in place");
    }
    const std::string from = LowerExtension(options.files.front());
    const std::string to = LowerExtension(*options.output);
    // Converting needs the office to be certain: asked for by name, or the only program for the
    // source. Under auto, a.xls to b.xlsx passes, while a.xlsx to b.ods is refused, as the
    // built-in engine may do that job. With `--server office` the second passes too, but a.xltx to
    // b.xlsx does not, since OfficeWrites leaves out templates.
    const bool officeConverts = (options.server == CliOptions::Server::Office ||
                                 (options.server == CliOptions::Server::Auto && OnlyTheOfficeEdits(from))) &&
                                OfficeWrites(from) && OfficeWrites(to);
    // Equal extensions pass whatever the server, including two names without any.
    if (to != from && !officeConverts) {
      const std::string type = from.empty() ? std::string("a file without an extension") : "a ." + from + " workbook";
      return UsageError("--output '" + *options.output + "': " + type + " is written in its own format, so the " +
                        "output's name must end in " + (from.empty() ? std::string("no extension") : "." + from) +
                        " (only the office suite converts: see --help)");
    }
  }
  if (line.IsSet(kBackup)) {
    // TakeBackupSuffix can miss a --backup that ReadOptions finds. In `-qc -s --backup` it takes
    // --backup for the value of -s, while ReadOptions gives "-s" to the c of the group and then
    // reads --backup as a switch. The default suffix applies then.
    if (!backupSuffix) backupSuffix = kDefaultBackupSuffix;
    if (backupSuffix->empty()) return UsageError("--backup= needs a suffix, such as --backup=.orig");
    // The suffix is appended to the workbook's name, so a '/' would point into another folder
    // instead of beside the workbook.
    if (backupSuffix->find('/') != std::string::npos) {
      return UsageError("--backup='" + *backupSuffix + "': the suffix cannot hold a '/'");
    }
    if (options.dryRun) return UsageError("--backup cannot be combined with --dry-run, which saves nothing");
    if (options.output)
      return UsageError("--backup cannot be combined with --output, which leaves the workbook as it is");
    // Set only after the checks above have passed; without --backup the option stays empty, which
    // means that no copy is asked for.
    options.backupSuffix = backupSuffix;
  }
  result.options = options;
  return result;
}

}  // namespace kolvard::cli
