#pragma once

// The office's questions, answered without a person. The office asks through an interaction
// handler whenever a load or a store meets something it wants a user to decide (the file
// changed on disk, it cannot be locked, it is damaged, it needs import options, ...); with
// its own handler the question is a modal box in the office's window, and the tool, whose
// call waits for the answer, stops with it. This handler goes with every load and store the
// tool makes: it always takes the choice that changes nothing (abort, or disapprove), records
// what was asked, and turns a question that stopped the operation into a message for the
// user.
//
// Only for the office server's own use: it needs the generated UNO headers.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cppuhelper/implbase1.hxx>
#include <rtl/ref.hxx>

#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>

namespace kolvard::office {

class UnattendedInteraction : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
 public:
  // `path` names the document in the messages.
  explicit UnattendedInteraction(std::string path);

  void SAL_CALL handle(const css::uno::Reference<css::task::XInteractionRequest>& request) override;

  // The message of the first question that was answered by stopping the operation; none
  // when every question (if any) let it go on.
  std::optional<std::string> Refusal() const;

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::optional<std::string> refusal_;
};

// "Cannot save workbook '<path>': the file was changed by another program ...", as the
// built-in engine says it: also for a file that was deleted, which the office, told not
// to, stores all the same.
std::string ChangedByOthersMessage(const std::string& path);

}  // namespace kolvard::office
