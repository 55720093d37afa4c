#pragma once

// The registry class the settings store works with: one key of HKEY_CURRENT_USER open at a
// time, typed values read and written with the registry's rules and messages. On Windows
// over the registry itself (registry_windows.cpp); on Linux, which has no registry, over the
// per-user hive file (hive_file.h, registry.cpp).

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kolvard::settings {

// "Failed to get data for '%s'", "Invalid data type for '%s'", "Failed to set data for '%s'",
// with the value name for %s.
class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
 public:
  // The root key is HKEY_CURRENT_USER and keys are opened for reading and writing alike. On
  // Linux the hive file is the one HiveFilePath() names when the object is made.
  TRegistry();
  // Closes a key that is still open, storing gathered writes (a failure is not reported).
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Opens a key: a path starting with "\" is taken from the root, any other from the key
  // that is open, or from the root when none is. With `canCreate` a missing key is created,
  // with every missing key above it, and stored at once. On success the key becomes the
  // open key (closing the one before). Raises nothing: a key that cannot be opened, for
  // reading and writing both, gives false and leaves the open key as it was.
  bool OpenKey(const std::string& key, bool canCreate);
  // Stores the writes gathered since GatherWrites; raises "Failed to set data for '%s'" for
  // the first value that cannot be stored, when the values before it have been stored, and
  // the file's own message when its folder takes no new file, whatever the value.
  void CloseKey();

  // From now until the key is closed, each write is checked at once but stored with the
  // others when the key closes, in one rewrite of the file: a settings file of many
  // megabytes would otherwise be rewritten and flushed to disk once for every value. The
  // registry stores each value by itself at no such cost, so on Windows writes are stored
  // at once all the same.
  void GatherWrites();

  // The open key's path below the root, without a leading "\"; empty when none is open.
  const std::string& CurrentPath() const { return currentPath_; }

  // When the last OpenKey failed because the hive file's text cannot be read, or it is no
  // regular file (a named pipe, a device), the message saying where and why; empty
  // otherwise, and always on Windows. The key is not opened then, since writing would
  // replace the whole file and lose everything else the user keeps in it.
  const std::string& FileProblem() const { return fileProblem_; }

  // True when the value exists, whatever its type and size.
  bool ValueExists(const std::string& name) const;
  // A value without data, or no value, is the empty text. Other data must be REG_SZ or
  // REG_EXPAND_SZ (not expanded) and is cut at its first NUL; the text is UTF-8 (see
  // StringValueText for data in other encodings on Linux; Windows holds it in UTF-16).
  std::string ReadString(const std::string& name) const;
  // A REG_DWORD of at most 4 bytes, little-endian, read as signed; fewer bytes are the low
  // bytes of the number. More than 4 bytes, or no value, is a failed read. Text is measured
  // in 8-bit characters for this, as the registry's 8-bit functions hand it out.
  std::int32_t ReadInteger(const std::string& name) const;
  // Stored as REG_SZ: the text and one NUL (UTF-8 in the hive file, UTF-16 in the registry).
  // Replaces a value of any type. Writes raise "Failed to set data for '%s'", or the hive
  // file's own message when its folder takes no new file (EHiveFolderNotWritable).
  void WriteString(const std::string& name, const std::string& value);
  // Stored as REG_DWORD, 4 bytes little-endian. Replaces a value of any type.
  void WriteInteger(const std::string& name, std::int32_t value);

 private:
  // What the platform keeps while a key is open: the hive as read and the gathered writes
  // (registry.cpp), or the open key's handle (registry_windows.cpp).
  struct Store;

  std::unique_ptr<Store> store_;
  bool open_ = false;
  std::string currentPath_;
  std::string fileProblem_;
};

}  // namespace kolvard::settings
