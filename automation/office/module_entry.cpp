// The run-time module's one exported symbol; everything else in it stays local.

#include "automation/office/office_module.h"

extern "C" __attribute__((visibility("default"))) const kolvard::office::OfficeBridgeFunctions*
kolvard_office_bridge() {
  return &kolvard::office::LinkedOfficeBridge();
}
