#pragma once

// The parts of reaching the office suite that need no bridge: where it is, which profile
// and pipe an instance is reached by, starting one, and reading the lock file it leaves
// beside an open document.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "automation/lock_file.h"
#include "automation/office_profiles.h"

namespace kolvard::office {

// Which office instance to reach: the one running with this user profile (a file: URL).
// Empty means the user's own default profile.
struct OfficeTarget {
  std::string profileUrl;
  bool operator==(const OfficeTarget&) const = default;
};

// KOLVARD_OFFICE_PROFILE (a folder or a file: URL) when set, so that tests and scripts can
// keep to an office of their own; else the user's own profile.
OfficeTarget DefaultTarget();

// The office's start program, and whether the spreadsheet is installed beside it.
std::string OfficeProgram();
bool OfficeInstalled();

// What to tell a user who has no office suite.
inline constexpr const char* kInstallOfficeHint =
    "install the office suite's spreadsheet (Debian and Ubuntu: sudo apt-get install libreoffice-calc)";
// What to tell a user whose kolvard was built without the means to drive it.
inline constexpr const char* kBuildOfficeBridgeHint =
    "rebuild it with the office SDK installed (Debian and Ubuntu: sudo apt-get install libreoffice-dev)";

// The name of the pipe the bridge listens on for this target; one per user and profile.
std::string PipeName(const OfficeTarget& target);

// Runs the office's start program, detached in a session of its own so that the office
// outlives this process, asking the instance to listen on PipeName(target). When an
// instance already runs with that profile the program hands the request over to it and
// exits at once. Returns the child's pid; throws std::runtime_error when it cannot run.
pid_t StartOfficeProgram(const OfficeTarget& target);

// Reaps a started program if it has ended. Returns its exit status, or nullopt while it
// runs (or when it was already reaped).
std::optional<int> ReapOfficeProgram(pid_t pid);

// The lock file, file URLs and the office processes of this machine are shared with the
// built-in engine, which holds workbooks with the same lock files.
using automation::FileUrlOf;
using automation::LockFilePath;
using automation::LockOwner;
using automation::OfficeLock;
using automation::OfficeProcess;
using automation::OwnerOf;
using automation::PathOfFileUrl;
using automation::ReadOfficeLock;
using automation::RunningOffices;

// Those of them that run with the target's profile.
std::vector<OfficeProcess> RunningOfficesOf(const OfficeTarget& target);

}  // namespace kolvard::office
