#include "settings/form_settings.h"

namespace kolvard::settings {

namespace {

// Each stored value's name and the field it holds (a text or a number), in the order they
// are loaded, which is the order of the problems LoadSettings reports.
struct StoredValue {
  const char* name;
  std::string FormSettings::*text = nullptr;
  std::int32_t FormSettings::*number = nullptr;
};

const StoredValue kStoredValues[] = {
    {.name = "ExcelFile", .text = &FormSettings::excelFile},
    {.name = "ExcelSheet", .text = &FormSettings::excelSheet},
    {.name = "ExcelHeaders", .text = &FormSettings::excelHeaders},
    {.name = "ExcelHeaderRow", .text = &FormSettings::excelHeaderRow},
    {.name = "WinTop", .number = &FormSettings::winTop},
    {.name = "WinLeft", .number = &FormSettings::winLeft},
    {.name = "EmptyLimit", .number = &FormSettings::emptyLimit},
    {.name = "Link", .text = &FormSettings::link},
};

}  // namespace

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
  for (const StoredValue& stored : kStoredValues) {
    if (!registry.ValueExists(stored.name)) continue;
    try {
      if (stored.text) {
        values.*stored.text = registry.ReadString(stored.name);
      } else {
        values.*stored.number = registry.ReadInteger(stored.name);
      }
    } catch (const ERegistryException& e) {
      problems.push_back(e.what());
    }
  }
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
  // The file has always held the numbers before the texts.
  for (const StoredValue& stored : kStoredValues) {
    if (stored.number) registry.WriteInteger(stored.name, values.*stored.number);
  }
  for (const StoredValue& stored : kStoredValues) {
    if (stored.text) registry.WriteString(stored.name, values.*stored.text);
  }
  registry.CloseKey();
}

}  // namespace kolvard::settings
