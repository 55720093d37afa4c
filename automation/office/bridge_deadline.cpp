#include "automation/office/bridge_deadline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <com/sun/star/uno/Exception.hpp>

namespace kolvard::office {

using Clock = std::chrono::steady_clock;
using css::uno::Reference;

namespace {

// How often a running call is looked at for its deadline and for a stop.
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// A stop ends a call still waiting this long after it: an office that answers finishes its
// call first, so that the program's own closing calls (closing what it opened, unsaved)
// still reach it.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

std::atomic<const char* (*)()> g_stopReason{nullptr};

thread_local OfficeWatch* t_innermost = nullptr;

std::string Seconds(std::chrono::seconds limit) { return std::to_string(limit.count()) + " s"; }

std::string DeadlineMessage(OfficeWait wait) {
  const std::string limit = Seconds(WaitLimit(wait));
  const char* why = " (is it stopped, or showing a dialog of its own?)";
  switch (wait) {
    case OfficeWait::Load:
      return "the office suite did not finish opening the workbook within " + limit + why + "; nothing was changed";
    case OfficeWait::Store:
      return "the office suite did not finish saving within " + limit + why +
             "; the file may hold the new links: check it";
    case OfficeWait::Call:
    case OfficeWait::Close: break;
  }
  return "the office suite did not answer within " + limit + why + "; nothing was saved";
}

// A save already begun is finished, and what the program opened is closed: a stop waits
// for them, only their deadline ends them.
bool Stoppable(OfficeWait wait) { return wait != OfficeWait::Store && wait != OfficeWait::Close; }

std::string StopMessage(const char* reason) {
  return std::string("stopped by ") + reason + " while waiting for the office suite; nothing was saved";
}

}  // namespace

// The thread that watches the running calls; made on the first watch and kept, with what
// it shares, until the process ends.
class Watchdog {
 public:
  static Watchdog& Get() {
    static auto* const watchdog = new Watchdog;
    return *watchdog;
  }

  void Begin(OfficeWatch& watch) {
    const std::lock_guard lock(mutex_);
    if (!thread_) {
      thread_ = true;
      std::thread([this] { Run(); }).detach();
    }
    watch.outer_ = t_innermost;
    t_innermost = &watch;
    if (watch.outer_) Suspend(*watch.outer_);
    Watch(watch);
  }

  void End(OfficeWatch& watch) {
    const std::lock_guard lock(mutex_);
    Suspend(watch);
    t_innermost = watch.outer_;
    // The outer call learns of an ended wait from the error it is given, and ending the
    // connections again while it finishes would only end the next one too.
    if (watch.outer_) Watch(*watch.outer_);
  }

  std::optional<std::string> Ended(const OfficeWatch& watch, bool connections) {
    const std::lock_guard lock(mutex_);
    if (watch.ended_ || !connections) return watch.ended_;
    return connectionsEnded_;
  }

  void Add(const Reference<css::lang::XComponent>& bridge) {
    const std::lock_guard lock(mutex_);
    bridges_.push_back(bridge);
    connectionsEnded_.reset();
  }

  void Forget() {
    std::vector<Reference<css::lang::XComponent>> forgotten;
    {
      const std::lock_guard lock(mutex_);
      forgotten.swap(bridges_);
      connectionsEnded_.reset();
    }
  }

 private:
  // Starts the watch's deadline, and its time to answer after a stop, afresh.
  void Watch(OfficeWatch& watch) {
    watch.deadline_ = Clock::now() + WaitLimit(watch.wait_);
    watch.stopSeen_.reset();
    running_.push_back(&watch);
    if (idle_) wake_.notify_one();
  }

  void Suspend(OfficeWatch& watch) { std::erase(running_, &watch); }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      idle_ = running_.empty();
      if (idle_) {
        wake_.wait(lock);
        continue;
      }
      wake_.wait_for(lock, kPollInterval);
      const auto now = Clock::now();
      const char* stop = StopReason();
      bool end = false;
      for (OfficeWatch* watch : running_) {
        if (!watch->ended_) {
          if (now >= watch->deadline_) {
            watch->ended_ = DeadlineMessage(watch->wait_);
          } else if (stop && Stoppable(watch->wait_)) {
            if (!watch->stopSeen_) watch->stopSeen_ = now;
            if (now - *watch->stopSeen_ >= kStopGrace) watch->ended_ = StopMessage(stop);
          }
        }
        // Until the call returns: a connection made after the first try is ended too.
        if (watch->ended_) {
          if (!connectionsEnded_) connectionsEnded_ = watch->ended_;
          end = true;
        }
      }
      if (!end) continue;
      const std::vector<Reference<css::lang::XComponent>> bridges = bridges_;
      // Disposing a bridge returns once its waiting calls have returned, and they take
      // this lock to learn why.
      lock.unlock();
      for (const auto& bridge : bridges) {
        try {
          bridge->dispose();
        } catch (const css::uno::Exception&) {
        }
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool thread_ = false;
  bool idle_ = false;
  std::vector<OfficeWatch*> running_;  // the innermost watch of each thread that has one
  std::vector<Reference<css::lang::XComponent>> bridges_;
  std::optional<std::string> connectionsEnded_;
};

std::chrono::seconds WaitLimit(OfficeWait wait) {
  if (const char* text = std::getenv("KOLVARD_OFFICE_DEADLINE"); text && *text) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return wait == OfficeWait::Call ? kCallLimit : kLoadOrStoreLimit;
}

void StopWaitsWhen(const char* (*stopReason)()) { g_stopReason = stopReason; }

const char* StopReason() {
  const auto check = g_stopReason.load();
  return check ? check() : nullptr;
}

OfficeWatch::OfficeWatch(OfficeWait wait) : wait_(wait) { Watchdog::Get().Begin(*this); }

OfficeWatch::~OfficeWatch() { Watchdog::Get().End(*this); }

std::optional<std::string> OfficeWatch::Ended() const { return Watchdog::Get().Ended(*this, false); }

std::optional<std::string> OfficeWatch::EndedConnections() const { return Watchdog::Get().Ended(*this, true); }

void WatchConnection(const Reference<css::lang::XComponent>& bridge) { Watchdog::Get().Add(bridge); }

void ForgetConnections() { Watchdog::Get().Forget(); }

}  // namespace kolvard::office
