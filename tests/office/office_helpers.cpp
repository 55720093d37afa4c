/*
 * Controls and inspects a running office from the tests over its UNO bridge. Ending it goes from
 * polite to forced: documents are closed and the desktop asked to terminate, the processes get
 * time to leave, and what remains is killed. The other helpers look at open documents, one for
 * unsaved changes to a given file and one for a visible window.
 */
#include "tests/office/office_helpers.h"

#include <signal.h>

#include <chrono>
#include <thread>

#include <com/sun/star/awt/XWindow2.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>

#include "automation/office/bridge.h"
#include "automation/office/bridging.h"
#include "automation/office/office_objects.h"
#include "base/file_paths.h"

namespace kolvard::test {

using css::uno::Reference;
using css::uno::UNO_QUERY;

namespace {

// Applied separately to the polite wait and to the killing, so TerminateOffice can spend about 20
// seconds in the two together.
constexpr auto kQuitWait = std::chrono::seconds(10);
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

// Closes every document of the office and asks it to quit.
bool AskToQuit(const office::OfficeTarget& target) {
  // DisposedException derives from css::uno::Exception, so its handler has to come first or a quit
  // that cut the connection would count as a failure.
  try {
    const auto remote = office::RemoteContext(target);
    if (!remote.is()) return false;
    const auto desktop = css::frame::Desktop::create(remote);
    auto components = desktop->getComponents()->createEnumeration();
    while (components->hasMoreElements()) {
      // The query gives an empty reference for a component that cannot be closed this way, and
      // that one is passed over.
      Reference<css::util::XCloseable> closeable(components->nextElement(), UNO_QUERY);
      // A veto arrives as an exception, which ends the attempt with false before terminate is
      // reached.
      if (closeable.is()) closeable->close(true);
    }
    return desktop->terminate();
  } catch (const css::lang::DisposedException&) {
    return true;  // the bridge went down with the office
  } catch (const css::uno::Exception&) {
    return false;
  } catch (const automation::EOleException&) {
    return false;
  }
}

}  // namespace

// The result tells whether the office agreed to quit, not whether its processes had to be killed
// afterwards.
bool TerminateOffice(const office::OfficeTarget& target) {
  const bool asked = AskToQuit(target);
  // An office that accepted but lingers would take the next start request for itself and
  // never answer it; one that did not answer at all is no better.
  const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
  while (!office::RunningOfficesOf(target).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRetryInterval);
  }
  // Returns at once when the wait above already saw the last process go.
  KillOffice(target);
  return asked;
}

void KillOffice(const office::OfficeTarget& target) {
  // Until it is gone: a dying office still takes the next start request for itself.
  const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
  for (;;) {
    // The list is taken afresh each round, so processes that have gone are not signalled again and
    // newly found ones are.
    const auto running = office::RunningOfficesOf(target);
    // The deadline bounds the loop, so a return does not by itself prove that the office is gone.
    if (running.empty() || std::chrono::steady_clock::now() >= deadline) return;
    for (const office::OfficeProcess& office : running) ::kill(office.pid, SIGKILL);
    std::this_thread::sleep_for(kRetryInterval);
  }
}

bool OpenWithUnsavedChanges(const office::OfficeTarget& target, const std::string& path) {
  const auto remote = office::RemoteContext(target);
  if (!remote.is()) return false;
  auto components = css::frame::Desktop::create(remote)->getComponents()->createEnumeration();
  while (components->hasMoreElements()) {
    Reference<css::frame::XModel> model(components->nextElement(), UNO_QUERY);
    if (!model.is()) continue;
    const std::string url = office::S(model->getURL());
    // The prefix test comes first so that PathOfFileUrl is given only file URLs; a document not
    // yet saved has an empty URL and is skipped here.
    if (url.rfind("file://", 0) != 0 || !SameFile(office::PathOfFileUrl(url), path)) continue;
    Reference<css::util::XModifiable> modifiable(model, UNO_QUERY);
    // An unmodified match does not end the search, as another open document may be the same file.
    if (modifiable.is() && modifiable->isModified()) return true;
  }
  return false;
}

bool ShownInOffice(automation::xl::Workbook& workbook) {
  const auto document = office::DocumentOf(workbook);
  if (!document.is()) return false;
  return office::Bridged([&] {
    // A document can be loaded without a controller or frame, so each link is checked before the
    // next is followed; a gap means it is not shown.
    auto controller = document->getCurrentController();
    if (!controller.is() || !controller->getFrame().is()) return false;
    Reference<css::awt::XWindow2> window(controller->getFrame()->getContainerWindow(), UNO_QUERY);
    return window.is() && window->isVisible();
  });
}

}  // namespace kolvard::test
