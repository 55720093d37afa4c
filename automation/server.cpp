/*
 * Holds one server for the whole process behind a mutex, a later registration replacing the
 * earlier, and a count of initialisations for each thread.
 */
#include "automation/server.h"

#include <mutex>
#include <optional>

namespace kolvard::automation {

namespace {
std::mutex g_serverMutex;
std::optional<ServerClass> g_server;
thread_local int t_initCount = 0;
}  // namespace

void RegisterServer(ServerClass server) {
  std::lock_guard lock(g_serverMutex);
  g_server = std::move(server);
}

const ServerClass* RegisteredServer() {
  std::lock_guard lock(g_serverMutex);
  return g_server ? &*g_server : nullptr;
}

void AutomationInitialize() { ++t_initCount; }
void AutomationUninitialize() {
  // A surplus call is ignored, so the count never falls below zero.
  if (t_initCount > 0) --t_initCount;
}
bool AutomationInitialized() { return t_initCount > 0; }

}  // namespace kolvard::automation
