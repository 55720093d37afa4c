// The built-in engine under the real connection and pass, without a window.
//
//   Connect/N/S    open the workbook, list its sheets, read the heading row (S=0: the
//                  texts are inline strings, so no shared-strings table is read)
//   ReadColumn/N   the pass in dry-run mode: every cell read and turned into text, its
//                  hyperlinks counted, its address built; nothing changed
//   LinkColumn/N   the pass adding a hyperlink to every cell, without saving
//   Save/N         Workbook.Save after that pass
//   WholeJob/N     connect, pass and save, as the user runs it
//
// N is the number of data rows; the workbooks come from workbook_generator and are kept in
// a temporary folder for the run (or in $KOLVARD_BENCH_DIR, kept between runs).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "automation/ooxml/engine.h"
#include "automation/server.h"
#include "bench/bench_host.h"
#include "bench/workbook_generator.h"
#include "core/hyperlinker.h"

namespace kolvard::bench {
namespace {

namespace fs = std::filesystem;

class Workbooks {
 public:
  ~Workbooks() {
    std::error_code ignored;
    if (owned_) fs::remove_all(dir_, ignored);
  }
  // The generated workbook of `rows` data rows, made on first use.
  const fs::path& Base(std::int64_t rows, bool sharedStrings = true) {
    const auto key = std::make_pair(rows, sharedStrings);
    auto found = bases_.find(key);
    if (found != bases_.end()) return found->second;
    const fs::path path = Dir() / ("rows-" + std::to_string(rows) + (sharedStrings ? "" : "-inline") + ".xlsx");
    if (!fs::exists(path)) WriteWorkbook(path.string(), WorkbookShape{.rows = rows, .sharedStrings = sharedStrings});
    return bases_.emplace(key, path).first->second;
  }
  // A fresh copy of that workbook to change.
  fs::path FreshCopy(std::int64_t rows) {
    const fs::path copy = Dir() / "work.xlsx";
    fs::copy_file(Base(rows), copy, fs::copy_options::overwrite_existing);
    return copy;
  }

 private:
  const fs::path& Dir() {
    if (dir_.empty()) {
      if (const char* kept = std::getenv("KOLVARD_BENCH_DIR"); kept && *kept) {
        dir_ = kept;
        fs::create_directories(dir_);
      } else {
        std::string pattern = (fs::temp_directory_path() / "kolvard-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot make a temporary folder");
        dir_ = pattern;
        owned_ = true;
      }
    }
    return dir_;
  }

  fs::path dir_;
  bool owned_ = false;
  std::map<std::pair<std::int64_t, bool>, fs::path> bases_;
};

Workbooks& Files() {
  static Workbooks files;
  return files;
}

// One connected workbook, closed again when the session ends so that the next iteration
// opens it from disk instead of getting the open one back.
struct Session {
  HyperlinkerState state;
  QuietHost host;

  explicit Session(const fs::path& file) {
    host.efilename.SetText(file.string());
    host.ehref.SetText("https://tracker.example/issue/%s");
  }
  ~Session() {
    if (state.ExcelWorkbook.Connected()) state.ExcelWorkbook.DefaultInterface().Close(0);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void Connect() {
    ConnectWorkbook(state, host);
    host.cbrub.SetText(kIdHeading);
  }
  PassSummary Pass(bool dryRun, bool save) {
    return HyperlinkColumn(state, host, {.dryRun = dryRun, .save = save, .column = 0});
  }
};

// Second argument 0: texts as inline strings, so that no shared-strings table is read.
void Connect(benchmark::State& bench) {
  const fs::path& file = Files().Base(bench.range(0), bench.range(1) != 0);
  for (auto _ : bench) {
    auto session = std::make_unique<Session>(file);
    session->Connect();
    benchmark::DoNotOptimize(session->host.cbrub.Count());
    bench.PauseTiming();
    session.reset();
    bench.ResumeTiming();
  }
}

// Runs `timed` on a freshly connected copy of the workbook in every iteration; the copy,
// the connection and `before` are left out of the time.
template <typename Before, typename Timed>
void OnFreshCopy(benchmark::State& bench, Before before, Timed timed) {
  const std::int64_t rows = bench.range(0);
  Files().Base(rows);
  for (auto _ : bench) {
    bench.PauseTiming();
    {
      Session session(Files().FreshCopy(rows));
      session.Connect();
      before(session);
      bench.ResumeTiming();
      timed(session);
      bench.PauseTiming();
    }
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * rows);
}

void ReadColumn(benchmark::State& bench) {
  OnFreshCopy(
      bench, [](Session&) {}, [](Session& s) { benchmark::DoNotOptimize(s.Pass(true, false)); });
}

void LinkColumn(benchmark::State& bench) {
  OnFreshCopy(
      bench, [](Session&) {}, [](Session& s) { benchmark::DoNotOptimize(s.Pass(false, false)); });
}

void Save(benchmark::State& bench) {
  OnFreshCopy(
      bench, [](Session& s) { s.Pass(false, false); }, [](Session& s) { s.state.ExcelWorkbook.Save(s.state.Lcid); });
}

void WholeJob(benchmark::State& bench) {
  const std::int64_t rows = bench.range(0);
  Files().Base(rows);
  for (auto _ : bench) {
    bench.PauseTiming();
    const fs::path copy = Files().FreshCopy(rows);
    bench.ResumeTiming();
    auto session = std::make_unique<Session>(copy);
    session->Connect();
    benchmark::DoNotOptimize(session->Pass(false, true));
    bench.PauseTiming();
    session.reset();
    bench.ResumeTiming();
  }
  bench.SetItemsProcessed(bench.iterations() * rows);
}

}  // namespace
}  // namespace kolvard::bench

using kolvard::bench::Connect;
using kolvard::bench::LinkColumn;
using kolvard::bench::ReadColumn;
using kolvard::bench::Save;
using kolvard::bench::WholeJob;

BENCHMARK(Connect)
    ->ArgNames({"rows", "shared"})
    ->Args({10'000, 1})
    ->Args({65'530, 1})
    ->Args({1'000'000, 1})
    ->Args({1'000'000, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ReadColumn)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadColumn)->Arg(65'530)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LinkColumn)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LinkColumn)->Arg(65'530)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Save)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Save)->Arg(20'000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Save)->Arg(65'530)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeJob)->Arg(10'000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeJob)->Arg(20'000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeJob)->Arg(65'530)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  kolvard::automation::AutomationInitialize();
  kolvard::automation::RegisterServer(kolvard::ooxml::BuiltinServer());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kolvard::automation::AutomationUninitialize();
  return 0;
}
