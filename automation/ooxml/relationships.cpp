#include "automation/ooxml/relationships.h"

#include <charconv>
#include <cstring>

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

namespace {

// The part as its tree serialises it, with the added entries written before the root's end
// a batch at a time as they are read: a pass adds one entry per link.
class RelsSource : public PartSource {
 public:
  RelsSource(const pugi::xml_document& doc, const std::vector<Relationship>& rels,
             const std::vector<pugi::xml_node>& nodes)
      : rels_(rels), nodes_(nodes) {
    part_ = SerializePart(doc);
    for (std::size_t i = 0; i < rels_.size(); ++i) {
      if (!nodes_[i] && !rels_[i].id.empty()) added_.push_back(i);
    }
    size_ = part_.size();
    if (added_.empty()) {
      pending_ = std::move(part_);
      return;
    }
    // Entries go before the root's end: "</Relationships>", or "/>" when the tree is empty.
    const std::string root = doc.document_element().name();
    element_ = PrefixOf(root) + "Relationship";
    const std::string closing = "</" + root + ">";
    at_ = part_.rfind(closing);
    selfClosed_ = at_ == std::string::npos;
    if (selfClosed_) at_ = part_.rfind("/>");
    pending_ = part_.substr(0, at_);
    if (selfClosed_) {
      pending_ += '>';
      tail_ = closing + part_.substr(at_ + 2);
    } else {
      tail_ = part_.substr(at_);
    }
    size_ = pending_.size() + tail_.size();
    std::string entry;
    for (std::size_t i : added_) {
      entry.clear();
      AppendEntry(entry, rels_[i]);
      size_ += entry.size();
    }
  }
  std::uint64_t Size() const override { return size_; }
  std::size_t Read(char* out, std::size_t capacity) override {
    std::size_t done = 0;
    while (done < capacity) {
      if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
        if (next_ < added_.size()) {
          for (std::size_t n = 0; n < 256 && next_ < added_.size(); ++n) AppendEntry(pending_, rels_[added_[next_++]]);
        } else if (!tailDone_) {
          pending_ = std::move(tail_);
          tailDone_ = true;
        }
        if (pending_.empty()) break;
      }
      const std::size_t n = std::min(capacity - done, pending_.size() - pendingAt_);
      std::memcpy(out + done, pending_.data() + pendingAt_, n);
      pendingAt_ += n;
      done += n;
    }
    return done;
  }

 private:
  void AppendEntry(std::string& out, const Relationship& rel) const {
    out.append("<").append(element_).append(" Id=\"").append(XmlEscapeAttribute(rel.id));
    out.append("\" Type=\"").append(XmlEscapeAttribute(rel.type));
    out.append("\" Target=\"").append(XmlEscapeAttribute(rel.target)).append("\"");
    if (rel.external) out.append(" TargetMode=\"External\"");
    out.append("/>");
  }

  const std::vector<Relationship>& rels_;
  const std::vector<pugi::xml_node>& nodes_;
  std::string part_;
  std::vector<std::size_t> added_;
  std::string element_;
  std::size_t at_ = 0;
  bool selfClosed_ = false;
  std::string tail_;
  bool tailDone_ = false;
  std::uint64_t size_ = 0;
  std::size_t next_ = 0;
  std::string pending_;
  std::size_t pendingAt_ = 0;
};

}  // namespace

std::unique_ptr<PartSource> Relationships::Streamed() const {
  return std::make_unique<RelsSource>(doc_, rels_, nodes_);
}

std::string Relationships::Serialize() const {
  std::unique_ptr<PartSource> source = Streamed();
  std::string out(source->Size(), '\0');
  out.resize(source->Read(out.data(), out.size()));
  return out;
}

}  // namespace kolvard::ooxml
