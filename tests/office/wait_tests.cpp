// An office that does not answer (stopped here with SIGSTOP, as a modal loop of its own
// would hold it) never keeps kolvard waiting for ever: every call into it has a deadline
// (made short here through KOLVARD_OFFICE_DEADLINE), Ctrl+C, SIGTERM and SIGHUP end the
// wait at once, and the window says what happened.

#include <gtest/gtest.h>
#include <signal.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>
#include <utility>

#include "automation/office/office_server.h"
#include "automation/server.h"
#include "automation/servers/choose_server.h"
#include "tests/cli/cli_process.h"
#include "tests/office/office_fixture.h"
#include "tests/office/office_helpers.h"
#include "tests/support/independent_reader.h"
#include "tests/support/xlsx_builder.h"
#include "ui/fxl.h"

namespace kolvard {
namespace {

using namespace std::chrono_literals;

// How long kolvard-cli may run before a test counts it as hanging.
constexpr auto kHang = 120s;

std::string NoAnswer(const std::string& seconds) {
  return "the office suite did not answer within " + seconds +
         " s (is it stopped, or showing a dialog of its own?); nothing was saved";
}

std::shared_ptr<automation::xl::Application> Office() { return office::ConnectOffice(test::TestOffice()); }

// KOLVARD_OFFICE_DEADLINE, for this process and the ones it starts, while this lives.
class Deadline {
 public:
  explicit Deadline(const char* seconds) { ::setenv("KOLVARD_OFFICE_DEADLINE", seconds, 1); }
  ~Deadline() { ::unsetenv("KOLVARD_OFFICE_DEADLINE"); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
};

// The test office, stopped. Killed at the end (its state is whatever the stop left), so
// that what a run that gave up left open in it meets no later test.
class FrozenOffice {
 public:
  explicit FrozenOffice(office::OfficeTarget target = test::TestOffice()) : target_(std::move(target)) {
    for (const office::OfficeProcess& running : office::RunningOfficesOf(target_)) {
      ::kill(running.pid, SIGSTOP);
      stopped_.push_back(running.pid);
    }
  }
  ~FrozenOffice() {
    Thaw();
    test::KillOffice(target_);
  }
  FrozenOffice(const FrozenOffice&) = delete;
  FrozenOffice& operator=(const FrozenOffice&) = delete;

  bool Frozen() const { return !stopped_.empty(); }
  void Thaw() {
    for (const pid_t pid : stopped_) ::kill(pid, SIGCONT);
    stopped_.clear();
  }

 private:
  office::OfficeTarget target_;
  std::vector<pid_t> stopped_;
};

class OfficeWaits : public ::testing::Test {
 protected:
  void SetUp() override {
    TFxl::SetErrorPresenter([this](QWidget*, const std::string& message) { errors.push_back(message); });
    automation::RegisterServer(automation::ChoosingServer(automation::ServerMode::Auto, test::TestOffice()));
  }

  // An .ods workbook, made by the office: the heading Code over `rows` codes.
  std::string MakeOds(const std::string& name, int rows) {
    std::vector<std::vector<std::string>> cells = {{"Code"}};
    for (int row = 1; row <= rows; ++row) cells.push_back({"c" + std::to_string(row)});
    const std::filesystem::path source = files / (name + ".source.xlsx");
    test::WriteXlsx(source, {{"S", cells}});
    const std::string path = (files / (name + ".ods")).string();
    auto book = Office()->GetWorkbooks()->Open(source.string(), 0);
    book->SaveCopyAs(path, 0);
    book->Close(0);
    return path;
  }

  static std::vector<std::string> LinkArguments(const std::string& path) {
    return {"-c", "Code", "-l", "https://t/%s", path};
  }

  test::TempDir files;
  std::vector<std::string> errors;
};

// ---- kolvard-cli gives up at the deadline ----

struct FreezeCase {
  const char* name;
  int rows;
  bool heldOpen;  // the office has the workbook open before kolvard-cli starts
  // What kolvard-cli has said when the office stops; "" stops it before kolvard-cli starts.
  const char* freezeAfter;
  // KOLVARD_OFFICE_DEADLINE: time enough for what the office does before it stops.
  const char* deadline;
};

class FrozenOfficeCli : public OfficeWaits, public ::testing::WithParamInterface<FreezeCase> {};

TEST_P(FrozenOfficeCli, GivesUpAtTheDeadlineAndSavesNothing) {
  const FreezeCase& param = GetParam();
  const std::string path = MakeOds(param.name, param.rows);
  std::shared_ptr<automation::xl::Workbook> held;
  if (param.heldOpen) held = Office()->GetWorkbooks()->Open(path, 0);
  const std::string before = test::ReadFileBytes(path);
  // (The office is ended, once continued, with the usual deadlines.)
  std::optional<FrozenOffice> frozen;
  const Deadline deadline(param.deadline);
  if (!*param.freezeAfter) frozen.emplace();
  test::CliProcess cli(LinkArguments(path));
  if (*param.freezeAfter) {
    ASSERT_TRUE(cli.ReadErrUntil(param.freezeAfter)) << cli.Finish().err;
    frozen.emplace();
  }
  ASSERT_TRUE(frozen->Frozen());
  const test::CliResult result = cli.FinishWithin(kHang);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_NE(result.err.find("kolvard-cli: " + path + ": " + NoAnswer(param.deadline) + "\n"), std::string::npos)
      << result.err;
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(Waits, FrozenOfficeCli,
                         ::testing::Values(FreezeCase{"AtOpeningAWorkbookItHolds", 2, true, "", "2"},
                                           FreezeCase{"MidPass", 200, false, "linking column", "10"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- a stop ends the wait at once ----

struct StopCase {
  const char* name;
  int signal;
  const char* said;
};

class StoppedWhileWaiting : public OfficeWaits, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedWhileWaiting, EndsTheWaitAndTheRunBySignal) {
  const std::string path = MakeOds("stopped", 2);
  auto held = Office()->GetWorkbooks()->Open(path, 0);
  const std::string before = test::ReadFileBytes(path);
  FrozenOffice frozen;
  // Far beyond the test's patience: only the stop can end this wait.
  const Deadline deadline("3600");
  ASSERT_TRUE(frozen.Frozen());
  test::CliProcess cli(LinkArguments(path));
  ASSERT_TRUE(cli.ReadErrUntil("opening "));
  cli.Signal(GetParam().signal);
  const test::CliResult result = cli.FinishWithin(kHang);
  EXPECT_EQ(result.signal, GetParam().signal) << result.err;
  EXPECT_NE(result.err.find("kolvard-cli: " + path + ": stopped by " + GetParam().said +
                            " while waiting for the office suite; nothing was saved\n"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedWhileWaiting,
                         ::testing::Values(StopCase{"CtrlC", SIGINT, "Ctrl+C"}, StopCase{"Term", SIGTERM, "SIGTERM"},
                                           StopCase{"Hangup", SIGHUP, "SIGHUP"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the window ----

TEST_F(OfficeWaits, TheWindowShowsThatTheOfficeStoppedAnsweringMidPass) {
  const std::string path = MakeOds("window", 3);
  const std::string before = test::ReadFileBytes(path);
  // An office of its own, as this process's connections to the test office end with it.
  const office::OfficeTarget target{office::FileUrlOf((files / "window-office").string())};
  automation::RegisterServer(automation::ChoosingServer(automation::ServerMode::Auto, target));
  auto form = std::make_unique<TFxl>();
  form->Efilename->setText(QString::fromStdString(path));
  form->Bconnect->click();
  ASSERT_TRUE(errors.empty()) << errors.front();

  FrozenOffice frozen(target);
  const Deadline deadline("2");
  ASSERT_TRUE(frozen.Frozen());
  form->CBrub->setEditText("Code");
  form->Ehref->setText("https://t/%s");
  form->Brub->click();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], NoAnswer("2"));
  EXPECT_EQ(form->Pstatus->text().toStdString(), "Hyperlinking stopped, not saved: Code");
  EXPECT_EQ(test::ReadFileBytes(path), before);
}

// ---- progress in a log ----

TEST_F(OfficeWaits, WithoutATerminalProgressIsShownAtLeastEveryTenSeconds) {
  const std::string path = MakeOds("progress", 300);
  test::CliProcess cli(LinkArguments(path));
  ASSERT_TRUE(cli.ReadErrUntil("linking column"));
  // An office busy for a while, well within the deadline: the run goes on once it answers.
  FrozenOffice frozen;
  ASSERT_TRUE(frozen.Frozen());
  std::this_thread::sleep_for(11s);
  frozen.Thaw();
  const test::CliResult result = cli.FinishWithin(kHang);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // A plain line (standard error is a pipe), long before 10,000 rows.
  std::smatch line;
  ASSERT_TRUE(std::regex_search(result.err, line, std::regex("\n([0-9]+) rows read, last cell: c[0-9]+\n")))
      << result.err;
  EXPECT_LT(std::stoi(line[1]), 300);
  EXPECT_EQ(test::ReadIndependently(path, "S").links.value("A301").toString().toStdString(), "https://t/c300");
}

}  // namespace
}  // namespace kolvard
