#include "automation/ooxml/shared_strings.h"

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_util.h"

namespace kolvard::ooxml {

namespace {
void AppendText(const pugi::xml_node& t, std::string& out) {
  for (pugi::xml_node part : t.children()) {
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) out += part.value();
  }
}
}  // namespace

std::string StringItemText(const pugi::xml_node& item) {
  std::string out;
  for (pugi::xml_node child : item.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view local = LocalName(child);
    if (local == "t") {
      AppendText(child, out);
    } else if (local == "r") {
      for (pugi::xml_node t : child.children()) {
        if (t.type() == pugi::node_element && LocalName(t) == "t") AppendText(t, out);
      }
    }
  }
  return DecodeXEscapes(out);
}

SharedStrings::SharedStrings(const std::string& xml, const std::string& partName) {
  pugi::xml_document doc;
  ParsePart(doc, xml, partName);
  pugi::xml_node root = doc.document_element();
  if (LocalName(root) != "sst") {
    throw FormatError(partName + " is not a shared strings part (its root is <" + std::string(root.name()) + ">)");
  }
  for (pugi::xml_node si : root.children()) {
    if (si.type() == pugi::node_element && LocalName(si) == "si") strings_.push_back(StringItemText(si));
  }
}

}  // namespace kolvard::ooxml
