#include "settings/registry.h"

#include <vector>

#include "settings/hive_file.h"
#include "settings/registry_common.h"

namespace kolvard::settings {

struct TRegistry::Store {
  explicit Store(std::filesystem::path path) : file(std::move(path)) {}

  HiveFile file;
  Hive hive;  // as read when the key was opened, or as last written
  bool gathering = false;
  std::vector<HiveValue> pending;  // gathered writes, in the order made

  // Stores `value` under the key `full`, or gathers it.
  void Write(const std::string& full, HiveValue value);
};

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";

std::string FullPath(const std::string& relative) {
  return relative.empty() ? std::string(kRoot) : std::string(kRoot) + "\\" + relative;
}

}  // namespace

TRegistry::TRegistry() : store_(std::make_unique<Store>(HiveFilePath())) {}

TRegistry::~TRegistry() {
  try {
    CloseKey();
  } catch (const ERegistryException&) {
  }
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  fileProblem_.clear();
  const std::optional<std::string> relative = ResolveKeyPath(open_ ? currentPath_ : std::string(), key);
  HiveFile& file = store_->file;
  if (!relative || file.Path().empty()) return false;
  const std::string full = FullPath(*relative);
  try {
    Hive hive = file.Read();
    if (!hive.KeyExists(full)) {
      if (!canCreate) return false;
      file.CreateFolder();
      if (!file.Writable()) return false;
      hive = file.Update([&full](Hive& h) {
        if (!h.KeyExists(full)) h.AddKey(full);
      });
    } else if (!file.Writable()) {
      return false;
    }
    try {
      CloseKey();
    } catch (const ERegistryException&) {
      // Opening raises nothing; a caller that gathers writes closes the key itself to learn this.
    }
    store_->hive = std::move(hive);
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
  std::vector<HiveValue> pending = std::move(store_->pending);
  store_->pending.clear();
  store_->gathering = false;
  const std::string full = FullPath(currentPath_);
  open_ = false;
  currentPath_.clear();
  store_->hive = {};
  if (pending.empty()) return;
  const HiveFile& file = store_->file;
  try {
    file.Update([&](Hive& hive) {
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
      file.Update([&](Hive& hive) { hive.AddKey(full).SetValue(std::move(value)); });
    } catch (const EHiveFolderNotWritable& e) {
      throw ERegistryException(e.what());
    } catch (const std::exception&) {
      throw SetDataError(name);
    }
  }
}

void TRegistry::GatherWrites() { store_->gathering = true; }

namespace {

const HiveValue* Find(bool open, const Hive& hive, const std::string& currentPath, const std::string& name) {
  if (!open) return nullptr;
  const HiveKey* key = hive.FindKey(FullPath(currentPath));
  return key == nullptr ? nullptr : key->FindValue(name);
}

}  // namespace

bool TRegistry::ValueExists(const std::string& name) const {
  return Find(open_, store_->hive, currentPath_, name) != nullptr;
}

std::string TRegistry::ReadString(const std::string& name) const {
  const HiveValue* value = Find(open_, store_->hive, currentPath_, name);
  if (value == nullptr || value->data.empty()) return {};
  if (value->type != REG_SZ && value->type != REG_EXPAND_SZ) throw DataTypeError(name);
  return StringValueText(*value);
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
  const HiveValue* value = Find(open_, store_->hive, currentPath_, name);
  if (value == nullptr || value->data.size() > 4) throw GetDataError(name);
  if (value->type != REG_DWORD) throw DataTypeError(name);
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < value->data.size(); ++i) n |= static_cast<std::uint32_t>(value->data[i]) << (8 * i);
  return static_cast<std::int32_t>(n);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  HiveValue v{name, REG_SZ, std::vector<std::uint8_t>(value.begin(), value.end())};
  v.data.push_back(0);
  if (!open_) throw SetDataError(name);
  store_->Write(FullPath(currentPath_), std::move(v));
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  const auto n = static_cast<std::uint32_t>(value);
  if (!open_) throw SetDataError(name);
  store_->Write(FullPath(currentPath_),
                HiveValue{name,
                          REG_DWORD,
                          {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                           static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)}});
}

void TRegistry::Store::Write(const std::string& full, HiveValue value) {
  const std::string name = value.name;
  if (gathering) {
    // What could fail later for this value alone is found now: a name the file cannot hold.
    if (name.find_first_of("\r\n") != std::string::npos) throw SetDataError(name);
    hive.AddKey(full).SetValue(value);
    pending.push_back(std::move(value));
    return;
  }
  try {
    // The file is read again under the lock, so what another copy of the program wrote
    // since this key was opened is kept; only this one value changes.
    hive = file.Update([&](Hive& h) { h.AddKey(full).SetValue(std::move(value)); });
  } catch (const EHiveFolderNotWritable& e) {
    throw ERegistryException(e.what());
  } catch (const std::exception&) {
    throw SetDataError(name);
  }
}

}  // namespace kolvard::settings
