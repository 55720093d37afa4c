// The module and version functions of Windows behind base/version_info.h: the executable's
// own path and the strings of a file's VERSIONINFO resource.
#include "base/version_info.h"

#include "base/windows/file_api.h"
// After the declarations above: the system's names of the same spelling are macros.
#include <winver.h>
#undef GetFileVersionInfoSize
#undef GetFileVersionInfo
#undef VerQueryValue

namespace kolvard {

// Windows paths may be longer than 260 characters ("\\?\" paths); a cut path would name
// another file, so none is cut.
std::string ModuleFileName() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win::Utf8(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

std::uint32_t GetFileVersionInfoSize(const std::string& fileName) {
  DWORD handle = 0;
  return ::GetFileVersionInfoSizeW(win::Wide(fileName).c_str(), &handle);
}

bool GetFileVersionInfo(const std::string& fileName, std::vector<char>& block) {
  return ::GetFileVersionInfoW(win::Wide(fileName).c_str(), 0, static_cast<DWORD>(block.size()), block.data()) != 0;
}

std::optional<std::string> VerQueryValue(const std::vector<char>& block, const std::string& path) {
  if (block.empty()) return std::nullopt;
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block.data(), win::Wide(path).c_str(), &value, &length) || value == nullptr) {
    return std::nullopt;
  }
  // The length counts characters and may or may not count the closing NUL; the text ends at
  // its first NUL either way.
  std::wstring_view text(static_cast<const wchar_t*>(value), length);
  const std::size_t nul = text.find(L'\0');
  if (nul != std::wstring_view::npos) text = text.substr(0, nul);
  return win::Utf8(text);
}

}  // namespace kolvard
