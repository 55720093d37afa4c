#pragma once

// Crossing the office's bridge: text both ways, the office's failures as automation errors,
// and the media descriptors of its loads and stores, which take its questions with them.
//
// Only for the office server's own use: it needs the generated UNO headers.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <cppuhelper/exc_hlp.hxx>
#include <rtl/ref.hxx>
#include <rtl/ustring.hxx>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/Sequence.hxx>

#include "automation/errors.h"
#include "automation/office/bridge_deadline.h"
#include "automation/office/unattended_interaction.h"

namespace kolvard::office {

// UTF-8 text as the office's string, and back.
rtl::OUString U(std::string_view text);
std::string S(const rtl::OUString& text);

// What the user is told of an exception the office raised: its message, or what its type
// `typeName` means when the message says nothing useful.
std::string Describe(const rtl::OUString& message, const rtl::OUString& typeName);

// Every call over the bridge goes through here, so that a failure reaches the tool as an
// automation error carrying the office's own message, and no call waits longer than a
// wait of its kind may (bridge_deadline.h); a wait that was ended fails with why.
template <class F>
auto Bridged(OfficeWait wait, F&& call) -> decltype(call()) {
  const OfficeWatch watch(wait);
  try {
    return call();
  } catch (const automation::EOleException&) {
    throw;
  } catch (const css::uno::Exception& e) {
    if (auto ended = watch.EndedConnections()) throw automation::EOleException(automation::hr::kFail, *ended);
    const css::uno::Any caught = cppu::getCaughtException();
    throw automation::EOleException(automation::hr::kException, Describe(e.Message, caught.getValueTypeName()));
  }
}

template <class F>
auto Bridged(F&& call) -> decltype(call()) {
  return Bridged(OfficeWait::Call, std::forward<F>(call));
}

css::beans::PropertyValue Property(const char* name, const css::uno::Any& value);
css::uno::Sequence<css::beans::PropertyValue> Properties(std::initializer_list<css::beans::PropertyValue> list);

// Runs a load or store (`wait`) of the document at `path` with a handler of the tool's own
// that answers the office's questions (`call` gets it for the media descriptor). A question
// that stopped the operation is its error, whatever the office then raised or returned.
template <class F>
auto Unattended(OfficeWait wait, const std::string& path, F&& call) -> decltype(call(css::beans::PropertyValue())) {
  rtl::Reference<UnattendedInteraction> handler(new UnattendedInteraction(path));
  const css::beans::PropertyValue property = Property(
      "InteractionHandler", css::uno::Any(css::uno::Reference<css::task::XInteractionHandler>(handler.get())));
  return Bridged(wait, [&] {
    try {
      auto result = call(property);
      if (auto refusal = handler->Refusal()) throw automation::EOleException(automation::hr::kFail, *refusal);
      return result;
    } catch (const css::uno::Exception&) {
      if (auto refusal = handler->Refusal()) throw automation::EOleException(automation::hr::kFail, *refusal);
      throw;
    }
  });
}

}  // namespace kolvard::office
