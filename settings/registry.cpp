#include "settings/registry.h"

#include <vector>

namespace kolvard::settings {

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
// The registry's limit for the name of one key.
constexpr std::size_t kMaxKeyNameLength = 255;

ERegistryException GetDataError(const std::string& name) {
  return ERegistryException("Failed to get data for '" + name + "'");
}

ERegistryException DataTypeError(const std::string& name) {
  return ERegistryException("Invalid data type for '" + name + "'");
}

ERegistryException SetDataError(const std::string& name) {
  return ERegistryException("Failed to set data for '" + name + "'");
}

// Joins `base` and `key` into a path below the root without leading or trailing "\";
// nothing when a name in it is empty, too long or holds a line break.
std::optional<std::string> ResolveKeyPath(const std::string& base, const std::string& key) {
  std::string_view rest = key;
  std::vector<std::string_view> names;
  if (!rest.empty() && rest.front() == '\\') {
    rest.remove_prefix(1);
  } else if (!base.empty()) {
    names.push_back(base);
  }
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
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

}  // namespace

TRegistry::TRegistry() : file_(HiveFilePath()) {}

TRegistry::~TRegistry() {
  try {
    CloseKey();
  } catch (const ERegistryException&) {
  }
}

std::string TRegistry::FullPath(const std::string& relative) const {
  return relative.empty() ? std::string(kRoot) : std::string(kRoot) + "\\" + relative;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  fileProblem_.clear();
  const std::optional<std::string> relative = ResolveKeyPath(open_ ? currentPath_ : std::string(), key);
  if (!relative || file_.Path().empty()) return false;
  const std::string full = FullPath(*relative);
  try {
    Hive hive = file_.Read();
    if (!hive.KeyExists(full)) {
      if (!canCreate) return false;
      file_.CreateFolder();
      if (!file_.Writable()) return false;
      hive = file_.Update([&full](Hive& h) {
        if (!h.KeyExists(full)) h.AddKey(full);
      });
    } else if (!file_.Writable()) {
      return false;
    }
    try {
      CloseKey();
    } catch (const ERegistryException&) {
      // Opening raises nothing; a caller that gathers writes closes the key itself to learn this.
    }
    hive_ = std::move(hive);
  } catch (const EHiveFileFormatError& e) {
    fileProblem_ = e.what();
    return false;
  } catch (const EHiveFileError&) {
    return false;
  }
  currentPath_ = *relative;
  open_ = true;
  return true;
}

void TRegistry::CloseKey() {
  std::vector<HiveValue> pending = std::move(pending_);
  pending_.clear();
  gathering_ = false;
  const std::string full = FullPath(currentPath_);
  open_ = false;
  currentPath_.clear();
  hive_ = {};
  if (pending.empty()) return;
  try {
    file_.Update([&](Hive& hive) {
      HiveKey& key = hive.AddKey(full);
      for (const HiveValue& value : pending) key.SetValue(value);
    });
    return;
  } catch (const EHiveFolderNotWritable& e) {
    // No value is to blame: the message says what is.
    throw ERegistryException(e.what());
  } catch (const std::exception&) {
    // Stored one by one, the first that fails is found and named, and those before it are kept.
  }
  for (HiveValue& value : pending) {
    const std::string name = value.name;
    try {
      file_.Update([&](Hive& hive) { hive.AddKey(full).SetValue(std::move(value)); });
    } catch (const EHiveFolderNotWritable& e) {
      throw ERegistryException(e.what());
    } catch (const std::exception&) {
      throw SetDataError(name);
    }
  }
}

void TRegistry::GatherWrites() { gathering_ = true; }

const HiveValue* TRegistry::Find(const std::string& name) const {
  if (!open_) return nullptr;
  const HiveKey* key = hive_.FindKey(FullPath(currentPath_));
  return key == nullptr ? nullptr : key->FindValue(name);
}

bool TRegistry::ValueExists(const std::string& name) const { return Find(name) != nullptr; }

std::string TRegistry::ReadString(const std::string& name) const {
  const HiveValue* value = Find(name);
  if (value == nullptr || value->data.empty()) return {};
  if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) throw DataTypeError(name);
  return StringValueText(*value);
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
  const HiveValue* value = Find(name);
  if (value == nullptr || value->data.size() > 4) throw GetDataError(name);
  if (value->type != REG_DWORD) throw DataTypeError(name);
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < value->data.size(); ++i) n |= static_cast<std::uint32_t>(value->data[i]) << (8 * i);
  return static_cast<std::int32_t>(n);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  HiveValue v{name, REG_SZ, std::vector<std::uint8_t>(value.begin(), value.end())};
  v.data.push_back(0);
  Write(std::move(v));
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  const auto n = static_cast<std::uint32_t>(value);
  Write(HiveValue{name,
                  REG_DWORD,
                  {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 24)}});
}

void TRegistry::Write(HiveValue value) {
  const std::string name = value.name;
  if (!open_) throw SetDataError(name);
  const std::string full = FullPath(currentPath_);
  if (gathering_) {
    // What could fail later for this value alone is found now: a name the file cannot hold.
    if (name.find_first_of("\r\n") != std::string::npos) throw SetDataError(name);
    hive_.AddKey(full).SetValue(value);
    pending_.push_back(std::move(value));
    return;
  }
  try {
    // The file is read again under the lock, so what another copy of the program wrote
    // since this key was opened is kept; only this one value changes.
    hive_ = file_.Update([&](Hive& hive) { hive.AddKey(full).SetValue(std::move(value)); });
  } catch (const EHiveFolderNotWritable& e) {
    throw ERegistryException(e.what());
  } catch (const std::exception&) {
    throw SetDataError(name);
  }
}

}  // namespace kolvard::settings
