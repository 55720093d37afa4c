// The bridge's functions as one table: what the module's entry returns, and what the office
// tests hand to the choosing server so that it uses the bridge they link instead of loading
// a second.

#include "automation/office/office_module.h"

#include "automation/office/bridge_deadline.h"
#include "automation/office/office_server.h"

namespace kolvard::office {

const OfficeBridgeFunctions& LinkedOfficeBridge() {
  static const OfficeBridgeFunctions functions{KOLVARD_MODULE_VERSION, &AttachOffice,        &ConnectOffice,
                                               &OfficeQuestionsAsked,  &ReleaseOfficeBridge, &StopWaitsWhen};
  return functions;
}

}  // namespace kolvard::office
