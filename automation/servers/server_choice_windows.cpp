// On Windows the built-in engine edits every workbook: driving the platform's spreadsheet
// application over its automation interface is not built yet. The engine itself refuses the
// formats only a spreadsheet application can edit, naming them.

#include "automation/errors.h"
#include "automation/ooxml/engine.h"
#include "automation/servers/server_choice.h"

namespace kolvard::automation {

ServerClass ChoosingServer(ServerMode mode) {
  if (mode != ServerMode::Office) return ooxml::BuiltinServer();
  auto none = []() -> std::shared_ptr<xl::Application> { return nullptr; };
  auto refuse = []() -> std::shared_ptr<xl::Application> {
    throw EOleException(hr::kClassNotReg,
                        "kolvard on Windows cannot drive an office suite yet: only its built-in engine edits "
                        "workbooks (.xlsx, .xlsm, .xltx and .xltm)");
  };
  return {none, refuse};
}

void StopOfficeWaitsWhen(const char* (*)()) {}

void ReleaseServers() {}

}  // namespace kolvard::automation
