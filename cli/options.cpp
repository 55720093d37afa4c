#include "cli/options.h"

#include <filesystem>
#include <system_error>

#include <QCommandLineOption>
#include <QCommandLineParser>

#include "ui/link_template.h"

namespace kolvard::cli {

namespace {

constexpr std::int32_t kMaxColumn = 16384;  // XFD, the widest sheet a workbook can hold

const char* const kDescription =
    "Turns one column of each workbook into hyperlinks: every non-empty cell below the\n"
    "heading row gets a link whose address is the link template with \"%s\" replaced by the\n"
    "cell's text; a cell that already has a hyperlink gets its address replaced. The walk\n"
    "down the column ends after a run of empty cells (--empty-limit), and the workbook is\n"
    "then saved in place (or to --output), in its own format. Workbooks: .xlsx, .xlsm,\n"
    "and .xltx, .xltm; with the office suite installed also .xls and .ods.";

const char* const kEpilogue =
    "\n"
    "Choosing the column:\n"
    "  --column is first looked up among the texts of the heading row, whole text, letter\n"
    "  case ignored, first match. When no heading matches, a column letter (A to XFD, either\n"
    "  case) names the column, so a short word such as Id names column ID when no heading\n"
    "  is Id. Anything else fails, listing the headings found.\n"
    "  --sheet is matched the same way against the worksheet names; a name that matches no\n"
    "  worksheet fails. Without --sheet the first worksheet is used.\n"
    "  --row is read as an integer (decimal, or hexadecimal after $, x or 0x); any other\n"
    "  text means row 1.\n"
    "\n"
    "The link template:\n"
    "  \"%s\" stands for the cell's text, \"%0:s\" for it again, \"%%\" for a percent sign; a\n"
    "  width such as \"%20s\" pads the text. Any other \"%\" sequence (\"%d\", \"%20\" from a\n"
    "  percent-encoded blank) is refused before any workbook is opened.\n"
    "\n"
    "Servers:\n"
    "  The built-in engine edits .xlsx, .xlsm, .xltx and .xltm workbooks itself. The office\n"
    "  suite's spreadsheet (LibreOffice Calc) edits .xls and .ods workbooks, and any workbook\n"
    "  it has open: a workbook open in an office of yours is always changed there, so that\n"
    "  nothing is changed behind its back, and one open in someone else's office is\n"
    "  refused. --server builtin or office forces the choice for the other workbooks. The\n"
    "  office is attached to, or started and left running; a workbook that kolvard-cli\n"
    "  opened in it is closed again when it is done. KOLVARD_OFFICE_PROFILE names another\n"
    "  office profile (a folder) to use in place of your own.\n"
    "\n"
    "Output:\n"
    "  Status texts go to standard error: a progress line with rows done and rate when it is\n"
    "  a terminal, plain lines otherwise. Each workbook ends with a one-line summary on\n"
    "  standard output (rows read, links added, links replaced, saved); --dry-run also lists\n"
    "  each cell and the address it would get. --json prints one JSON object per workbook\n"
    "  instead, with the fields file, sheet, column, columnNumber, heading, rowsRead,\n"
    "  linksAdded, linksReplaced, saved, output, dryRun and error (null when it worked).\n"
    "  Failures are printed as \"kolvard-cli: FILE: message\".\n"
    "\n"
    "Exit status:\n"
    "  0  every workbook was done\n"
    "  1  some workbook failed (the others were still done), or Ctrl+C stopped the run (the\n"
    "     workbook being worked on is left as it was, the ones after it are not started)\n"
    "  2  usage error; no workbook was touched\n"
    "\n"
    "Examples:\n"
    "  kolvard-cli --column Code --link 'https://tracker.example/issue/%s' orders.xlsx\n"
    "  kolvard-cli --sheet Data --row 3 --column 'Order no' --link 'https://x/%s' a.xlsx b.xlsx\n"
    "  kolvard-cli --list orders.xlsx\n"
    "  kolvard-cli --dry-run --column C --link 'https://x/%s' orders.xlsx\n"
    "  kolvard-cli --output linked.xlsx --column Code --link 'https://x/%s' orders.xlsx\n";

struct Parser {
  QCommandLineParser parser;
  QCommandLineOption sheet{{"s", "sheet"}, "The worksheet, by name (letter case ignored).", "name"};
  QCommandLineOption row{{"r", "row"}, "The heading row (default 1); the walk starts below it.", "n"};
  QCommandLineOption column{{"c", "column"}, "The column: a heading of the heading row, or a letter A..XFD.",
                            "heading"};
  QCommandLineOption link{{"l", "link"}, "The link template; %s stands for the cell's text.", "template"};
  QCommandLineOption emptyLimit{{"e", "empty-limit"},
                                "Stop after this many empty cells in a row (default 128; 0 or less reads "
                                "only the first row below the heading).",
                                "n"};
  QCommandLineOption output{{"o", "output"}, "Write the result to this file and leave the workbook as it is "
                                             "(one workbook only).",
                            "file"};
  QCommandLineOption dryRun{{"n", "dry-run"}, "Report what would be linked; change and save nothing."};
  QCommandLineOption list{"list", "List the worksheets (the chosen one marked) and the headings of the heading "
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
    parser.addOptions({sheet, row, column, link, emptyLimit, output, dryRun, list, server, quiet, json, help, version});
    parser.addPositionalArgument("workbook", "The workbooks to change, one after the other.", "workbook...");
  }
};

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

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  if (std::filesystem::equivalent(a, b, error)) return true;
  const auto ca = std::filesystem::weakly_canonical(a, error);
  if (error) return false;
  const auto cb = std::filesystem::weakly_canonical(b, error);
  return !error && ca == cb;
}

}  // namespace

std::optional<std::int32_t> ColumnFromLetters(const std::string& text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::int32_t column = 0;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    column = column * 26 + (c - 'A' + 1);
  }
  if (column > kMaxColumn) return std::nullopt;
  return column;
}

std::string ColumnLetters(std::int32_t column) {
  if (column < 1 || column > kMaxColumn) return {};
  std::string letters;
  while (column > 0) {
    const int digit = (column - 1) % 26;
    letters.insert(letters.begin(), static_cast<char>('A' + digit));
    column = (column - 1) / 26;
  }
  return letters;
}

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

ParseResult ParseCommandLine(const QStringList& arguments) {
  Parser p;
  QCommandLineParser& parser = p.parser;
  if (!parser.parse(arguments)) return UsageError(parser.errorText().toStdString());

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
  if (auto repeated = RepeatedOption(parser, {&p.sheet, &p.row, &p.column, &p.link, &p.emptyLimit, &p.output, &p.server})) {
    return UsageError(*repeated + " is given more than once");
  }

  CliOptions options;
  for (const QString& file : parser.positionalArguments()) options.files.push_back(file.toStdString());
  if (parser.isSet(p.sheet)) options.sheet = parser.value(p.sheet).toStdString();
  options.row = parser.value(p.row).toStdString();
  options.column = parser.value(p.column).toStdString();
  options.link = parser.value(p.link).toStdString();
  if (parser.isSet(p.output)) options.output = parser.value(p.output).toStdString();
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
    for (const QCommandLineOption* passOnly : {&p.column, &p.link, &p.emptyLimit, &p.output, &p.dryRun}) {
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
  }
  result.options = options;
  return result;
}

}  // namespace kolvard::cli
