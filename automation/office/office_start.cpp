// The office process's life as this tool sees it: attached to when it runs, else started,
// detached, and waited for until it answers on its pipe.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "automation/errors.h"
#include "automation/office/bridge_deadline.h"
#include "automation/office/office_process.h"
#include "automation/office/office_server.h"

namespace kolvard::office {

using automation::EOleException;

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr auto kRetryInterval = std::chrono::milliseconds(50);
constexpr auto kHandOverWait = std::chrono::seconds(5);

// The office starts from nothing a user can see in its messages; say what it most often
// lacks.
std::string WithDisplayHint(std::string message) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    message += "; it needs a display, and none is set (DISPLAY)";
  }
  return message;
}

}  // namespace

std::shared_ptr<automation::xl::Application> ConnectOffice(const OfficeTarget& target) {
  if (auto app = AttachOffice(target)) return app;
  if (!OfficeInstalled()) {
    throw EOleException(automation::hr::kClassNotReg,
                        std::string("The office suite is not installed: ") + kInstallOfficeHint);
  }
  auto start = [&target] {
    try {
      return StartOfficeProgram(target);
    } catch (const std::runtime_error& e) {
      throw EOleException(automation::hr::kClassNotReg, e.what());
    }
  };
  pid_t child = start();
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  std::optional<std::chrono::steady_clock::time_point> handedOver;
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetryInterval);
    // A stop ends this wait as it ends every wait on the office (bridge_deadline.h); the
    // office goes on starting, in a session of its own.
    if (const char* stop = StopReason()) {
      throw EOleException(
          automation::hr::kFail,
          std::string("stopped by ") + stop + " while waiting for the office suite to start; nothing was changed");
    }
    if (auto app = AttachOffice(target)) return app;
    const auto exited = ReapOfficeProgram(child);
    if (exited && *exited != 0) {
      throw EOleException(automation::hr::kClassNotReg,
                          WithDisplayHint("The office suite could not be started (" + OfficeProgram() +
                                          " exited with status " + std::to_string(*exited) + ")"));
    }
    // Status 0: it handed the request to an office that already runs, which listens
    // shortly; unless that office was just quitting, so start one again.
    if (exited) handedOver = std::chrono::steady_clock::now();
    if (handedOver && std::chrono::steady_clock::now() - *handedOver > kHandOverWait) {
      handedOver.reset();
      child = start();
    }
  }
  throw EOleException(
      automation::hr::kClassNotReg,
      WithDisplayHint("The office suite did not answer within " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStartTimeout).count()) + " s"));
}

}  // namespace kolvard::office
