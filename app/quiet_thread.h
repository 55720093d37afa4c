#pragma once

// A helper thread that takes no signal: the process's signals go to the threads that
// expect them. A save holds its stop signals while it puts the new file in place; a
// thread that did not hold them would take them instead, and a second one would end the
// process in the middle of that step.

#include <functional>
#include <thread>

namespace kolvard {

// Starts `body` on a new thread with every signal blocked. Throws std::system_error, as
// std::thread does, when no thread can be started.
std::thread StartQuietThread(std::function<void()> body);

}  // namespace kolvard
