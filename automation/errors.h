#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kolvard::automation {

// Result codes the automation layer and its servers use.
namespace hr {
inline constexpr std::int32_t kFail = static_cast<std::int32_t>(0x80004005u);            // E_FAIL
inline constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002u);     // E_NOINTERFACE
inline constexpr std::int32_t kNotImpl = static_cast<std::int32_t>(0x80004001u);         // E_NOTIMPL
inline constexpr std::int32_t kUnknownName = static_cast<std::int32_t>(0x80020006u);     // DISP_E_UNKNOWNNAME
inline constexpr std::int32_t kException = static_cast<std::int32_t>(0x80020009u);       // DISP_E_EXCEPTION
inline constexpr std::int32_t kBadIndex = static_cast<std::int32_t>(0x8002000Bu);        // DISP_E_BADINDEX
inline constexpr std::int32_t kTypeMismatch = static_cast<std::int32_t>(0x80020005u);    // DISP_E_TYPEMISMATCH
inline constexpr std::int32_t kNotInitialized = static_cast<std::int32_t>(0x800401F0u);  // CO_E_NOTINITIALIZED
inline constexpr std::int32_t kClassNotReg = static_cast<std::int32_t>(0x80040154u);     // REGDB_E_CLASSNOTREG
inline constexpr std::int32_t kNotConnected = static_cast<std::int32_t>(0x800401FDu);    // CO_E_OBJNOTCONNECTED
}  // namespace hr

// A failed automation call. The message follows one rule everywhere: the server's own
// description with trailing full stops and control characters cut, else the system's
// text for the result code, else "OLE error XXXXXXXX".
class EOleException : public std::runtime_error {
 public:
  EOleException(std::int32_t code, const std::string& description);
  std::int32_t ErrorCode() const { return code_; }

 private:
  std::int32_t code_;
};

// A value that has no text form (an error value, for instance).
class EVariantTypeCastError : public std::runtime_error {
 public:
  EVariantTypeCastError();
};

// Builds the message of a failed call by the rule above.
std::string AutomationErrorMessage(std::int32_t code, const std::string& description);

// The system's text for a result code, or empty when it has none.
std::string SystemErrorText(std::int32_t code);

// Why a workbook was not saved: its file changed on disk since it was opened (every
// server says it after "Cannot save workbook '<name>': ").
inline constexpr const char* kChangedOnDisk =
    "the file was changed by another program since it was opened; open it again";

// Why `range` (a reference such as "B2" or "B2:C4") of a protected worksheet cannot be
// `change`d ("linked", "changed"): its cell `lockedCell` is locked.
std::string LockedCellReason(const std::string& lockedCell, const std::string& range, const std::string& change);

// A late-bound name the object does not have.
[[noreturn]] void ThrowNotSupported(const std::string& member);
// A failed interface cast.
[[noreturn]] void ThrowInterfaceNotSupported();

}  // namespace kolvard::automation
