#pragma once

// What the main window remembers per user between runs: the texts of its five entry boxes,
// its position and the empty-cell limit of the pass, under one registry key named after
// the executable.

#include <cstdint>
#include <string>
#include <vector>

#include "settings/registry.h"

namespace kolvard::settings {

// The window's values, with the defaults it holds before anything is loaded.
struct FormSettings {
  std::string excelFile{};           // Efilename
  std::string excelSheet{};          // CBflik
  std::string excelHeaders = "1";    // CBrub
  std::string excelHeaderRow = "1";  // Erub
  std::int32_t winTop = 94, winLeft = 296, emptyLimit = 128;
  std::string link = "http://";  // Ehref

  bool operator==(const FormSettings&) const = default;
};

// The key path "\Software\Tavrenik\" + baseName under HKEY_CURRENT_USER.
std::string SettingsKeyPath(const std::string& baseName);

// Loads every stored value into `values` (absent values leave the field as it was). A value
// of the wrong type or size does not stop loading: its field keeps its value, the others
// are still loaded, and its message ("Invalid data type for 'WinTop'" ...) is returned, in
// loading order. A key that cannot be opened: nothing loaded, nothing returned. A settings
// file whose text cannot be read, or that is no regular file (a named pipe, a folder, a
// device): nothing loaded, and the one message says where and why.
std::vector<std::string> LoadSettings(const std::string& baseName, FormSettings& values);

// Writes all eight values in their fixed order and types; throws ERegistryException on a
// failed write (the values after it are not written). A key that cannot be opened:
// silently nothing. A settings file whose text cannot be read is left as it is, and the
// ERegistryException says where and why.
void SaveSettings(const std::string& baseName, const FormSettings& values);

}  // namespace kolvard::settings
