#pragma once

// Application-wide values that exist before any window does.

#include <memory>
#include <string>

namespace kolvard {

// The executable's own version strings, read once at start-up.
class TAppInfo {
 public:
  std::string Language = "0409";
  std::string FileName;
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string LegalTradeMarks;
  std::string OriginalFilename;
  std::string ProductName;
  std::string ProductVersion;
  std::string Comments;

  // Fills the ten version fields from the version block of FileName, for Language.
  // A file without a block, or without a table for Language, leaves them as they are.
  void ReadVersionInfo();
};

extern std::string AppExeName;
extern std::string AppBaseName;
extern std::unique_ptr<TAppInfo> AppInfo;

// Sets AppExeName, AppBaseName and AppInfo. Runs once, before anything else of the program.
void ULibStartup();
// Frees AppInfo and empties the two names. Runs once, after the main window is gone.
void ULibShutdown();

// The file-name part of a path (after the last '/', '\' or ':') with 12 characters removed
// from its first '.' on: "report.old.exe" gives "report", "a.bcdefghijklmno" gives "amno".
std::string BaseNameOf(const std::string& path);

// Replaces every occurrence of `find` in `source`, always searching again from the start,
// and stores the result in `output`. When `find` equals `replacement` or occurs inside it
// the replacement could never end, so `output` is then left as it was.
void ReplaceAll(std::string find, std::string replacement, std::string source, std::string& output);

}  // namespace kolvard
