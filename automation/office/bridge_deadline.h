#pragma once

// No wait on the office lasts for ever. Every call over the bridge runs under a watch that
// gives it a deadline, and that a stop the program asks for (Ctrl+C in kolvard-cli) ends
// too; a frozen office (stopped, or held in a modal loop of its own) otherwise keeps the
// call waiting with no end. Ending a wait ends the connections to the offices: their
// bridges are disposed, which makes every call still waiting on them return, and every
// later call on their objects fail, with the message of why the wait was ended.
//
// Only for the office server's own use: it needs the generated UNO headers.

#include <chrono>
#include <optional>
#include <string>

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/uno/Reference.hxx>

namespace kolvard::office {

// What a call waits for: an answer, a document loaded, stored, or closed.
enum class OfficeWait { Call, Load, Store, Close };

// How long a wait of that kind may last: generous, as a large workbook takes the office a
// while to load or store. KOLVARD_OFFICE_DEADLINE (whole seconds) sets every one of them
// instead.
std::chrono::seconds WaitLimit(OfficeWait wait);
inline constexpr std::chrono::seconds kCallLimit{60};
inline constexpr std::chrono::seconds kLoadOrStoreLimit{600};

// What ends a wait before its deadline: `stopReason` gives what asked the program to stop
// ("Ctrl+C"), or null while nothing has. It is called from another thread, so it must only
// read. A call still waiting half a second after the stop (or after it began, if later) is
// ended: an office that answers has answered by then. Not a store or a close: a save
// already begun is finished, and what the program opened is closed, within their
// deadlines.
void StopWaitsWhen(const char* (*stopReason)());
// That reason now, or null.
const char* StopReason();

// A watch over the calls this thread makes while it lives. Watches nest: the innermost
// one's deadline holds, and the outer one's deadline starts afresh once it ends.
class OfficeWatch {
 public:
  explicit OfficeWatch(OfficeWait wait);
  ~OfficeWatch();
  OfficeWatch(const OfficeWatch&) = delete;
  OfficeWatch& operator=(const OfficeWatch&) = delete;

  // Why this watch ended its wait, if it did.
  std::optional<std::string> Ended() const;
  // Why this watch, or one before it, ended the connections this call used; nothing when
  // none did since the last connection was made.
  std::optional<std::string> EndedConnections() const;

 private:
  friend class Watchdog;
  OfficeWait wait_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<std::chrono::steady_clock::time_point> stopSeen_;
  std::optional<std::string> ended_;
  OfficeWatch* outer_ = nullptr;
};

// A connection to an office that a watch may end, from its start until the process lets
// go of the bridge.
void WatchConnection(const css::uno::Reference<css::lang::XComponent>& bridge);
// Lets go of every such connection (the bridge is being released).
void ForgetConnections();

}  // namespace kolvard::office
