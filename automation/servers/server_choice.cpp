/*
 * Decides for each workbook whether the built-in engine or the office suite opens it, and passes
 * the call on. ChoosingServer yields the pair of functions a connection uses: one attaches to the
 * process's choosing application, the other makes it. That application's Workbooks sends Open back
 * to it, which asks ChooseServer and then opens the file through the engine it keeps or through an
 * office connection made for that workbook. The lock beside the file is looked at before the mode,
 * and the mode before the format.
 */
#include "automation/servers/server_choice.h"

#include <filesystem>

#include "automation/errors.h"
#include "automation/lock_file.h"
#include "automation/ooxml/engine.h"
#include "automation/servers/choose_server.h"
#include "automation/servers/office_loader.h"
#include "automation/workbook_format.h"

namespace kolvard::automation {

OfficeAvailability CurrentOfficeAvailability() { return {office::OfficeInstalled(), OfficeBridgeBuilt()}; }

ServerChoice ChooseServer(const std::string& path, ServerMode mode, const office::OfficeTarget& officeTarget,
                          const OfficeAvailability& available) {
  // The lock sits beside the file itself, wherever a symbolic link points.
  std::error_code resolveError;
  // A path that cannot be resolved, such as that of a file not there yet, is used as given.
  const std::filesystem::path real = std::filesystem::canonical(path, resolveError);
  const std::string document = resolveError ? path : real.string();
  // This comes ahead of the mode, so that forcing a server cannot get past someone else's open
  // document.
  if (auto lock = office::ReadOfficeLock(document)) {
    switch (office::OwnerOf(*lock)) {
      case office::LockOwner::ThisUser:
        // The built-in engine would change the file behind the open document, so the forced mode
        // is refused and not quietly overruled.
        if (mode == ServerMode::Builtin) {
          throw EOleException(hr::kFail, path +
                                             " is open in the office suite; close it there first, or let the "
                                             "office suite edit it");
        }
        // The instance named in the lock is used, not officeTarget: another profile's instance
        // would not have the document open.
        return {ServerChoice::Kind::Office, office::OfficeTarget{lock->profileUrl}};
      case office::LockOwner::OtherUser:
        throw EOleException(hr::kFail, path + " is open in the office suite of " + HeldBy(*lock) +
                                           " on this machine; it can be changed once they close it");
      case office::LockOwner::OtherHost:
        throw EOleException(hr::kFail,
                            path + " is open in " + (KolvardLockPid(*lock) ? "kolvard" : "the office suite") + " on " +
                                lock->host + " by " + HeldBy(*lock) +
                                "; close it there first (if nobody has it open, delete " + lock->lockPath + ")");
      case office::LockOwner::Kolvard:
        throw EOleException(hr::kFail, path + " is being edited by kolvard (process " +
                                           std::to_string(KolvardLockPid(*lock).value_or(0)) + ") of " + HeldBy(*lock) +
                                           "; try again once that has finished");
      // Neither case stands in the way, so the choice goes on to the mode and the format as if
      // there were no lock.
      case office::LockOwner::ThisProcess:  // this process's own edit of it: the engine has it
      case office::LockOwner::None:         // left behind by a writer that ended
        break;
    }
  } else if (LockBeingWritten(document)) {
    // There is no lock to read yet but one is on its way, so the owner cannot be told; the file is
    // refused for now.
    throw EOleException(hr::kFail, path + " cannot be opened yet: " + BeingWrittenRefusal(LockFilePath(document)));
  }
  if (mode == ServerMode::Builtin) return {ServerChoice::Kind::Builtin, {}};
  // Returned without a look at `available`; a suite that cannot be driven shows when the bridge is
  // reached.
  if (mode == ServerMode::Office) return {ServerChoice::Kind::Office, officeTarget};

  // With Auto and no lock in the way, an .xls file goes to the suite if it is installed and the
  // bridge was built; otherwise one of the two errors below says which is lacking.
  const WorkbookFormat format = SniffWorkbookFormat(path);
  const bool officeOnly = format == WorkbookFormat::Xls || format == WorkbookFormat::Ods ||
                          format == WorkbookFormat::Xlsb;
  if (!officeOnly) return {ServerChoice::Kind::Builtin, {}};
  if (!available.installed) {
    throw EOleException(hr::kClassNotReg,
                        path + " is " + WorkbookFormatName(format) +
                            ", which only the office suite can edit here: " + office::kInstallOfficeHint);
  }
  if (!available.bridge) {
    throw EOleException(hr::kClassNotReg, path + " is " + WorkbookFormatName(format) +
                                              ", which only the office suite can edit, and this build of kolvard "
                                              "cannot drive it: " +
                                              office::kBuildOfficeBridgeHint);
  }
  return {ServerChoice::Kind::Office, officeTarget};
}

namespace {

// Stands in for a real application towards the caller. It keeps the built-in engine once that is
// needed, but no office connection, and remembers the visibility asked for so that servers reached
// later can be given it.
class ChoosingApplication : public xl::Application, public std::enable_shared_from_this<ChoosingApplication> {
 public:
  ChoosingApplication(ServerMode mode, office::OfficeTarget target) : mode_(mode), target_(std::move(target)) {}
  bool Chooses(ServerMode mode, const office::OfficeTarget& target) const { return mode == mode_ && target == target_; }

  void SetVisible(std::int32_t lcid, bool visible) override {
    visible_ = visible;
    visibleLcid_ = lcid;
    // Only the built-in engine is told at once; an office connection gets the setting when the
    // next workbook is opened through it.
    if (builtin_) builtin_->SetVisible(lcid, visible);
  }

  std::shared_ptr<xl::Workbooks> GetWorkbooks() override;

  std::shared_ptr<xl::Workbook> Open(const std::string& path, std::int32_t lcid, bool readOnly) {
    const ServerChoice choice = ChooseServer(path, mode_, target_, CurrentOfficeAvailability());
    std::shared_ptr<xl::Application> app;
    if (choice.kind == ServerChoice::Kind::Builtin) {
      if (!builtin_) {
        const ServerClass server = ooxml::BuiltinServer();
        // An engine already running in this process is joined before a new one is made.
        builtin_ = server.getActiveObject();
        if (!builtin_) builtin_ = server.createInstance();
        if (visible_) builtin_->SetVisible(visibleLcid_, true);
      }
      app = builtin_;
    } else {
      // Attached afresh for each workbook: the office may have been closed and started
      // again since the last one.
      app = OfficeBridge().connect(choice.target);
      if (visible_) app->SetVisible(visibleLcid_, true);
    }
    // The original path is passed on, not the resolved one that the lock check used.
    return app->GetWorkbooks()->Open(path, lcid, readOnly);
  }

 private:
  ServerMode mode_;
  office::OfficeTarget target_;
  std::shared_ptr<xl::Application> builtin_;
  bool visible_ = false;
  std::int32_t visibleLcid_ = 0;
};

class ChoosingWorkbooks : public xl::Workbooks {
 public:
  explicit ChoosingWorkbooks(std::shared_ptr<ChoosingApplication> app) : app_(std::move(app)) {}
  std::shared_ptr<xl::Workbook> Open(const std::string& fileName, std::int32_t lcid, bool readOnly) override {
    return app_->Open(fileName, lcid, readOnly);
  }

 private:
  // Shared ownership: the application lives as long as a Workbooks object made from it, even after
  // ReleaseServers.
  std::shared_ptr<ChoosingApplication> app_;
};

std::shared_ptr<xl::Workbooks> ChoosingApplication::GetWorkbooks() {
  // shared_from_this needs an object already owned by a shared_ptr, so the application must be
  // made with make_shared, as ChoosingServer does.
  return std::make_shared<ChoosingWorkbooks>(shared_from_this());
}

std::shared_ptr<ChoosingApplication>& Chooser() {
  // Returned by reference so that callers can replace or clear it; null until the first connection
  // creates one.
  static std::shared_ptr<ChoosingApplication> chooser;
  return chooser;
}

}  // namespace

ServerClass ChoosingServer(ServerMode mode) { return ChoosingServer(mode, office::DefaultTarget()); }

ServerClass ChoosingServer(ServerMode mode, office::OfficeTarget officeTarget) {
  // One choosing application per process, as there is one built-in engine: a second
  // Connect attaches to it.
  auto active = [mode, officeTarget]() -> std::shared_ptr<xl::Application> {
    auto& chooser = Chooser();
    // Null for another mode or target, which makes the connection go on to `create` and not
    // inherit a choice it did not ask for.
    return chooser && chooser->Chooses(mode, officeTarget) ? chooser : nullptr;
  };
  auto create = [mode, officeTarget]() -> std::shared_ptr<xl::Application> {
    // Replaces the process's chooser; an earlier one lives on while workbook lists or callers
    // still hold it.
    Chooser() = std::make_shared<ChoosingApplication>(mode, officeTarget);
    return Chooser();
  };
  return {active, create};
}

void ReleaseServers() {
  // The chooser goes first, and with it its hold on the built-in engine, before the office bridge
  // is released.
  Chooser().reset();
  ReleaseOfficeBridgeIfReached();
}

}  // namespace kolvard::automation
