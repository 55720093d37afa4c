#pragma once

// The office suites running on this machine and the profiles they run with, and the file:
// URLs that name profiles and documents.
//
// One profile is spelled many ways: the office writes some characters of a path literally
// where kolvard percent-encodes them ("ann@corp.example" and "ann%40corp.example"), and
// drops "./" steps that a command line may hold. Profiles are therefore compared as the
// folders they name, never as addresses.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kolvard::automation {

// A file: URL for a local path (made absolute) and back.
std::string FileUrlOf(const std::string& path);
std::string PathOfFileUrl(const std::string& url);

// The office's default profile of a user, as a file: URL.
std::string DefaultProfileUrl(uid_t uid);
std::string DefaultProfileUrl();

// The folder a profile URL names: decoded, without "." and ".." steps or a trailing slash.
std::string ProfilePath(const std::string& url);
// Whether two profile URLs name one folder: the same file (device and inode) where both
// exist, else the same ProfilePath.
bool SameProfile(const std::string& a, const std::string& b);

// An office process running on this machine, and the profile (a file: URL) it runs with.
struct OfficeProcess {
  pid_t pid = 0;
  uid_t owner = 0;
  std::string profileUrl;
};
std::vector<OfficeProcess> RunningOffices();

}  // namespace kolvard::automation
