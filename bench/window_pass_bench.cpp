// The pass in the real window (offscreen platform) against the same pass without one, so
// that the cost of the per-row message pump and the status repaint shows on its own.
//
//   Windowless/N   connect, pass and save through a plain host
//   Window/N       the same clicks in the window: Connect..., then 5. Go...
//   PumpOnly/N     N calls of the message pump and N status repaints, nothing else
//   PumpAlone/N, StatusAlone/N   the two halves of PumpOnly
//
// Run: QT_QPA_PLATFORM=offscreen ./window_pass_bench

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "automation/ooxml/engine.h"
#include "automation/server.h"
#include "bench/bench_host.h"
#include "bench/workbook_generator.h"
#include "core/hyperlinker.h"
#include "ui/fxl.h"

namespace kolvard::bench {
namespace {

namespace fs = std::filesystem;

fs::path Folder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "kolvard-window-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot make a temporary folder");
    return fs::path(pattern);
  }();
  return folder;
}

// A fresh copy of the generated workbook, and a fresh server that has never seen it.
std::string Prepare(std::int64_t rows) {
  const fs::path base = Folder() / ("rows-" + std::to_string(rows) + ".xlsx");
  if (!fs::exists(base)) WriteWorkbook(base.string(), WorkbookShape{.rows = rows});
  const fs::path work = Folder() / "work.xlsx";
  fs::copy_file(base, work, fs::copy_options::overwrite_existing);
  auto app = ooxml::NewApplication();
  automation::RegisterServer({[app] { return app; }, [app] { return app; }});
  return work.string();
}

void Windowless(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Prepare(state.range(0));
    state.ResumeTiming();
    HyperlinkerState objects;
    QuietHost host;
    host.efilename.SetText(path);
    ConnectWorkbook(objects, host);
    host.cbrub.SetText(kIdHeading);
    host.ehref.SetText("https://tracker.example/issue/%s");
    HyperlinkColumn(objects, host);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Window(benchmark::State& state) {
  std::string error;
  TFxl::SetErrorPresenter([&](QWidget*, const std::string& message) { error = message; });
  for (auto _ : state) {
    state.PauseTiming();
    const std::string path = Prepare(state.range(0));
    TFxl form;
    form.show();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    form.Efilename->setText(QString::fromStdString(path));
    form.Bconnect->click();
    form.Ehref->setText("https://tracker.example/issue/%s");
    form.Brub->click();
    if (!error.empty()) state.SkipWithError(error.c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void PumpOnly(benchmark::State& state) {
  TFxl form;
  form.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      form.SetStatus("Hyperlinking: KV-" + std::to_string(i), clYellow);
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The two halves of PumpOnly on their own.
void PumpAlone(benchmark::State& state) {
  TFxl form;
  form.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StatusAlone(benchmark::State& state) {
  TFxl form;
  form.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    for (std::int64_t i = 0; i < state.range(0); ++i) form.SetStatus("Hyperlinking: KV-" + std::to_string(i), clYellow);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Windowless)->Arg(10'000)->Arg(65'530)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Window)->Arg(10'000)->Arg(65'530)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PumpOnly)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PumpAlone)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(StatusAlone)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kolvard::bench

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string config = (kolvard::bench::Folder() / "config").string();
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  QApplication application(argc, argv);
  kolvard::automation::AutomationInitialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(kolvard::bench::Folder(), ignored);
  return 0;
}
