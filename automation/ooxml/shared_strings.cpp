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

bool IsNameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// Skips markup that is not an element: comments, CDATA, processing instructions.
// Returns the position after it, or npos when `at` starts an element or an end tag.
std::size_t SkipNonElement(const std::string& xml, std::size_t at) {
  auto past = [&](const char* close, std::size_t width) {
    const std::size_t end = xml.find(close, at);
    return end == std::string::npos ? xml.size() : end + width;
  };
  switch (XmlTokenizer::MarkupAt(std::string_view(xml).substr(at, 9))) {
    case XmlTokenizer::Markup::kComment: return past("-->", 3);
    case XmlTokenizer::Markup::kCdata: return past("]]>", 3);
    case XmlTokenizer::Markup::kPi:
    case XmlTokenizer::Markup::kDeclaration: return past(">", 1);
    default: return std::string::npos;
  }
}

std::string ElementName(const std::string& xml, std::size_t at) {
  std::size_t end = at + 1;
  while (end < xml.size() && !IsNameEnd(xml[end])) ++end;
  return xml.substr(at + 1, end - at - 1);
}

// The end of the element that starts at `at` (a start tag): after its "/>" or after its
// matching end tag. Elements of the same name are not nested inside table items.
std::size_t ElementEnd(const std::string& xml, std::size_t at, const std::string& name, const std::string& partName) {
  const std::size_t tagEnd = xml.find('>', at);
  if (tagEnd == std::string::npos) throw FormatError(partName + " ends inside a <" + name + "> tag");
  if (xml[tagEnd - 1] == '/') return tagEnd + 1;
  for (std::size_t close = xml.find("</" + name, tagEnd); close != std::string::npos;
       close = xml.find("</" + name, close + 2)) {
    std::size_t after = close + 2 + name.size();
    while (after < xml.size() &&
           (xml[after] == ' ' || xml[after] == '\t' || xml[after] == '\r' || xml[after] == '\n')) {
      ++after;
    }
    if (after < xml.size() && xml[after] == '>') return after + 1;
  }
  throw FormatError(partName + " has a <" + name + "> that is never closed");
}

// The text of the usual item, "<si><t>text</t></si>" (a <t> may keep its spaces with
// xml:space="preserve"), read straight from the bytes; nullopt for any other shape, which
// the parser then reads. Text with a reference or a carriage return goes to the parser too,
// which decodes the one and normalises the other.
std::optional<std::string> PlainItemText(std::string_view item) {
  auto startTag = [&item](std::size_t& at, std::string_view& name) {
    if (at >= item.size() || item[at] != '<') return false;
    const std::size_t begin = ++at;
    while (at < item.size() && item[at] != '>' && item[at] != '/' && item[at] != '<' && !IsXmlSpace(item[at])) ++at;
    name = item.substr(begin, at - begin);
    return !name.empty();
  };
  auto endTag = [&item](std::size_t& at, std::string_view name) {
    if (item.substr(at, 2) != "</" || item.substr(at + 2, name.size()) != name ||
        item.substr(at + 2 + name.size(), 1) != ">") {
      return false;
    }
    at += name.size() + 3;
    return true;
  };
  std::size_t at = 0;
  std::string_view si;
  std::string_view t;
  if (!startTag(at, si) || item.substr(at, 1) != ">") return std::nullopt;
  ++at;
  if (!startTag(at, t) || LocalName(t) != "t" || LocalName(si) != "si") return std::nullopt;
  if (item.substr(at, 1) != ">") {
    constexpr std::string_view kPreserve = " xml:space=\"preserve\">";
    if (item.substr(at, kPreserve.size()) != kPreserve) return std::nullopt;
    at += kPreserve.size() - 1;
  }
  ++at;
  const std::size_t textEnd = item.find('<', at);
  if (textEnd == std::string_view::npos) return std::nullopt;
  const std::string_view text = item.substr(at, textEnd - at);
  if (HasAnyByteOf(text, std::string_view("&\r>\0", 4))) return std::nullopt;
  at = textEnd;
  if (!endTag(at, t) || !endTag(at, si) || at != item.size()) return std::nullopt;
  return DecodeXEscapes(text);
}

}  // namespace

SharedStrings::SharedStrings(std::string xml, std::string partName)
    : xml_(std::move(xml)), partName_(std::move(partName)) {
  if (xml_.size() >= 2 && ((xml_[0] == '\xFF' && xml_[1] == '\xFE') || (xml_[0] == '\xFE' && xml_[1] == '\xFF'))) {
    throw FormatError(partName_ + " is not UTF-8 text");
  }
  // Find the root element; anything before it may only be a declaration or comments.
  std::size_t at = xml_.find('<');
  while (at != std::string::npos) {
    if (XmlTokenizer::IsDoctype(std::string_view(xml_).substr(at))) XmlTokenizer::RefuseDoctype(partName_);
    const std::size_t skipped = SkipNonElement(xml_, at);
    if (skipped == std::string::npos) break;
    at = xml_.find('<', skipped);
  }
  if (at == std::string::npos) throw FormatError(partName_ + " has no root element");
  const std::string root = ElementName(xml_, at);
  if (LocalName(root) != "sst") {
    throw FormatError(partName_ + " is not a shared strings part (its root is <" + root + ">)");
  }
  const std::size_t tagEnd = xml_.find('>', at);
  if (tagEnd == std::string::npos) throw FormatError(partName_ + " ends inside its root tag");
  scanPos_ = tagEnd + 1;
  complete_ = xml_[tagEnd - 1] == '/';
}

bool SharedStrings::FindNext() const {
  while (!complete_) {
    const std::size_t at = xml_.find('<', scanPos_);
    if (at == std::string::npos ||
        XmlTokenizer::MarkupAt(std::string_view(xml_).substr(at, 2)) == XmlTokenizer::Markup::kEndTag) {
      complete_ = true;  // the end of the root, or of the text
      break;
    }
    if (const std::size_t skipped = SkipNonElement(xml_, at); skipped != std::string::npos) {
      scanPos_ = skipped;
      continue;
    }
    const std::string name = ElementName(xml_, at);
    const std::size_t end = ElementEnd(xml_, at, name, partName_);
    scanPos_ = end;
    if (LocalName(name) == "si") {
      items_.emplace_back(at, end);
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
  std::optional<std::string> text = PlainItemText(std::string_view(xml_).substr(begin, end - begin));
  if (!text) {
    pugi::xml_document item;
    const pugi::xml_parse_result result = item.load_buffer(
        xml_.data() + begin, end - begin, pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result) {
      throw FormatError(partName_ + " is not well-formed XML (" + result.description() + " at byte " +
                        std::to_string(begin + static_cast<std::size_t>(result.offset)) + ")");
    }
    text = StringItemText(item.document_element());
  }
  texts_.push_back(std::move(*text));
  textOf_[at] = static_cast<std::uint32_t>(texts_.size());
  return &texts_.back();
}

}  // namespace kolvard::ooxml
