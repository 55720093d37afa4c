// The bridge's start-up: this process's end, resolving an office's pipe, and the
// applications attached through it.

#include "automation/office/bridge.h"

#include <signal.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>

#include <cppuhelper/bootstrap.hxx>

#include <com/sun/star/bridge/BridgeFactory.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/connection/Connector.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/lang/XComponent.hpp>

#include "automation/office/bridge_deadline.h"
#include "automation/office/bridging.h"
#include "automation/office/office_objects.h"
#include "automation/office/office_server.h"

namespace kolvard::office {

namespace xl = automation::xl;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

Reference<css::uno::XComponentContext>& LocalContextSlot() {
  static Reference<css::uno::XComponentContext> context;
  return context;
}

// The applications this process is attached to, one per profile.
std::map<std::string, std::shared_ptr<OfficeApplication>>& Attached() {
  static std::map<std::string, std::shared_ptr<OfficeApplication>> attached;
  return attached;
}

}  // namespace

Reference<css::uno::XComponentContext> LocalContext() {
  auto& context = LocalContextSlot();
  if (!context.is()) {
    // Tearing the bridge down can write to a pipe the office already closed.
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("URE_BOOTSTRAP", "file://" KOLVARD_OFFICE_HOME "/program/fundamentalrc", 1);
    context = Bridged([] {
      return cppu::defaultBootstrap_InitialComponentContext(U("file://" KOLVARD_OFFICE_HOME "/program/unorc"));
    });
  }
  return context;
}

Reference<css::uno::XComponentContext> RemoteContext(const OfficeTarget& target) {
  return Bridged([&]() -> Reference<css::uno::XComponentContext> {
    // The bridge is made here rather than by a URL resolver, so that a wait on an office
    // that does not answer can end it (bridge_deadline.h).
    Reference<css::connection::XConnection> connection;
    try {
      connection = css::connection::Connector::create(LocalContext())->connect(U("pipe,name=" + PipeName(target)));
    } catch (const css::connection::NoConnectException&) {
      return {};
    }
    auto bridge = css::bridge::BridgeFactory::create(LocalContext())->createBridge(U(""), U("urp"), connection, {});
    WatchConnection(Reference<css::lang::XComponent>(bridge, UNO_QUERY_THROW));
    return Reference<css::uno::XComponentContext>(bridge->getInstance(U("StarOffice.ComponentContext")), UNO_QUERY);
  });
}

std::shared_ptr<xl::Application> AttachOffice(const OfficeTarget& target) {
  auto& attached = Attached();
  auto found = attached.find(target.profileUrl);
  if (found != attached.end()) {
    // The user may have closed the office since; then attach afresh.
    if (found->second->Alive()) return found->second;
    attached.erase(found);
  }
  auto remote = RemoteContext(target);
  if (!remote.is()) return nullptr;
  auto app = std::make_shared<OfficeApplication>(remote);
  attached[target.profileUrl] = app;
  return app;
}

void ReleaseOfficeBridge() {
  Attached().clear();
  ForgetConnections();
  auto& context = LocalContextSlot();
  if (!context.is()) return;
  try {
    Reference<css::lang::XComponent>(context, UNO_QUERY_THROW)->dispose();
  } catch (const css::uno::Exception&) {
  }
  context.clear();
}

}  // namespace kolvard::office
