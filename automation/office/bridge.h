#pragma once

// This process's end of the office's bridge, and the ends of the offices it reaches
// through the pipe of their target.
//
// Only for the office server's own use: it needs the generated UNO headers.

#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>

#include "automation/office/office_process.h"

namespace kolvard::office {

// This process's own component context, made on first use and kept until
// ReleaseOfficeBridge.
css::uno::Reference<css::uno::XComponentContext> LocalContext();

// The component context of the office that listens on the target's pipe, or null when
// none answers.
css::uno::Reference<css::uno::XComponentContext> RemoteContext(const OfficeTarget& target);

}  // namespace kolvard::office
