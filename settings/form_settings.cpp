#include "settings/form_settings.h"

namespace kolvard::settings {

std::string SettingsKeyPath(const std::string& baseName) { return "\\Software\\Tavrenik\\" + baseName; }

std::vector<std::string> LoadSettings(const std::string& baseName, FormSettings& values) {
  TRegistry registry;
  if (!registry.OpenKey(SettingsKeyPath(baseName), true)) {
    if (!registry.FileProblem().empty()) return {registry.FileProblem()};
    return {};
  }

  // One bad value must not cost the user the values after it: they would be overwritten
  // with the window's defaults when it closes.
  std::vector<std::string> problems;
  auto load = [&](const char* name, auto apply) {
    if (!registry.ValueExists(name)) return;
    try {
      apply(name);
    } catch (const ERegistryException& e) {
      problems.push_back(e.what());
    }
  };
  load("ExcelFile", [&](const char* name) { values.excelFile = registry.ReadString(name); });
  load("ExcelSheet", [&](const char* name) { values.excelSheet = registry.ReadString(name); });
  load("ExcelHeaders", [&](const char* name) { values.excelHeaders = registry.ReadString(name); });
  load("ExcelHeaderRow", [&](const char* name) { values.excelHeaderRow = registry.ReadString(name); });
  load("WinTop", [&](const char* name) { values.winTop = registry.ReadInteger(name); });
  load("WinLeft", [&](const char* name) { values.winLeft = registry.ReadInteger(name); });
  load("EmptyLimit", [&](const char* name) { values.emptyLimit = registry.ReadInteger(name); });
  load("Link", [&](const char* name) { values.link = registry.ReadString(name); });
  registry.CloseKey();
  return problems;
}

void SaveSettings(const std::string& baseName, const FormSettings& values) {
  TRegistry registry;
  if (!registry.OpenKey(SettingsKeyPath(baseName), true)) {
    if (!registry.FileProblem().empty()) throw ERegistryException(registry.FileProblem());
    return;
  }
  registry.GatherWrites();
  registry.WriteInteger("WinTop", values.winTop);
  registry.WriteInteger("WinLeft", values.winLeft);
  registry.WriteInteger("EmptyLimit", values.emptyLimit);
  registry.WriteString("ExcelFile", values.excelFile);
  registry.WriteString("ExcelSheet", values.excelSheet);
  registry.WriteString("ExcelHeaders", values.excelHeaders);
  registry.WriteString("ExcelHeaderRow", values.excelHeaderRow);
  registry.WriteString("Link", values.link);
  registry.CloseKey();
}

}  // namespace kolvard::settings
