/*
 * Builds the exceptions for failed reads and writes, and joins a requested key to a base path,
 * checking each requested name on the way.
 */
#include "settings/registry_common.h"

#include <string_view>
#include <vector>

namespace kolvard::settings {

namespace {

// The registry's limit for the name of one key.
constexpr std::size_t kMaxKeyNameLength = 255;

}  // namespace

ERegistryException GetDataError(const std::string& name) {
  return ERegistryException("Failed to get data for '" + name + "'");
}

ERegistryException DataTypeError(const std::string& name) {
  return ERegistryException("Invalid data type for '" + name + "'");
}

ERegistryException SetDataError(const std::string& name) {
  return ERegistryException("Failed to set data for '" + name + "'");
}

std::optional<std::string> ResolveKeyPath(const std::string& base, const std::string& key) {
  std::string_view rest = key;
  std::vector<std::string_view> names;
  if (!rest.empty() && rest.front() == '\\') {
    rest.remove_prefix(1);
  } else if (!base.empty()) {
    // The base goes in whole as one piece and is not checked again, so its own backslashes and a
    // total length over 255 are accepted.
    names.push_back(base);
  }
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  // With base "Software", the key "A\B\" gives "Software\A\B" and "\A" gives "A". Two backslashes
  // between names leave an empty name, which refuses the whole path.
  while (!rest.empty()) {
    const std::size_t slash = rest.find('\\');
    const std::string_view name = rest.substr(0, slash);
    if (name.empty() || name.size() > kMaxKeyNameLength || name.find_first_of("\r\n") != std::string_view::npos)
      return std::nullopt;
    names.push_back(name);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string path;
  for (const std::string_view name : names) {
    if (!path.empty()) path += '\\';
    path += name;
  }
  return path;
}

}  // namespace kolvard::settings
