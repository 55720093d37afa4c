/*
 * Implements TRegistry on the Windows registry. OpenKey resolves the path, opens it under
 * HKEY_CURRENT_USER and keeps the handle in the store, where reads and writes use it until
 * CloseKey. No value is cached, so each call goes to the registry itself. Reads of text learn type
 * and size first and fetch the data second, and the value may change between the two. The handle,
 * open_ and currentPath_ change together.
 */
#include <cstring>
#include <vector>

#include "base/windows/file_api.h"
#include "settings/registry.h"
#include "settings/registry_common.h"

namespace kolvard::settings {

// Owns the handle, which is null while no key is open.
struct TRegistry::Store {
  HKEY key = nullptr;
};

namespace {

// The value's type and data size; false when it cannot be queried (there is no such value).
bool QueryValue(HKEY key, const std::wstring& name, DWORD& type, DWORD& size) {
  type = REG_NONE;
  size = 0;
  return ::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

// The UTF-16 text in `data`, NULs included; an odd last byte is no character.
std::wstring WideOf(const std::vector<BYTE>& data) {
  // The division rounds down: 5 bytes give 2 characters.
  std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
  return wide;
}

// The value's data; false when it cannot be read (it grew since `size` was learnt, or went).
bool ReadData(HKEY key, const std::wstring& name, DWORD& type, DWORD size, std::vector<BYTE>& data) {
  data.assign(size, 0);
  // On input `size` is the buffer's capacity, on output the bytes received. A value that grew does
  // not fit and fails, and one that shrank is trimmed by the resize below. With size 0 no call is
  // made and `type` stays as passed in.
  if (size != 0 && ::RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
    return false;
  }
  data.resize(size);
  return true;
}

}  // namespace

TRegistry::TRegistry() : store_(std::make_unique<Store>()) {}

TRegistry::~TRegistry() { CloseKey(); }

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  const std::optional<std::string> relative = ResolveKeyPath(open_ ? currentPath_ : std::string(), key);
  if (!relative) return false;
  const std::wstring path = win::Wide(*relative);
  HKEY opened = nullptr;
  // RegCreateKeyExW also opens a key that exists already, so `canCreate` needs no check for
  // existence first.
  const LONG result = canCreate ? ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                                    REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &opened, nullptr)
                                : ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &opened);
  if (result != ERROR_SUCCESS) return false;
  // The old key is closed only once the new handle is held, so each failure above leaves it open.
  // This must come before the assignments below, because CloseKey resets the same three members.
  CloseKey();
  store_->key = opened;
  currentPath_ = *relative;
  open_ = true;
  return true;
}

// Does no harm when nothing is open, which the destructor and the first OpenKey rely on.
void TRegistry::CloseKey() {
  if (store_->key != nullptr) ::RegCloseKey(store_->key);
  store_->key = nullptr;
  open_ = false;
  currentPath_.clear();
}

void TRegistry::GatherWrites() {}

bool TRegistry::ValueExists(const std::string& name) const {
  DWORD type, size;
  return open_ && QueryValue(store_->key, win::Wide(name), type, size);
}

std::string TRegistry::ReadString(const std::string& name) const {
  if (!open_) return {};
  const std::wstring wname = win::Wide(name);
  DWORD type, size;
  // Missing and empty values leave before the type check, so even an empty REG_DWORD reads as
  // empty text.
  if (!QueryValue(store_->key, wname, type, size) || size == 0) return {};
  std::vector<BYTE> data;
  if (!ReadData(store_->key, wname, type, size, data)) throw GetDataError(name);
  if (type != REG_SZ && type != REG_EXPAND_SZ) throw DataTypeError(name);
  std::wstring text = WideOf(data);
  // Registry text may be stored without a closing NUL, and then all of it is kept.
  const std::size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  return win::Utf8(text);
}

std::int32_t TRegistry::ReadInteger(const std::string& name) const {
  if (!open_) throw GetDataError(name);
  const std::wstring wname = win::Wide(name);
  DWORD type, size;
  if (!QueryValue(store_->key, wname, type, size)) throw GetDataError(name);
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    // The registry's 8-bit functions, which the store's rules come from, hand text out in
    // 8-bit characters: "abc" fits the 4 bytes of a number there, and is the wrong type.
    std::vector<BYTE> data;
    // WideOf keeps the closing NUL in the count: "abc" makes 4 and is a wrong type, "abcd" makes 5
    // and is a failed read.
    if (!ReadData(store_->key, wname, type, size, data) || win::Utf8(WideOf(data)).size() > 4) {
      throw GetDataError(name);
    }
    throw DataTypeError(name);
  }
  // Starts at zero so that a shorter value fills only the low bytes: a single byte 05 reads as 5.
  // Data over 4 bytes makes the call fail, so an 8-byte value is a failed read, not a wrong type.
  DWORD number = 0;
  size = sizeof number;
  if (::RegQueryValueExW(store_->key, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
      ERROR_SUCCESS) {
    throw GetDataError(name);
  }
  if (type != REG_DWORD) throw DataTypeError(name);
  return static_cast<std::int32_t>(number);
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  if (!open_) throw SetDataError(name);
  const std::wstring text = win::Wide(value);
  // The size is in bytes and includes the NUL that c_str() supplies: "ab" takes (2 + 1) * 2 = 6.
  const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  if (::RegSetValueExW(store_->key, win::Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       bytes) != ERROR_SUCCESS) {
    throw SetDataError(name);
  }
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
  if (!open_) throw SetDataError(name);
  // A negative number keeps its bits: -1 is stored as FFFFFFFF, and the cast in ReadInteger gives
  // -1 again.
  const auto number = static_cast<DWORD>(value);
  if (::RegSetValueExW(store_->key, win::Wide(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof number) != ERROR_SUCCESS) {
    throw SetDataError(name);
  }
}

}  // namespace kolvard::settings
