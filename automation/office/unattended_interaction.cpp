#include "automation/office/unattended_interaction.h"

#include <cstdio>
#include <filesystem>

#include <com/sun/star/document/LockedDocumentRequest.hpp>
#include <com/sun/star/document/LockedOnSavingRequest.hpp>
#include <com/sun/star/task/ErrorCodeRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionApprove.hpp>
#include <com/sun/star/task/XInteractionContinuation.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/uno/Exception.hpp>

#include "automation/errors.h"
#include "automation/office/bridging.h"
#include "automation/office/office_server.h"
#include "automation/workbook_format.h"
#include "base/text.h"

namespace kolvard::office {

using css::uno::Reference;
using css::uno::UNO_QUERY;

namespace {

std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

// The office's error codes: a warning bit, five bits of arguments to its message, then the
// area, the class (bits 8 to 12) and the number.
constexpr sal_uInt32 kWarning = 0x80000000u;
constexpr sal_uInt32 kArguments = 0x7C000000u;
constexpr sal_uInt32 kClassRead = 11;    // the file could not be read
constexpr sal_uInt32 kClassFormat = 15;  // its content is not what its format says

sal_uInt32 ClassOf(sal_uInt32 code) { return (code >> 8) & 0x1Fu; }

// A name that says the file is text, whose import options the office asks for.
bool TextFileName(const std::string& path) {
  const std::string extension = AsciiLower(std::filesystem::path(path).extension().string());
  return extension == ".csv" || extension == ".txt" || extension == ".tsv" || extension == ".tab" ||
         extension == ".prn";
}

std::string Damaged(const std::string& path, const std::string& detail) {
  return path + " is damaged: the office suite cannot read it" + detail +
         "; open it in the office suite to see what can be recovered";
}

// A file the office could not read as a spreadsheet: text saved under a workbook's name, or
// a workbook too damaged for the office to know it.
std::string Unreadable(const std::string& path) {
  const automation::TextKind kind = automation::TextKindOf(path);
  if (kind == automation::TextKind::None) return Damaged(path, " as a spreadsheet");
  return path + " is " + automation::TextKindName(kind) +
         ", not a spreadsheet, whatever its name says; open it in the office suite and save it as a spreadsheet "
         "first";
}

// A warning that the spreadsheet left part of the file out while loading it: more rows,
// columns, sheets or cells than its sheets hold (the spreadsheet's import warnings), or
// information lost on reading. Saving such a document would drop that part from the file.
bool ReportsLostData(sal_uInt32 code) {
  constexpr sal_uInt32 kSpreadsheetArea = 32;
  constexpr sal_uInt32 kReadClass = 11;
  constexpr sal_uInt32 kImportClass = 17;
  constexpr sal_uInt32 kInformationLost = 15;
  constexpr sal_uInt32 kFileRowsOrColumns = 18;
  const sal_uInt32 area = (code >> 13) & 0x1fffu;
  const sal_uInt32 kind = (code >> 8) & 0x1fu;
  const sal_uInt32 number = code & 0xffu;
  if ((code & kWarning) == 0 || area != kSpreadsheetArea) return false;
  return kind == kImportClass || (kind == kReadClass && (number == kInformationLost || number == kFileRowsOrColumns));
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Who holds a lock, as the office's request names them: "Name ( date time )", made
// " by Name (date time)"; "" when it names no one.
std::string Holder(const rtl::OUString& userInfo) {
  std::string who = S(userInfo);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"( ", "("}, {" )", ")"}}) {
    for (auto at = who.find(from); at != std::string::npos; at = who.find(from, at)) who.replace(at, from.size(), to);
  }
  return who.empty() ? std::string() : " by " + who;
}

// What the user is told when the question `type` stopped the operation on `path`.
std::string Message(const std::string& path, const std::string& type, const css::uno::Any& request) {
  const std::string lockFile = (std::filesystem::path(path).parent_path() /
                                (".~lock." + std::filesystem::path(path).filename().string() + "#"))
                                   .string();
  if (type == "com.sun.star.document.ChangedByOthersRequest") return ChangedByOthersMessage(path);
  if (type == "com.sun.star.document.LockFileIgnoreRequest")
    return path + " cannot be locked: the office suite cannot make its lock file " + lockFile +
           " (is the folder write-protected?)";
  if (type == "com.sun.star.document.LockFileCorruptRequest")
    return path + " cannot be locked: its lock file " + lockFile + " is damaged; delete it if no one has the file open";
  if (type == "com.sun.star.document.LockedDocumentRequest") {
    css::document::LockedDocumentRequest locked;
    request >>= locked;
    return path + " cannot be locked: it is open in another office" + Holder(locked.UserInfo);
  }
  if (type == "com.sun.star.document.OwnLockOnDocumentRequest")
    return path + " cannot be locked: a lock file of yours, " + lockFile +
           ", says it is open; delete it if no office of yours has the file open";
  if (type == "com.sun.star.document.LockedOnSavingRequest") {
    css::document::LockedOnSavingRequest locked;
    request >>= locked;
    return path + " cannot be saved: another office locked it since it was opened" + Holder(locked.UserInfo);
  }
  if (type == "com.sun.star.document.BrokenPackageRequest")
    return path +
           " is damaged; the office suite would have to repair it, which may lose parts of it: open and "
           "repair it in the office suite first";
  // The office takes a workbook it cannot read, or a page, for text to be split into cells.
  if (type == "com.sun.star.document.FilterOptionsRequest" && !TextFileName(path)) return Unreadable(path);
  if (type == "com.sun.star.document.NoSuchFilterRequest") return Unreadable(path);
  if (type == "com.sun.star.document.FilterOptionsRequest")
    return path +
           ": the office suite needs import options for it (how its text is split into cells), which only "
           "a person can choose; open it in the office suite and save it as a spreadsheet first";
  if (StartsWith(type, "com.sun.star.task.DocumentPasswordRequest") ||
      StartsWith(type, "com.sun.star.task.DocumentMSPasswordRequest"))
    return path + " is protected by a password; open it in the office suite and save it without one first";
  std::string detail;
  css::task::ErrorCodeRequest coded;
  css::uno::Exception reported;
  if (request >>= coded) {
    const auto value = static_cast<sal_uInt32>(coded.ErrCode) & ~(kWarning | kArguments);
    char code[16];
    std::snprintf(code, sizeof code, "0x%x", static_cast<unsigned>(value));
    if (ClassOf(value) == kClassRead || ClassOf(value) == kClassFormat) {
      return Damaged(path, std::string(" (its error ") + code + ")");
    }
    detail = std::string("error ") + code;
  } else if (request >>= reported) {
    // The office's messages here are mostly the source position that raised them.
    detail = S(reported.Message);
    if (detail.rfind("at ./", 0) == 0 || detail.rfind("at /", 0) == 0) detail.clear();
  }
  return path + ": the office suite stopped with a question for its user (" + type +
         (detail.empty() ? std::string() : ", " + detail) + ")";
}

}  // namespace

std::string ChangedByOthersMessage(const std::string& path) {
  return "Cannot save workbook '" + path + "': " + automation::kChangedOnDisk;
}

UnattendedInteraction::UnattendedInteraction(std::string path) : path_(std::move(path)) {}

void SAL_CALL UnattendedInteraction::handle(const Reference<css::task::XInteractionRequest>& request) {
  if (!request.is()) return;
  const css::uno::Any asked = request->getRequest();
  const std::string type = S(asked.getValueTypeName());
  {
    const std::lock_guard<std::mutex> lock(LogMutex());
    Log().push_back(type);
  }

  Reference<css::task::XInteractionContinuation> abort;
  Reference<css::task::XInteractionContinuation> disapprove;
  Reference<css::task::XInteractionContinuation> approve;
  for (const auto& continuation : request->getContinuations()) {
    if (!approve.is() && Reference<css::task::XInteractionApprove>(continuation, UNO_QUERY).is())
      approve = continuation;
    if (!abort.is() && Reference<css::task::XInteractionAbort>(continuation, UNO_QUERY).is()) abort = continuation;
    if (!disapprove.is() && Reference<css::task::XInteractionDisapprove>(continuation, UNO_QUERY).is())
      disapprove = continuation;
  }
  // Macros are a question the office asks in passing: saying no leaves them off and the
  // document opens; the workbook is opened to be edited, never run.
  if (type == "com.sun.star.document.DocumentMacroConfirmationRequest") {
    if (abort.is()) {
      abort->select();
    } else if (disapprove.is()) {
      disapprove->select();
    }
    return;
  }
  // A warning only tells what the office did (macros left off, say): taking note of it is
  // the safe answer, and the operation goes on.
  css::task::ErrorCodeRequest coded;
  const bool isCoded = asked >>= coded;
  if (isCoded && ReportsLostData(static_cast<sal_uInt32>(coded.ErrCode))) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!refusal_) refusal_ = path_ + " could not be loaded completely; nothing was changed";
    }
    if (abort.is()) {
      abort->select();
    } else if (disapprove.is()) {
      disapprove->select();
    }
    return;
  }
  if (isCoded && (static_cast<sal_uInt32>(coded.ErrCode) & kWarning) != 0) {
    if (approve.is()) {
      approve->select();
    } else if (abort.is()) {
      abort->select();
    }
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!refusal_) refusal_ = Message(path_, type, asked);
  }
  if (abort.is()) {
    abort->select();
  } else if (disapprove.is()) {
    disapprove->select();
  }
  // A request with neither is a notice: not choosing anything leaves the office to go on
  // with what it would do unasked, which for these is to stop.
}

std::optional<std::string> UnattendedInteraction::Refusal() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return refusal_;
}

std::vector<std::string> OfficeQuestionsAsked() {
  const std::lock_guard<std::mutex> lock(LogMutex());
  return Log();
}

}  // namespace kolvard::office
