#pragma once

// What TRegistry does alike on every platform: its messages and how a key's path is read.

#include <optional>
#include <string>

#include "settings/registry.h"

namespace kolvard::settings {

ERegistryException GetDataError(const std::string& name);
ERegistryException DataTypeError(const std::string& name);
ERegistryException SetDataError(const std::string& name);

// Joins `base` and `key` into a path below the root without leading or trailing "\": a key
// starting with "\" is taken from the root, any other from `base`. Nothing when a name in it
// is empty, longer than the registry allows (255 characters) or holds a line break.
std::optional<std::string> ResolveKeyPath(const std::string& base, const std::string& key);

}  // namespace kolvard::settings
