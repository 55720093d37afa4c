#include "cli/options.h"

#include <filesystem>
#include <system_error>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "base/file_paths.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/file_name_text.h"
#include "core/link_template.h"

namespace kolvard::cli {

namespace {

const char* const kDescription =
    "Turns one column of each workbook into hyperlinks: every non-empty cell below\n"
    "the heading row gets a link whose address is the link template with \"%s\"\n"
    "replaced by the cell's text; a cell that already has a hyperlink gets its\n"
    "address replaced. The walk down the column ends after a run of empty cells\n"
    "(--empty-limit), and the workbook is then saved in place (or to --output), in\n"
    "its own format. Nothing is undone: no backup is kept unless --backup asks for\n"
    "one. Workbooks: .xlsx, .xlsm, .xltx and .xltm; with the office suite installed\n"
    "also .xls and .ods.";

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

struct Parser {
  QCommandLineParser parser;
  QCommandLineOption sheet{{"s", "sheet"}, "The worksheet, by name (letter case ignored).", "name"};
  QCommandLineOption row{{"r", "row"}, "The heading row, a number (default 1); the walk starts below it.", "n"};
  QCommandLineOption column{
      {"c", "column"}, "The column: a heading of the heading row, or a letter A..XFD.", "heading"};
  QCommandLineOption link{{"l", "link"}, "The link template; %s stands for the cell's text.", "template"};
  QCommandLineOption emptyLimit{{"e", "empty-limit"},
                                "Stop after this many empty cells in a row (default 128; 0 or less reads "
                                "only the first row below the heading).",
                                "n"};
  QCommandLineOption output{{"o", "output"},
                            "Write the result to this file, of the workbook's own type, and "
                            "leave the workbook as it is (one workbook only).",
                            "file"};
  QCommandLineOption backup{"backup",
                            "Copy the workbook to NAME.bak (or NAME with the suffix of --backup=SUFFIX) "
                            "before saving it in place; an existing backup is never overwritten."};
  QCommandLineOption dryRun{{"n", "dry-run"},
                            "Show each cell and the address it would get; change and save "
                            "nothing."};
  QCommandLineOption list{"list",
                          "List the worksheets (the chosen one marked) and the headings of the heading "
                          "row, then stop."};
  QCommandLineOption server{"server",
                            "Which program edits the workbooks: auto (the default), builtin or office. See "
                            "\"Servers\" below.",
                            "name"};
  QCommandLineOption quiet{{"q", "quiet"}, "Print errors only."};
  QCommandLineOption json{"json", "Print one JSON object per workbook on standard output."};
  QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
  QCommandLineOption version{{"V", "version"}, "Show the version and exit."};

  Parser() {
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions(
        {sheet, row, column, link, emptyLimit, output, backup, dryRun, list, server, quiet, json, help, version});
    parser.addPositionalArgument("workbook", "The workbooks to change, one after the other.", "workbook...");
  }
};

// Qt's own parse errors read "Unknown option 'bogus'."; the program's messages are lower
// case, name options as they are typed and end without a full stop.
std::string ParseErrorMessage(const QCommandLineParser& parser) {
  const QStringList unknown = parser.unknownOptionNames();
  if (!unknown.isEmpty()) {
    const QString& name = unknown.first();
    return "unknown option '" + std::string(name.size() == 1 ? "-" : "--") + name.toStdString() + "'";
  }
  std::string text = parser.errorText().toStdString();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

ParseResult UsageError(const std::string& message) {
  ParseResult result;
  result.exitCode = kExitUsage;
  result.text = std::string(kProgramName) + ": " + message + "\nTry '" + kProgramName +
                " --help' for more information.\n";
  return result;
}

// A script that repeats an option almost always has a bug; taking the last one silently
// would hide it.
std::optional<std::string> RepeatedOption(const QCommandLineParser& parser,
                                          std::initializer_list<const QCommandLineOption*> options) {
  for (const QCommandLineOption* option : options) {
    if (parser.values(*option).size() > 1) return "--" + option->names().last().toStdString();
  }
  return std::nullopt;
}

// A heading row as the command line takes it: digits only, 1 to the last row.
bool PlainRowNumber(const std::string& text) {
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
  return extension == "xlsx" || extension == "xlsm" || extension == "xls" || extension == "ods";
}
bool OnlyTheOfficeEdits(const std::string& extension) { return extension == "xls" || extension == "ods"; }

// --backup takes an optional value, which QCommandLineParser cannot express: "--backup=S"
// is taken out here and the option left as a plain switch. Counts every --backup seen.
QStringList TakeBackupSuffix(const QStringList& arguments, std::optional<std::string>& suffix, int& count) {
  QStringList rest;
  bool optionsEnded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (i == 0 || optionsEnded) {
      rest << argument;
      continue;
    }
    if (argument == QLatin1String("--")) optionsEnded = true;
    if (argument == QLatin1String("--backup")) {
      ++count;
      suffix = kDefaultBackupSuffix;
    } else if (argument.startsWith(QLatin1String("--backup="))) {
      ++count;
      suffix = BytesOf(argument.mid(9));
      rest << QStringLiteral("--backup");
      continue;
    }
    rest << argument;
    // The value of an option given as a separate argument is never an option itself.
    static const QStringList kTakesValue = {"-s",       "--sheet",  "-r",      "--row", "-c",
                                            "--column", "-l",       "--link",  "-e",    "--empty-limit",
                                            "-o",       "--output", "--server"};
    if (kTakesValue.contains(argument) && i + 1 < arguments.size()) rest << arguments[++i];
  }
  return rest;
}

}  // namespace

std::optional<std::int32_t> ParseDecimalInt32(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

QStringList ArgumentsOf(int argc, const char* const* argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << FileNameToText(argv[i]);
  return arguments;
}

std::string BytesOf(const QString& argument) { return TextToFileName(argument); }

std::string HelpText() {
  Parser p;
  std::string text = p.parser.helpText().toStdString();
  // Qt names the program as it was called (a path, often); the help names the command.
  const std::string usage = "Usage: ";
  const size_t options = text.find(" [options]");
  if (text.rfind(usage, 0) == 0 && options != std::string::npos) {
    text.replace(usage.size(), options - usage.size(), kProgramName);
  }
  return text + kEpilogue;
}

std::string LowerExtension(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return AsciiLower(name.substr(dot + 1));
}

ParseResult ParseCommandLine(const QStringList& arguments) {
  Parser p;
  QCommandLineParser& parser = p.parser;
  std::optional<std::string> backupSuffix;
  int backups = 0;
  if (!parser.parse(TakeBackupSuffix(arguments, backupSuffix, backups))) return UsageError(ParseErrorMessage(parser));

  ParseResult result;
  if (parser.isSet(p.help)) {
    result.text = HelpText();
    return result;
  }
  if (parser.isSet(p.version)) {
    CliOptions options;
    options.mode = CliOptions::Mode::Version;
    result.options = options;
    return result;
  }
  if (auto repeated = RepeatedOption(parser,
                                     {&p.sheet, &p.row, &p.column, &p.link, &p.emptyLimit, &p.output, &p.server})) {
    return UsageError(*repeated + " is given more than once");
  }
  if (backups > 1) return UsageError("--backup is given more than once");

  CliOptions options;
  for (const QString& file : parser.positionalArguments()) options.files.push_back(BytesOf(file));
  if (parser.isSet(p.sheet)) options.sheet = parser.value(p.sheet).toStdString();
  if (parser.isSet(p.row)) {
    options.row = parser.value(p.row).toStdString();
    if (!PlainRowNumber(options.row)) {
      return UsageError("--row '" + options.row + "' is not a row number: give a number from 1 to " +
                        std::to_string(automation::kMaxRows));
    }
  }
  options.column = parser.value(p.column).toStdString();
  options.link = parser.value(p.link).toStdString();
  if (parser.isSet(p.output)) options.output = BytesOf(parser.value(p.output));
  options.dryRun = parser.isSet(p.dryRun);
  if (parser.isSet(p.server)) {
    const std::string server = parser.value(p.server).toStdString();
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
  options.quiet = parser.isSet(p.quiet);
  options.json = parser.isSet(p.json);

  if (options.files.empty()) return UsageError("no workbook given");

  if (parser.isSet(p.list)) {
    options.mode = CliOptions::Mode::List;
    for (const QCommandLineOption* passOnly : {&p.column, &p.link, &p.emptyLimit, &p.output, &p.backup, &p.dryRun}) {
      if (parser.isSet(*passOnly)) {
        return UsageError("--list cannot be combined with --" + passOnly->names().last().toStdString());
      }
    }
    result.options = options;
    return result;
  }

  if (!parser.isSet(p.column)) return UsageError("--column is required: the heading or letter of the column to link");
  if (!parser.isSet(p.link)) return UsageError("--link is required: the link template, with %s for the cell's text");
  try {
    // The rule's errors depend on the template alone, never on the text put in, so one trial
    // finds every template that would fail at the first cell of every workbook.
    FormatLinkTemplate(options.link, "x");
  } catch (const ELinkTemplateError& error) {
    return UsageError("--link '" + options.link + "': " + error.what());
  }
  if (parser.isSet(p.emptyLimit)) {
    const std::string text = parser.value(p.emptyLimit).toStdString();
    const auto limit = ParseDecimalInt32(text);
    if (!limit) return UsageError("--empty-limit '" + text + "' is not a whole number");
    options.emptyLimit = *limit;
  }
  if (options.output) {
    if (options.files.size() != 1) return UsageError("--output takes exactly one workbook");
    if (options.dryRun) return UsageError("--output cannot be combined with --dry-run");
    if (options.output->empty()) return UsageError("--output needs a file name");
    if (SameFile(*options.output, options.files.front())) {
      return UsageError("--output names the workbook itself; leave --output out to change it in place");
    }
    const std::string from = LowerExtension(options.files.front());
    const std::string to = LowerExtension(*options.output);
    const bool officeConverts = (options.server == CliOptions::Server::Office ||
                                 (options.server == CliOptions::Server::Auto && OnlyTheOfficeEdits(from))) &&
                                OfficeWrites(from) && OfficeWrites(to);
    if (to != from && !officeConverts) {
      const std::string type = from.empty() ? std::string("a file without an extension") : "a ." + from + " workbook";
      return UsageError("--output '" + *options.output + "': " + type + " is written in its own format, so the " +
                        "output's name must end in " + (from.empty() ? std::string("no extension") : "." + from) +
                        " (only the office suite converts: see --help)");
    }
  }
  if (parser.isSet(p.backup)) {
    if (!backupSuffix) backupSuffix = kDefaultBackupSuffix;
    if (backupSuffix->empty()) return UsageError("--backup= needs a suffix, such as --backup=.orig");
    if (backupSuffix->find('/') != std::string::npos) {
      return UsageError("--backup='" + *backupSuffix + "': the suffix cannot hold a '/'");
    }
    if (options.dryRun) return UsageError("--backup cannot be combined with --dry-run, which saves nothing");
    if (options.output)
      return UsageError("--backup cannot be combined with --output, which leaves the workbook as it is");
    options.backupSuffix = backupSuffix;
  }
  result.options = options;
  return result;
}

}  // namespace kolvard::cli
