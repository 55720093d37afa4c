/*
 * Keeps the relationships of one package part: parses them, looks them up by id or type, edits
 * them and writes them back. Entries read from the part live both in the XML tree and in entries_,
 * while added ones live only in entries_ and are merged in as text on output. Positions in
 * entries_ must stay fixed, because both id lookups, a hash map for the part's own ids and an
 * array indexed by number for new ones, store them. The helpers ahead of the class turn a part
 * name into its relationships part and a relative target into a part name.
 */
#include "automation/ooxml/relationships.h"

#include <charconv>
#include <cstring>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_util.h"

namespace kolvard::ooxml {

// The suffix must be the complete last segment: "hyperlink" matches a type ending in "/hyperlink"
// but neither "/xhyperlink" nor the bare word. The strict size test comes first so that the
// character before the suffix exists.
bool RelTypeIs(std::string_view type, std::string_view suffix) {
  return type.size() > suffix.size() && type.substr(type.size() - suffix.size()) == suffix &&
         type[type.size() - suffix.size() - 1] == '/';
}

// "/xl/worksheets/sheet1.xml" gives "xl/worksheets/_rels/sheet1.xml.rels", and an empty source
// gives "_rels/.rels", the package's own relationships.
std::string RelsPartFor(std::string_view sourcePart) {
  std::string source(sourcePart);
  while (!source.empty() && source.front() == '/') source.erase(source.begin());
  std::size_t slash = source.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : source.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
  return folder + "_rels/" + name + ".rels";
}

// Relative targets start from the source part's folder, those with a leading slash from the
// package root. From "xl/worksheets/sheet1.xml", "../media/a.png" pushes xl and worksheets, pops
// worksheets and yields "xl/media/a.png". The result is nullopt when ".." climbs above the root or
// nothing is left.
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
    // With `<=` an empty path still makes one pass, over an empty segment that is dropped; `end`
    // reaching the path's size ends the loop.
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
      // A percent sign without two hex digits after it is kept as it stands. Decoding is a single
      // pass, so "%2520" becomes "%20", not a space.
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
  // Empty text means the part does not exist yet: the tree gets a declaration and a bare root, and
  // existed_ is not set.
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

// Besides filling the lookups, this moves nextId_ past the highest numbered id: rId1, rId7 and
// rId3 leave it at 8 or more, so new ids do not meet old ones.
void Relationships::Index() {
  for (pugi::xml_node node : doc_.document_element().children()) {
    if (node.type() != pugi::node_element || LocalName(node) != "Relationship") continue;
    Entry entry;
    entry.id = node.attribute("Id").value();
    entry.type = TypeIndex(node.attribute("Type").value());
    entry.target = node.attribute("Target").value();
    entry.external = std::string_view(node.attribute("TargetMode").value()) == "External";
    entry.node = node;
    usedIds_.insert(entry.id);
    std::string_view id = entry.id;
    if (id.size() > 3 && id.substr(0, 3) == "rId") {
      std::uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(id.data() + 3, id.data() + id.size(), n);
      // The upper bound keeps nextId_ far from overflowing. A larger number does not move the
      // counter, but its id is still in usedIds_, which NewId checks.
      if (ec == std::errc() && ptr == id.data() + id.size() && n >= nextId_ && n < (1ull << 62)) nextId_ = n + 1;
    }
    // emplace keeps the first entry of a duplicated id, so lookups find that one while the later
    // ones remain in entries_. It has to run before the entry is moved from.
    byId_.emplace(entry.id, entries_.size());
    entries_.push_back(std::move(entry));
  }
}

// Searching from the end finds the latest new type first, which makes runs of additions of one
// type cheap. Types outlive their relationships, so stored indexes stay valid.
std::uint32_t Relationships::TypeIndex(const std::string& type) {
  for (std::size_t i = types_.size(); i-- > 0;) {
    if (types_[i] == type) return static_cast<std::uint32_t>(i);
  }
  types_.push_back(type);
  return static_cast<std::uint32_t>(types_.size() - 1);
}

// Slot k of newEntries_ stands for the id numbered firstNew_ + k. With firstNew_ at 8 and three
// slots, "rId9" gives slot 1 and "rId11" gives nullopt. "rId08" is refused because it is a
// different id from "rId8" and can only be the part's own.
std::optional<std::size_t> Relationships::NewSlot(std::string_view id) const {
  // Ids handed out here are "rId" and a number without leading zeros.
  if (newEntries_.empty() || id.size() <= 3 || id.substr(0, 3) != "rId" || id[3] == '0') return std::nullopt;
  std::uint64_t n = 0;
  auto [ptr, ec] = std::from_chars(id.data() + 3, id.data() + id.size(), n);
  if (ec != std::errc() || ptr != id.data() + id.size() || n < firstNew_ || n - firstNew_ >= newEntries_.size()) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(n - firstNew_);
}

// Added ids are not in byId_, so their slots are tried first; a slot holding npos reports the id
// as absent.
std::size_t Relationships::Find(std::string_view id) const {
  if (std::optional<std::size_t> slot = NewSlot(id)) return newEntries_[*slot];
  auto it = byId_.find(std::string(id));
  return it == byId_.end() ? std::string::npos : it->second;
}

std::vector<Relationship> Relationships::All() const {
  std::vector<Relationship> out;
  out.reserve(entries_.size());
  for (const Entry& entry : entries_) out.push_back(Public(entry));
  return out;
}

std::optional<Relationship> Relationships::ById(std::string_view id) const {
  const std::size_t index = Find(id);
  if (index == std::string::npos) return std::nullopt;
  return Public(entries_[index]);
}

std::optional<Relationship> Relationships::FirstOfType(std::string_view typeSuffix) const {
  for (const Entry& entry : entries_) {
    // Removed entries remain as blank slots with an empty id, which this test passes over.
    if (!entry.id.empty() && RelTypeIs(types_[entry.type], typeSuffix)) return Public(entry);
  }
  return std::nullopt;
}

std::string Relationships::NewId() {
  // Numbers only grow, so an id handed out is never handed out again, even once removed;
  // only the part's own ids need looking up.
  while (true) {
    std::string id = "rId" + std::to_string(nextId_++);
    if (!usedIds_.contains(id)) return id;
    // A skipped number still takes a slot once additions have begun; otherwise every later id
    // would map to the wrong entry.
    if (!newEntries_.empty()) newEntries_.push_back(std::string::npos);
  }
}

std::string Relationships::Add(const std::string& type, const std::string& target, bool external) {
  std::string id = NewId();
  // NewId has already stepped the counter, so the number just issued is one less.
  const std::uint64_t number = nextId_ - 1;
  if (newEntries_.empty()) firstNew_ = number;
  // Recorded before the entry is appended, so the current size is the position it will get.
  newEntries_.push_back(entries_.size());
  // Added relationships stay out of the document tree: a pass may add tens of thousands,
  // and Serialize writes them after the part's own entries.
  entries_.push_back({id, TypeIndex(type), target, external, pugi::xml_node()});
  changed_ = true;
  return id;
}

void Relationships::SetTarget(std::string_view id, const std::string& target) {
  const std::size_t index = Find(id);
  if (index == std::string::npos) return;
  Entry& entry = entries_[index];
  entry.target = target;
  changed_ = true;
  // Entries from the part are written out from the tree, so their node must change too; added ones
  // have no node and are written from entry.target.
  if (!entry.node) return;
  pugi::xml_attribute attr = entry.node.attribute("Target");
  if (!attr) attr = entry.node.append_attribute("Target");
  attr.set_value(target.c_str());
}

void Relationships::Remove(std::string_view id) {
  const std::size_t index = Find(id);
  if (index == std::string::npos) return;
  // The slot is blanked rather than erased, since erasing would shift the positions held by byId_
  // and newEntries_. The node and the lookup must go first, while the entry still has its node and
  // id.
  Entry& entry = entries_[index];
  if (entry.node) doc_.document_element().remove_child(entry.node);
  if (std::optional<std::size_t> slot = NewSlot(entry.id)) {
    newEntries_[*slot] = std::string::npos;
  } else {
    byId_.erase(entry.id);
  }
  // An id of the part's own stays in usedIds_, so it is never handed out again.
  entry = Entry{};
  changed_ = true;
}

// The part as its tree serialises it, with the added entries written before the root's end
// a batch at a time as they are read: a pass adds one entry per link.
class RelsSource : public PartSource {
 public:
  // Splits the serialised part around the place for the added entries and fixes the total size.
  // The table is held by reference and read again by each batch, so it must outlive this source
  // and stay unchanged until the last Read.
  explicit RelsSource(const Relationships& table) : table_(table) {
    const pugi::xml_document& doc = table.doc_;
    part_ = SerializePart(doc);
    // Every added entry of a pass has the same type: escape it once.
    for (const std::string& type : table.types_) types_.push_back(XmlEscapeAttribute(type));
    for (std::size_t i = 0; i < table.entries_.size(); ++i) {
      // No node means the entry is not in the tree already; an empty id marks a removed one.
      if (!table.entries_[i].node && !table.entries_[i].id.empty()) added_.push_back(i);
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
    // For a self-closed root the "/>" is replaced by ">" and an explicit end tag is put in front
    // of whatever followed it.
    if (selfClosed_) at_ = part_.rfind("/>");
    pending_ = part_.substr(0, at_);
    if (selfClosed_) {
      pending_ += '>';
      tail_ = closing + part_.substr(at_ + 2);
    } else {
      tail_ = part_.substr(at_);
    }
    size_ = pending_.size() + tail_.size();
    for (std::size_t i : added_) size_ += EntrySize(table.entries_[i]);
  }
  std::uint64_t Size() const override { return size_; }
  // Hands out the head, then batches of up to 256 entries, then the tail, refilling pending_ only
  // once it is drained. It returns less than `capacity` only at the end, which Serialize relies
  // on.
  std::size_t Read(char* out, std::size_t capacity) override {
    std::size_t done = 0;
    while (done < capacity) {
      if (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
        if (next_ < added_.size()) {
          for (std::size_t n = 0; n < 256 && next_ < added_.size(); ++n) {
            AppendEntry(pending_, table_.entries_[added_[next_++]]);
          }
        } else if (!tailDone_) {
          pending_ = std::move(tail_);
          tailDone_ = true;
        }
        // Still empty after a refill means entries and tail are both used up.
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
  // What AppendEntry writes, counted without writing it.
  std::size_t EntrySize(const Relationships::Entry& rel) const {
    constexpr std::string_view kAttributes = "< Id=\"\" Type=\"\" Target=\"\"/>";
    constexpr std::string_view kExternal = " TargetMode=\"External\"";
    // Must agree byte for byte with AppendEntry, or Size would be wrong. With element
    // "Relationship", id "rId8", type "t" and target "a", that is 27 + 12 + 4 + 1 + 1 = 45 bytes.
    return kAttributes.size() + element_.size() + XmlEscapedAttributeSize(rel.id) + types_[rel.type].size() +
           XmlEscapedAttributeSize(rel.target) + (rel.external ? kExternal.size() : 0);
  }

  void AppendEntry(std::string& out, const Relationships::Entry& rel) const {
    out.append("<").append(element_).append(" Id=\"");
    AppendXmlEscapedAttribute(out, rel.id);
    out.append("\" Type=\"");
    // Already escaped in the constructor; a second escape would turn an ampersand's entity into a
    // different value.
    out.append(types_[rel.type]);
    out.append("\" Target=\"");
    AppendXmlEscapedAttribute(out, rel.target);
    out.append("\"");
    if (rel.external) out.append(" TargetMode=\"External\"");
    out.append("/>");
  }

  const Relationships& table_;
  std::vector<std::string> types_;  // escaped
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

// The source points back at this object, so it must not outlive it or be read across later edits.
std::unique_ptr<PartSource> Relationships::Streamed() const { return std::make_unique<RelsSource>(*this); }

std::string Relationships::Serialize() const {
  std::unique_ptr<PartSource> source = Streamed();
  std::string out(source->Size(), '\0');
  // One Read is enough because the buffer is exactly Size() bytes long and Read fills what it is
  // given.
  out.resize(source->Read(out.data(), out.size()));
  return out;
}

}  // namespace kolvard::ooxml
