// kolvard-bench-pass: the whole job without a window, timed step by step, for the
// side-by-side comparison with other tools (compare_openpyxl.py).
//
//   kolvard-bench-pass [--connect-only] [--server builtin|office] [--sheet NAME]
//                      [--column HEADING] [--link TEMPLATE] FILE
//
// Prints one line: "connect S pass S save S rows N added N replaced N" (seconds). With
// --server office the office named by KOLVARD_OFFICE_PROFILE (else the user's own) does the
// work; the workbook is closed in it afterwards, so that each run loads it afresh.

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "automation/server.h"
#include "automation/servers/server_choice.h"
#include "bench/bench_host.h"
#include "core/hyperlinker.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int Usage() {
  std::fprintf(stderr,
               "usage: kolvard-bench-pass [--connect-only] [--server builtin|office] [--sheet NAME] "
               "[--column HEADING] [--link TEMPLATE] FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool connectOnly = false;
  auto mode = kolvard::automation::ServerMode::Builtin;
  kolvard::bench::QuietHost host;
  host.cbrub.SetText("ID");
  host.ehref.SetText("https://x.example/%s");
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--connect-only") {
      connectOnly = true;
    } else if (arg == "--server" && hasValue) {
      const std::string server = argv[++i];
      if (server == "office") {
        mode = kolvard::automation::ServerMode::Office;
      } else if (server != "builtin") {
        return Usage();
      }
    } else if (arg == "--sheet" && hasValue) {
      host.cbflik.SetText(argv[++i]);
    } else if (arg == "--column" && hasValue) {
      host.cbrub.SetText(argv[++i]);
    } else if (arg == "--link" && hasValue) {
      host.ehref.SetText(argv[++i]);
    } else if (!arg.empty() && arg[0] != '-' && host.efilename.Text().empty()) {
      host.efilename.SetText(arg);
    } else {
      return Usage();
    }
  }
  if (host.efilename.Text().empty()) return Usage();

  kolvard::automation::AutomationInitialize();
  kolvard::automation::RegisterServer(kolvard::automation::ChoosingServer(mode));
  int status = 0;
  try {
    kolvard::HyperlinkerState state;
    const std::string column = host.cbrub.Text();
    auto start = Clock::now();
    kolvard::ConnectWorkbook(state, host);
    host.cbrub.SetText(column);  // the connection shows the first heading; choose ours again
    const double connect = SecondsSince(start);
    double pass = 0;
    double save = 0;
    kolvard::PassSummary summary;
    if (!connectOnly) {
      start = Clock::now();
      summary = kolvard::HyperlinkColumn(state, host, {.dryRun = false, .save = false, .column = 0});
      pass = SecondsSince(start);
      start = Clock::now();
      state.ExcelWorkbook.Save(state.Lcid);
      save = SecondsSince(start);
    }
    std::printf("connect %.4f pass %.4f save %.4f rows %lld added %lld replaced %lld\n", connect, pass, save,
                static_cast<long long>(summary.rowsRead), static_cast<long long>(summary.linksAdded),
                static_cast<long long>(summary.linksReplaced));
    if (mode == kolvard::automation::ServerMode::Office) state.ExcelWorkbook.DefaultInterface().Close(state.Lcid);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kolvard-bench-pass: %s\n", e.what());
    status = 1;
  }
  kolvard::automation::ReleaseServers();
  kolvard::automation::AutomationUninitialize();
  return status;
}
