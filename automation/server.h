#pragma once

#include <functional>
#include <memory>

#include "automation/object_model.h"

namespace kolvard::automation {

// How TExcelApplication::Connect reaches a server: attach to the running instance when
// there is one, else start a new one.
struct ServerClass {
  std::function<std::shared_ptr<xl::Application>()> getActiveObject;  // may return null
  std::function<std::shared_ptr<xl::Application>()> createInstance;   // throws on failure
};

// The server that Connect uses from now on, for the whole process.
void RegisterServer(ServerClass server);
const ServerClass* RegisteredServer();

// The stand-in for per-thread COM initialisation: automation objects connect only on a
// thread that called AutomationInitialize and not yet AutomationUninitialize.
void AutomationInitialize();
void AutomationUninitialize();
bool AutomationInitialized();

}  // namespace kolvard::automation
