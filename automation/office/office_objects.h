#pragma once

// The object model over one office's desktop: the application, and behind it workbooks,
// worksheets, ranges and hyperlinks that call over the bridge (how they behave is told in
// office_server.h).
//
// Only for the office server's own use: it needs the generated UNO headers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>

#include "automation/object_model.h"

namespace kolvard::office {

struct Document;

class OfficeApplication : public automation::xl::Application, public std::enable_shared_from_this<OfficeApplication> {
 public:
  // The application of the office whose component context is `remote`.
  explicit OfficeApplication(const css::uno::Reference<css::uno::XComponentContext>& remote);

  void SetVisible(std::int32_t, bool visible) override { visible_ = visible; }
  std::shared_ptr<automation::xl::Workbooks> GetWorkbooks() override;

  // `readOnly`: to be read, not edited; a document with unsaved changes of someone else's
  // is refused only for editing.
  std::shared_ptr<automation::xl::Workbook> Open(const std::string& fileName, bool readOnly = false);
  // Whether the office at the other end is still there (the user may have closed it).
  bool Alive();

 private:
  css::uno::Reference<css::frame::XModel> FindOpen(const std::string& path);
  // What this process knows of an open document, if it opened it before.
  std::shared_ptr<Document> Known(const css::uno::Reference<css::frame::XModel>& model);

  css::uno::Reference<css::frame::XDesktop2> desktop_;
  // The documents this process opened (or found open) and has not closed.
  std::vector<std::shared_ptr<Document>> documents_;
  bool visible_ = false;
};

// The document behind a workbook of this server; null for a workbook of another server.
css::uno::Reference<css::frame::XModel> DocumentOf(automation::xl::Workbook& workbook);

}  // namespace kolvard::office
