#include "automation/ooxml/relationships.h"

#include <charconv>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_util.h"

namespace kolvard::ooxml {

bool RelTypeIs(std::string_view type, std::string_view suffix) {
  return type.size() > suffix.size() && type.substr(type.size() - suffix.size()) == suffix &&
         type[type.size() - suffix.size() - 1] == '/';
}

std::string RelsPartFor(std::string_view sourcePart) {
  std::string source(sourcePart);
  while (!source.empty() && source.front() == '/') source.erase(source.begin());
  std::size_t slash = source.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  return folder + "_rels/" + name + ".rels";
}

std::optional<std::string> ResolveTarget(std::string_view sourcePart, std::string_view target) {
  std::string t(target);
  for (char& c : t) {
    if (c == '\\') c = '/';
  }
  std::string base;
  if (!t.empty() && t.front() == '/') {
    t.erase(t.begin());
  } else {
    std::string source(sourcePart);
    std::size_t slash = source.rfind('/');
    base = slash == std::string::npos ? std::string() : source.substr(0, slash);
  }
  std::vector<std::string> parts;
  auto push = [&parts](std::string_view path) -> bool {
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      std::string_view seg = path.substr(start, end - start);
      if (seg == "..") {
        if (parts.empty()) return false;
        parts.pop_back();
      } else if (!seg.empty() && seg != ".") {
        parts.emplace_back(seg);
      }
      start = end + 1;
    }
    return true;
  };
  if (!push(base) || !push(t)) return std::nullopt;
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  // Percent-encoded part names ("sheet%201.xml") are stored decoded in the zip.
  if (out.find('%') != std::string::npos) {
    std::string decoded;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '%' && i + 2 < out.size() && std::isxdigit(static_cast<unsigned char>(out[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(out[i + 2]))) {
        unsigned byte = 0;
        std::from_chars(out.data() + i + 1, out.data() + i + 3, byte, 16);
        decoded += static_cast<char>(byte);
        i += 2;
      } else {
        decoded += out[i];
      }
    }
    out = decoded;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Relationships::Relationships(const std::string& xml, std::string relsPart) : relsPart_(std::move(relsPart)) {
  if (xml.empty()) {
    pugi::xml_node decl = doc_.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    decl.append_attribute("standalone") = "yes";
    doc_.append_child("Relationships").append_attribute("xmlns") = kPackageRelsNamespace;
    return;
  }
  existed_ = true;
  ParsePart(doc_, xml, relsPart_);
  if (LocalName(doc_.document_element()) != "Relationships") {
    throw FormatError(relsPart_ + " is not a relationships part (its root is <" +
                      std::string(doc_.document_element().name()) + ">)");
  }
  Index();
}

void Relationships::Index() {
  for (pugi::xml_node node : doc_.document_element().children()) {
    if (node.type() != pugi::node_element || LocalName(node) != "Relationship") continue;
    Relationship rel;
    rel.id = node.attribute("Id").value();
    rel.type = node.attribute("Type").value();
    rel.target = node.attribute("Target").value();
    std::string_view mode = node.attribute("TargetMode").value();
    rel.external = mode == "External";
    usedIds_.insert(rel.id);
    std::string_view id = rel.id;
    if (id.size() > 3 && id.substr(0, 3) == "rId") {
      std::uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(id.data() + 3, id.data() + id.size(), n);
      if (ec == std::errc() && ptr == id.data() + id.size() && n >= nextId_ && n < (1ull << 62)) nextId_ = n + 1;
    }
    byId_.emplace(rel.id, rels_.size());
    rels_.push_back(std::move(rel));
    nodes_.push_back(node);
  }
}

std::optional<Relationship> Relationships::ById(std::string_view id) const {
  auto it = byId_.find(std::string(id));
  if (it == byId_.end()) return std::nullopt;
  return rels_[it->second];
}

std::optional<Relationship> Relationships::FirstOfType(std::string_view typeSuffix) const {
  for (const auto& rel : rels_) {
    if (RelTypeIs(rel.type, typeSuffix)) return rel;
  }
  return std::nullopt;
}

std::string Relationships::NewId() {
  while (true) {
    std::string id = "rId" + std::to_string(nextId_++);
    if (usedIds_.insert(id).second) return id;
  }
}

std::string Relationships::Add(const std::string& type, const std::string& target, bool external) {
  std::string id = NewId();
  // Added relationships stay out of the document tree: a pass may add tens of thousands,
  // and Serialize writes them after the part's own entries.
  byId_.emplace(id, rels_.size());
  rels_.push_back({id, type, target, external});
  nodes_.emplace_back();
  changed_ = true;
  return id;
}

void Relationships::SetTarget(std::string_view id, const std::string& target) {
  auto it = byId_.find(std::string(id));
  if (it == byId_.end()) return;
  rels_[it->second].target = target;
  pugi::xml_node node = nodes_[it->second];
  if (!node) {
    changed_ = true;
    return;
  }
  pugi::xml_attribute attr = node.attribute("Target");
  if (!attr) attr = node.append_attribute("Target");
  attr.set_value(target.c_str());
  changed_ = true;
}

void Relationships::Remove(std::string_view id) {
  auto it = byId_.find(std::string(id));
  if (it == byId_.end()) return;
  std::size_t index = it->second;
  if (nodes_[index]) doc_.document_element().remove_child(nodes_[index]);
  nodes_[index] = pugi::xml_node();
  rels_[index] = Relationship{};
  byId_.erase(it);
  // The id stays in usedIds_, so it is never handed out again in this session.
  changed_ = true;
}

std::string Relationships::Serialize() const {
  std::string part = SerializePart(doc_);
  std::size_t addedSize = 0;
  for (std::size_t i = 0; i < rels_.size(); ++i) {
    if (!nodes_[i] && !rels_[i].id.empty()) {
      addedSize += rels_[i].id.size() + rels_[i].type.size() + rels_[i].target.size() + 80;
    }
  }
  if (addedSize == 0) return part;
  // Entries go before the root's end: "</Relationships>", or "/>" when the tree is empty.
  const std::string root = doc_.document_element().name();
  const std::string element = PrefixOf(root) + "Relationship";
  const std::string closing = "</" + root + ">";
  std::size_t at = part.rfind(closing);
  const bool selfClosed = at == std::string::npos;
  if (selfClosed) at = part.rfind("/>");
  std::string out;
  out.reserve(part.size() + addedSize + closing.size());
  out.append(part, 0, at);
  if (selfClosed) out += '>';
  for (std::size_t i = 0; i < rels_.size(); ++i) {
    const Relationship& rel = rels_[i];
    if (nodes_[i] || rel.id.empty()) continue;  // in the tree already, or removed
    out.append("<").append(element).append(" Id=\"").append(XmlEscapeAttribute(rel.id));
    out.append("\" Type=\"").append(XmlEscapeAttribute(rel.type));
    out.append("\" Target=\"").append(XmlEscapeAttribute(rel.target)).append("\"");
    if (rel.external) out.append(" TargetMode=\"External\"");
    out.append("/>");
  }
  if (selfClosed) {
    out.append(closing).append(part, at + 2, std::string::npos);
  } else {
    out.append(part, at, std::string::npos);
  }
  return out;
}

}  // namespace kolvard::ooxml
