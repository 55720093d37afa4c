#include "app/quiet_thread.h"

#include <pthread.h>
#include <signal.h>

namespace kolvard {

std::thread StartQuietThread(std::function<void()> body) {
  // A thread starts with its creator's mask: blocking everything here, before it exists,
  // leaves no moment at which it could take a signal.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{previous};
  return std::thread(std::move(body));
}

}  // namespace kolvard
