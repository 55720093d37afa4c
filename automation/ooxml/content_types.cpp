/*
 * Answers what content type a part has and adds or corrects entries as a save needs them. The XML
 * tree is what gets serialized, while two maps with normalised keys serve the lookups. A change
 * must therefore go to both, and set changed_, or later lookups and the written part would
 * disagree.
 */
#include "automation/ooxml/content_types.h"

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/package.h"
#include "automation/ooxml/xml_util.h"
#include "base/text.h"

namespace kolvard::ooxml {

namespace {
// The extension without its dot: "_rels/.rels" gives "rels". A dot before the last slash belongs
// to a folder, so "xl/media.d/image" gives "".
std::string ExtensionOf(std::string_view partName) {
  std::size_t slash = partName.rfind('/');
  std::size_t dot = partName.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return AsciiLower(partName.substr(dot + 1));
}
}  // namespace

ContentTypes::ContentTypes(const std::string& xml) {
  ParsePart(doc_, xml, kContentTypesPart);
  pugi::xml_node root = doc_.document_element();
  if (LocalName(root) != "Types") {
    throw FormatError(std::string(kContentTypesPart) + " is not a content types part (its root is <" + root.name() +
                      ">)");
  }
  for (pugi::xml_node node : root.children()) {
    if (node.type() != pugi::node_element) continue;
    std::string_view local = LocalName(node);
    if (local == "Default") {
      // emplace keeps the first entry when an extension or part name is listed twice.
      defaults_.emplace(AsciiLower(node.attribute("Extension").value()), node.attribute("ContentType").value());
    } else if (local == "Override") {
      overrides_.emplace(NormalizePartName(node.attribute("PartName").value()), node.attribute("ContentType").value());
    }
  }
}

std::string ContentTypes::Of(std::string_view partName) const {
  auto it = overrides_.find(NormalizePartName(partName));
  if (it != overrides_.end()) return it->second;
  auto def = defaults_.find(ExtensionOf(partName));
  return def == defaults_.end() ? std::string() : def->second;
}

void ContentTypes::Cover(std::string_view partName, const std::string& contentType) {
  // Leaves changed_ alone, so a part already covered does not cause the content types to be
  // rewritten.
  if (Of(partName) == contentType) return;
  std::string normal = NormalizePartName(partName);
  pugi::xml_node root = doc_.document_element();
  // New elements take the prefix of the root, which puts them in its namespace.
  std::string prefix = PrefixOf(root.name());
  if (overrides_.count(normal)) {
    // Goes through the whole list without stopping at a match, so repeated Overrides of one part
    // end up with the same type.
    for (pugi::xml_node node : root.children()) {
      if (LocalName(node) == "Override" && NormalizePartName(node.attribute("PartName").value()) == normal) {
        node.attribute("ContentType").set_value(contentType.c_str());
      }
    }
  } else {
    pugi::xml_node node = root.append_child((prefix + "Override").c_str());
    // The slash is added here, so partName comes without one. The XML keeps the caller's spelling;
    // only the map key is normalised.
    node.append_attribute("PartName") = ("/" + std::string(partName)).c_str();
    node.append_attribute("ContentType") = contentType.c_str();
  }
  overrides_[normal] = contentType;
  changed_ = true;
}

// An existing Default is left alone even if it gives another type, so a caller that needs a
// certain type must check with Of afterwards and use Cover.
void ContentTypes::EnsureDefault(std::string_view extension, const std::string& contentType) {
  std::string ext = AsciiLower(extension);
  if (defaults_.count(ext)) return;
  pugi::xml_node root = doc_.document_element();
  std::string prefix = PrefixOf(root.name());
  // Defaults come before Overrides in files the spreadsheet application writes.
  pugi::xml_node firstOverride = ChildByLocalName(root, "Override");
  pugi::xml_node node = firstOverride ? root.insert_child_before((prefix + "Default").c_str(), firstOverride)
                                      : root.append_child((prefix + "Default").c_str());
  node.append_attribute("Extension") = std::string(extension).c_str();
  node.append_attribute("ContentType") = contentType.c_str();
  defaults_.emplace(ext, contentType);
  changed_ = true;
}

std::string ContentTypes::Serialize() const { return SerializePart(doc_); }

}  // namespace kolvard::ooxml
