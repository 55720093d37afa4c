#pragma once

// The object model over one office's desktop: the application, and behind it workbooks,
// worksheets, ranges and hyperlinks that call over the bridge (how they behave is told in
// office_server.h).
//
// Only for the office server's own use: it needs the generated UNO headers.

#include <cstdint>
#include <memory>
#include <string>

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>

#include "automation/object_model.h"

namespace kolvard::office {

class OfficeApplication : public automation::xl::Application, public std::enable_shared_from_this<OfficeApplication> {
 public:
  // The application of the office whose component context is `remote`.
  explicit OfficeApplication(const css::uno::Reference<css::uno::XComponentContext>& remote);

  void SetVisible(std::int32_t, bool visible) override { visible_ = visible; }
  std::shared_ptr<automation::xl::Workbooks> GetWorkbooks() override;

  std::shared_ptr<automation::xl::Workbook> Open(const std::string& fileName);
  // Whether the office at the other end is still there (the user may have closed it).
  bool Alive();

 private:
  css::uno::Reference<css::frame::XModel> FindOpen(const std::string& path);

  css::uno::Reference<css::frame::XDesktop2> desktop_;
  bool visible_ = false;
};

// The document behind a workbook of this server; null for a workbook of another server.
css::uno::Reference<css::frame::XModel> DocumentOf(automation::xl::Workbook& workbook);

}  // namespace kolvard::office
