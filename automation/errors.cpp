/*
 * Turns result codes and server descriptions into the exceptions of the automation layer.
 * EOleException passes both through AutomationErrorMessage, which tries the description, then
 * SystemErrorText, then the bare code, so its message is not empty. The Throw helpers fix the code
 * and wording for two common failures.
 */
#include "automation/errors.h"

#include <cstdio>

namespace kolvard::automation {

std::string SystemErrorText(std::int32_t code) {
  // Failure codes are negative as int32_t; the cast lets them match the unsigned constants below.
  switch (static_cast<std::uint32_t>(code)) {
    case 0x80004005u: return "Unspecified error";
    case 0x80004002u: return "No such interface supported";
    case 0x80004001u: return "Not implemented";
    case 0x80020006u: return "Unknown name";
    case 0x80020009u: return "Exception occurred";
    case 0x8002000Bu: return "Invalid index";
    case 0x80020005u: return "Type mismatch";
    case 0x80020004u: return "Parameter not found";
    case 0x800401F0u: return "CoInitialize has not been called";
    case 0x80040154u: return "Class not registered";
    case 0x800401FDu: return "Object is not connected to server";
    case 0x800401E3u: return "Operation unavailable";
    case 0x80070005u: return "Access is denied";
    case 0x8007000Eu: return "Not enough memory resources are available to complete this operation";
    default: return {};
  }
}

namespace {
std::string CutTrailing(std::string text) {
  // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and be
  // cut as if they were control characters.
  while (!text.empty() && (text.back() == '.' || static_cast<unsigned char>(text.back()) <= 32)) {
    text.pop_back();
  }
  return text;
}
}  // namespace

std::string AutomationErrorMessage(std::int32_t code, const std::string& description) {
  std::string text = CutTrailing(description);
  // A description of only full stops or blanks is empty by now and counts as none.
  if (text.empty()) text = CutTrailing(SystemErrorText(code));
  if (text.empty()) {
    char buf[32];
    // Padded to eight digits, so code 5 reads "OLE error 00000005".
    std::snprintf(buf, sizeof buf, "OLE error %.8X", static_cast<unsigned>(code));
    text = buf;
  }
  return text;
}

EOleException::EOleException(std::int32_t code, const std::string& description)
    : std::runtime_error(AutomationErrorMessage(code, description)), code_(code) {}

EVariantTypeCastError::EVariantTypeCastError() : std::runtime_error("Invalid variant type conversion") {}

void ThrowNotSupported(const std::string& member) {
  throw EOleException(hr::kUnknownName, "Method '" + member + "' not supported by automation object");
}

void ThrowInterfaceNotSupported() { throw EOleException(hr::kNoInterface, "Interface not supported"); }

std::string LockedCellReason(const std::string& lockedCell, const std::string& range, const std::string& change) {
  return "the worksheet is protected and cell " + lockedCell + " is locked, so " + range + " cannot be " + change;
}

}  // namespace kolvard::automation
