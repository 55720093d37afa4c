// The office-suite server of a build made without the office SDK.

#include "automation/errors.h"
#include "automation/office/office_server.h"

namespace kolvard::office {

namespace {
[[noreturn]] void ThrowNotBuilt() {
  throw automation::EOleException(
      automation::hr::kClassNotReg,
      std::string("This build of kolvard cannot drive the office suite: ") + kBuildOfficeBridgeHint);
}
}  // namespace

bool OfficeBridgeBuilt() { return false; }
std::shared_ptr<automation::xl::Application> AttachOffice(const OfficeTarget&) { return nullptr; }
std::shared_ptr<automation::xl::Application> ConnectOffice(const OfficeTarget&) { ThrowNotBuilt(); }
void ReleaseOfficeBridge() {}
std::vector<std::string> OfficeQuestionsAsked() { return {}; }

}  // namespace kolvard::office
