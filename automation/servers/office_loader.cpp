/*
 * Finds, loads and checks the office module on first need and hands out its table of functions.
 * One mutex guards both the table and the stop reason, which may be set in either order: whichever
 * comes second passes the reason to the bridge. A table given directly takes the place of loading.
 */
#include "automation/servers/office_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "automation/errors.h"
#include "automation/office/office_process.h"
#include "automation/servers/server_choice.h"

namespace kolvard::automation {

namespace {

std::mutex g_bridgeMutex;
const office::OfficeBridgeFunctions* g_bridge = nullptr;
const char* (*g_stopReason)() = nullptr;

std::string ThisProgram() {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

// The slash test keeps "/build" from matching "/builder/tool"; the size test keeps that index in
// range.
bool Under(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

[[noreturn]] void ThrowUnusable(const std::string& why, const char* hint) {
  throw EOleException(hr::kClassNotReg, "The office suite cannot be driven (" + why + "): " + hint);
}

}  // namespace

bool OfficeBridgeBuilt() {
#ifdef KOLVARD_OFFICE_MODULE_BUILT
  return true;
#else
  return false;
#endif
}

std::string OfficeModulePath() {
  const std::string program = ThisProgram();
#ifdef KOLVARD_OFFICE_MODULE_BUILT
  if (Under(program, KOLVARD_BUILD_TREE)) return KOLVARD_OFFICE_MODULE_IN_BUILD;
#endif
  const std::filesystem::path folder = std::filesystem::path(program).parent_path();
  return (folder / KOLVARD_OFFICE_MODULE_FROM_BINDIR / office::kOfficeModuleName).lexically_normal().string();
}

const office::OfficeBridgeFunctions& OfficeBridge() {
  std::lock_guard lock(g_bridgeMutex);
  if (g_bridge) return *g_bridge;
  if (!OfficeBridgeBuilt()) {
    throw EOleException(hr::kClassNotReg, std::string("This build of kolvard cannot drive the office suite: ") +
                                              office::kBuildOfficeBridgeHint);
  }
  const std::string path = OfficeModulePath();
  // Checked apart from dlopen so that a missing module and missing office libraries get different
  // advice.
  if (::access(path.c_str(), F_OK) != 0) {
    ThrowUnusable("its module " + path + " is missing", "reinstall kolvard");
  }
  // Never unloaded: objects it made may live until the process ends.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* error = ::dlerror();
    ThrowUnusable(error ? error : path, office::kInstallOfficeHint);
  }
  using Entry = const office::OfficeBridgeFunctions* (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(module, office::kOfficeModuleEntry));
  const office::OfficeBridgeFunctions* functions = entry ? entry() : nullptr;
  if (!functions || std::strcmp(functions->version, KOLVARD_MODULE_VERSION) != 0) {
    ThrowUnusable(path + " belongs to another version of kolvard", "reinstall kolvard");
  }
  // Set only after the checks, so a failed attempt leaves it null and the next call tries again.
  g_bridge = functions;
  g_bridge->stopWaitsWhen(g_stopReason);
  return *g_bridge;
}

void UseOfficeBridge(const office::OfficeBridgeFunctions& functions) {
  std::lock_guard lock(g_bridgeMutex);
  g_bridge = &functions;
  g_bridge->stopWaitsWhen(g_stopReason);
}

void StopOfficeWaitsWhen(const char* (*stopReason)()) {
  std::lock_guard lock(g_bridgeMutex);
  g_stopReason = stopReason;
  if (g_bridge) g_bridge->stopWaitsWhen(g_stopReason);
}

void ReleaseOfficeBridgeIfReached() {
  const office::OfficeBridgeFunctions* bridge = nullptr;
  {
    std::lock_guard lock(g_bridgeMutex);
    // Only the pointer is read under the lock. release() runs without it, so it holds up no other
    // caller and may come back to these functions, which lock the same mutex.
    bridge = g_bridge;
  }
  if (bridge) bridge->release();
}

}  // namespace kolvard::automation
