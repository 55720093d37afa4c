#include "automation/ooxml/shared_strings.h"

#include <optional>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_tokenizer.h"
#include "automation/ooxml/xml_util.h"

namespace kolvard::ooxml {

namespace {
// Each <t> is decoded on its own: an escape belongs to one run, and the spreadsheet
// application reads "_x0" in one run and "041_" in the next as the text they spell.
void AppendText(const pugi::xml_node& t, std::string& out) {
  std::string text;
  for (pugi::xml_node part : t.children()) {
    if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) text += part.value();
  }
  out += DecodeXEscapes(text);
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
  return out;
}

namespace {

using TagKind = XmlTokenizer::TagKind;
using TagRead = XmlTokenizer::TagRead;

// The text of the usual item, "<si><t>text</t></si>" (a <t> may keep its spaces with
// xml:space="preserve"), read straight from the bytes; nullopt for any other shape, which
// the parser then reads. Text with a reference or a carriage return goes to the parser too,
// which decodes the one and normalises the other.
std::optional<std::string> PlainItemText(std::string_view item) {
  XmlTokenizer::Tag si{};
  XmlTokenizer::Tag t{};
  if (XmlTokenizer::ReadTagIn(item, 0, si) != TagRead::kTag || si.kind != TagKind::kStart || si.end != si.nameEnd + 1 ||
      XmlTokenizer::ReadTagIn(item, si.end, t) != TagRead::kTag || t.kind != TagKind::kStart ||
      LocalName(XmlTokenizer::NameIn(item, t)) != "t" || LocalName(XmlTokenizer::NameIn(item, si)) != "si") {
    return std::nullopt;
  }
  const std::string_view attributes = item.substr(t.nameEnd, t.end - 1 - t.nameEnd);
  if (!attributes.empty() && attributes != " xml:space=\"preserve\"") return std::nullopt;
  const std::size_t textEnd = item.find('<', t.end);
  if (textEnd == std::string_view::npos) return std::nullopt;
  const std::string_view text = item.substr(t.end, textEnd - t.end);
  if (HasAnyByteOf(text, std::string_view("&\r>\0", 4))) return std::nullopt;
  // Then "</t></si>", under the names the two start tags have, and nothing more.
  std::string_view rest = item.substr(textEnd);
  const auto endTag = [&rest](std::string_view name) {
    if (rest.size() < name.size() + 3 || rest[1] != '/' || rest.substr(2, name.size()) != name ||
        rest[name.size() + 2] != '>') {
      return false;
    }
    rest.remove_prefix(name.size() + 3);
    return true;
  };
  if (!endTag(XmlTokenizer::NameIn(item, t)) || !endTag(XmlTokenizer::NameIn(item, si)) || !rest.empty()) {
    return std::nullopt;
  }
  return DecodeXEscapes(text);
}

}  // namespace

SharedStrings::SharedStrings(std::string xml, std::string partName) : xml_(std::move(xml), std::move(partName)) {
  const std::string_view text = *xml_.Whole();
  if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
    throw FormatError(xml_.PartName() + " is not UTF-8 text");
  }
  // Find the root element; anything before it may only be a declaration or comments.
  XmlTokenizer::Tag root{};
  for (std::uint64_t at = 0;; at = root.end) {
    const std::uint64_t lt = xml_.FindChar('<', at);
    if (lt == XmlTokenizer::npos) throw FormatError(xml_.PartName() + " has no root element");
    root = xml_.ReadTag(lt);
    if (root.kind == TagKind::kStart || root.kind == TagKind::kEmpty || root.kind == TagKind::kEnd) break;
  }
  const std::string name(xml_.View(root.start + 1, root.nameEnd));
  if (LocalName(name) != "sst") {
    throw FormatError(xml_.PartName() + " is not a shared strings part (its root is <" + name + ">)");
  }
  scanPos_ = root.end;
  complete_ = root.kind == TagKind::kEmpty;
}

bool SharedStrings::FindNext() const {
  // The whole part is at hand: the usual item is read from its bytes, and the tokenizer
  // reads anything else, and reports what is wrong with it.
  const std::string_view text = *xml_.Whole();
  while (!complete_) {
    const std::uint64_t lt = xml_.FindChar('<', scanPos_);
    if (lt == XmlTokenizer::npos) {
      complete_ = true;  // the end of the text
      break;
    }
    XmlTokenizer::Tag tag{};
    if (XmlTokenizer::ReadTagIn(text, lt, tag) != TagRead::kTag) tag = xml_.ReadTag(lt);
    if (tag.kind == TagKind::kEnd) {
      complete_ = true;  // the end of the root
      break;
    }
    if (tag.kind != TagKind::kStart && tag.kind != TagKind::kEmpty) {
      scanPos_ = tag.end;  // a comment, CDATA section or processing instruction
      continue;
    }
    const std::string_view name = XmlTokenizer::NameIn(text, tag);
    std::uint64_t end = tag.kind == TagKind::kEmpty ? tag.end : XmlTokenizer::ElementEndIn(text, tag.end, name);
    if (end == XmlTokenizer::npos) end = xml_.ElementEnd(tag);
    if (end == XmlTokenizer::npos) {
      throw FormatError(xml_.PartName() + " has a <" + std::string(name) + "> that is never closed");
    }
    scanPos_ = end;
    if (LocalName(name) == "si") {
      items_.emplace_back(lt, end);
      return true;
    }
  }
  return false;
}

std::size_t SharedStrings::Size() const {
  while (FindNext()) {
  }
  return items_.size();
}

const std::string* SharedStrings::At(std::uint64_t index) const {
  while (index >= items_.size()) {
    if (!FindNext()) return nullptr;
  }
  const auto at = static_cast<std::size_t>(index);
  if (textOf_.size() <= at) textOf_.resize(items_.size(), 0);
  if (textOf_[at] != 0) return &texts_[textOf_[at] - 1];
  const auto [begin, end] = items_[at];
  const std::string_view bytes = xml_.View(begin, end);
  std::optional<std::string> text = PlainItemText(bytes);
  if (!text) {
    pugi::xml_document item;
    const pugi::xml_parse_result result = item.load_buffer(
        bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result) {
      throw FormatError(xml_.PartName() + " is not well-formed XML (" + result.description() + " at byte " +
                        std::to_string(begin + static_cast<std::size_t>(result.offset)) + ")");
    }
    text = StringItemText(item.document_element());
  }
  texts_.push_back(std::move(*text));
  textOf_[at] = static_cast<std::uint32_t>(texts_.size());
  return &texts_.back();
}

}  // namespace kolvard::ooxml
