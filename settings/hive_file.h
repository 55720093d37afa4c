#pragma once

// The per-user hive file: where it is, reading it, and changing it under a lock with the
// file replaced whole. Its text is hive_text.h's.

#include <filesystem>
#include <stdexcept>

#include "base/atomic_file.h"
#include "base/file_facts.h"
#include "settings/hive_text.h"

namespace kolvard::settings {

// $XDG_CONFIG_HOME/Tavrenik/registry.reg, with $HOME/.config when XDG_CONFIG_HOME is unset,
// empty or not absolute. Empty when neither gives a folder.
std::filesystem::path HiveFilePath();

// For tests: called before each step of replacing the file; a non-zero errno value makes
// that step fail as if the system had returned it.
void SetHiveFileFaultHook(app::FileFault fault);

// The hive file could not be read or written (an input/output failure, not its text).
class EHiveFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The hive file is not a hive: its text cannot be read as one ("Cannot read settings file
// '<path>': line N: ..."), or it is no regular file at all ("Cannot read settings file
// '<path>': it is a named pipe, not a regular file"), which is neither read nor replaced.
class EHiveFileFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The folder the file is written in takes no new file (no write permission, a read-only file
// system): "Cannot write settings file '<path>': cannot create a file in its folder
// '<folder>': Permission denied". Said as it is, since no value is to blame.
class EHiveFolderNotWritable : public EHiveFileError {
 public:
  using EHiveFileError::EHiveFileError;
};

// The hive file itself. Every change takes an advisory lock (flock) on the file itself for
// its whole read-modify-write, so copies of the program that write at the same time never
// lose each other's keys and values, and the folder holds nothing but the file.
class HiveFile {
 public:
  explicit HiveFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }

  // Reads the hive; a missing file is an empty hive. Takes no lock: the file is only ever
  // replaced whole, so a reader sees one complete version or the other. Opening never
  // waits (a named pipe would wait for a writer for ever).
  // Throws EHiveFileError when the file exists and cannot be read, EHiveFileFormatError
  // when it is not a regular file or its text is not a hive (the message names the file and
  // the line).
  Hive Read() const;

  // Reads the hive, lets `change` change it and writes the result, all under the lock.
  // The file is replaced atomically: the new text goes to a temporary file in the same
  // folder, is flushed to disk and renamed over the old one, so a failure at any point
  // leaves the old file as it was. The file is private to the user (0600); a file that the
  // path links to elsewhere keeps its own permissions. The folder must exist (CreateFolder).
  // Returns the hive as written. Throws as Read does, EHiveFolderNotWritable when the folder
  // that holds the file (the link's target's, for a link) takes no new file, and
  // EHiveFileError when the file cannot be written otherwise.
  template <typename Change>
  Hive Update(Change&& change) const {
    Lock lock(*this);
    try {
      Hive hive = Read();
      change(hive);
      WriteLocked(hive);
      return hive;
    } catch (...) {
      lock.DropIfCreatedEmpty();
      throw;
    }
  }

  // Creates the file's folder and any missing folder above it (0700). Throws EHiveFileError.
  void CreateFolder() const;
  // Whether the file may be written: its folder exists and this user may create and replace
  // files in it, and the file, when there is one, is not read-only (no write permission for
  // this user, or none for anyone: the superuser, who may write anything, respects that too).
  bool Writable() const;

 private:
  class Lock {
   public:
    explicit Lock(const HiveFile& file);
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    // A file that taking the lock created is removed again when nothing was written into it.
    void DropIfCreatedEmpty();

   private:
    std::filesystem::path path_;
    FileDescriptor fd_;
    bool created_ = false;
  };

  void WriteLocked(const Hive& hive) const;

  std::filesystem::path path_;
};

}  // namespace kolvard::settings
