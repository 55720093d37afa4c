// make_workbook: writes a large workbook for the benchmarks.
//
//   make_workbook [--rows N] [--plain] [--inline-strings] OUT.xlsx

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/workbook_generator.h"

namespace {

// Prints the help and also returns the exit status, so main can leave with its result. Status 2
// marks a bad command line, 1 a workbook that could not be written.
int Usage() {
  std::fprintf(stderr,
               "usage: make_workbook [--rows N] [--plain] [--inline-strings] OUT.xlsx\n"
               "  --rows N           data rows below the heading row (default 10000)\n"
               "  --plain            only the default cell format and a date format\n"
               "  --inline-strings   texts as inline strings instead of shared strings\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kolvard::bench::WorkbookShape shape;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rows" && i + 1 < argc) {
      char* end = nullptr;
      shape.rows = std::strtoll(argv[++i], &end, 10);
      // Text after the digits, as in 12x, leaves end short of the terminator and is refused. The
      // range is not checked here: -5 parses, and WriteWorkbook then throws, which ends in status
      // 1.
      if (*end != '\0') return Usage();
    } else if (arg == "--plain") {
      shape.styles = false;
    } else if (arg == "--inline-strings") {
      shape.sharedStrings = false;
    } else if (!arg.empty() && arg[0] != '-' && out.empty()) {
      out = arg;
    } else {
      // Also reached when --rows is the last argument or a second output path is given.
      return Usage();
    }
  }
  if (out.empty()) return Usage();
  try {
    kolvard::bench::WriteWorkbook(out, shape);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_workbook: %s\n", e.what());
    return 1;
  }
  return 0;
}
