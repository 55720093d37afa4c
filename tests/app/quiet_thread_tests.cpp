/*
 * Compares the signal mask inside a thread made by StartQuietThread with the caller's mask before
 * and after, both read from /proc.
 */
#include "app/quiet_thread.h"

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace kolvard {
namespace {

// The signals blocked in the calling thread, as the kernel reports them.
std::uint64_t BlockedHere() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The mask is hexadecimal and follows the 7 characters of "SigBlk:"; stoull skips the blank
    // between them.
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  ADD_FAILURE() << "no SigBlk line in /proc/thread-self/status";
  return 0;
}

// Signal numbers start at 1, so signal 2 is bit 1, mask 0x2.
std::uint64_t Bit(int signal) { return std::uint64_t{1} << (signal - 1); }

TEST(QuietThread, TakesNoStopSignalAndLeavesItsCallersMaskAsItWas) {
  const std::uint64_t before = BlockedHere();
  std::promise<std::uint64_t> seen;
  std::thread thread = StartQuietThread([&seen] { seen.set_value(BlockedHere()); });
  const std::uint64_t blocked = seen.get_future().get();
  thread.join();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGCHLD}) {
    EXPECT_NE(blocked & Bit(signal), 0u) << "signal " << signal << " is not blocked in the thread";
  }
  EXPECT_EQ(BlockedHere(), before);
  // A new thread inherits its creator's mask, so had SIGINT been blocked here already, finding it
  // blocked in the thread would prove nothing.
  EXPECT_EQ(before & Bit(SIGINT), 0u);
}

}  // namespace
}  // namespace kolvard
