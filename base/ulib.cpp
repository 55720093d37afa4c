/*
 * Holds the program's name and version strings in three globals. ULibStartup fills them, and the
 * order matters: the executable's path gives the base name, and ReadVersionInfo then looks up its
 * strings in that same file. ULibShutdown clears them in reverse order.
 */
#include "base/ulib.h"

#include <cstdint>
#include <vector>

#include "base/version_info.h"

namespace kolvard {

std::string AppExeName;
std::string AppBaseName;
std::unique_ptr<TAppInfo> AppInfo;

std::string BaseNameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\:");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot, 12);
  return name;
}

void TAppInfo::ReadVersionInfo() {
  const std::int32_t size = static_cast<std::int32_t>(GetFileVersionInfoSize(FileName));
  if (size <= 0) return;
  std::vector<char> block(static_cast<size_t>(size), '\0');
  GetFileVersionInfo(FileName, block);  // on failure the block stays zero and nothing is found

  struct Key {
    const char* literal;
    std::string TAppInfo::*field;
  };
  static const Key keys[] = {
      {"04E4\\CompanyName", &TAppInfo::CompanyName},           {"04E4\\FileDescription", &TAppInfo::FileDescription},
      {"04E4\\FileVersion", &TAppInfo::FileVersion},           {"04E4\\InternalName", &TAppInfo::InternalName},
      {"04E4\\LegalCopyright", &TAppInfo::LegalCopyright},     {"04E4\\LegalTradeMarks", &TAppInfo::LegalTradeMarks},
      {"04E4\\OriginalFilename", &TAppInfo::OriginalFilename}, {"04E4\\ProductName", &TAppInfo::ProductName},
      {"04E4\\ProductVersion", &TAppInfo::ProductVersion},     {"04E4\\Comments", &TAppInfo::Comments},
  };
  for (const Key& key : keys) {
    // Language and the literal join without a separator: "041D" and "04E4\ProductName" make
    // "StringFileInfo\041D04E4\ProductName". A key that is not found leaves its field alone.
    const std::string path = "StringFileInfo\\" + Language + key.literal;
    if (auto value = VerQueryValue(block, path)) this->*key.field = *value;
  }
}

void ULibStartup() {
  AppExeName = ModuleFileName();
  AppBaseName = BaseNameOf(AppExeName);
  AppInfo = std::make_unique<TAppInfo>();
  // Must be set before ReadVersionInfo, which builds its keys from it; the class default would
  // look in another table.
  AppInfo->Language = "041D";
  AppInfo->FileName = AppExeName;
  AppInfo->ReadVersionInfo();
}

void ULibShutdown() {
  AppInfo.reset();
  AppBaseName.clear();
  AppExeName.clear();
}

void ReplaceAll(std::string find, std::string replacement, std::string source, std::string& output) {
  if (find == replacement || (!find.empty() && replacement.find(find) != std::string::npos)) return;
  // An empty `find` with a non-empty replacement gets here; it is found nowhere.
  if (!find.empty()) {
    // Searching from the start also catches matches that a replacement forms with its neighbours:
    // "aa" to "a" turns "aaaa" into "aaa", then "aa" and at last "a".
    for (auto p = source.find(find); p != std::string::npos; p = source.find(find)) {
      source.replace(p, find.size(), replacement);
    }
  }
  output = std::move(source);
}

}  // namespace kolvard
