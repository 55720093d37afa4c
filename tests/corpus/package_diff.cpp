/*
 * Reads zip packages entry by entry and judges what a save did to them. Raw entries hold each part
 * twice, as stored bytes and as plain data, so a part that was recompressed can be told from one
 * that was copied. Part lookups go through normalised names, while the before and after comparison
 * pairs entries by their stored names. Relationship targets are resolved against the folder of the
 * part that owns them, which leads from the package root to the workbook and on to its sheets and
 * styles. Failures to open or read throw; differences are collected as text so that one run
 * reports them together.
 */
#include "tests/corpus/package_diff.h"

#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace kolvard::test {

namespace {

// With ZIP_FL_COMPRESSED in `flags` libzip hands over the stored bytes without inflating them, so
// `size` must be the compressed size then and the plain size otherwise.
std::string ReadEntry(zip_t* zip, zip_uint64_t index, zip_flags_t flags, zip_uint64_t size, const std::string& name) {
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen_index(zip, index, flags), zip_fclose);
  if (!file) throw std::runtime_error("cannot read zip entry " + name + ": " + zip_strerror(zip));
  std::string data(size, '\0');
  // An empty entry skips the read and counts as 0 bytes got, which passes the length check below.
  const zip_int64_t got = size ? zip_fread(file.get(), data.data(), size) : 0;
  if (got != static_cast<zip_int64_t>(size)) throw std::runtime_error("short read of zip entry " + name);
  return data;
}

// "r:id" gives "id" and "sheet" stays "sheet", so documents match whatever namespace prefix they
// chose. The result views the caller's characters and must not outlive them.
std::string_view Local(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Without a match the attribute is empty and its value() is "", so callers can read it unchecked.
pugi::xml_attribute AttrByLocal(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_attribute a : node.attributes()) {
    if (Local(a.name()) == local) return a;
  }
  return {};
}

// `normalised` must already be in NormalisedPartName form, since only the entry's side is
// converted. The first match wins, and the pointer lasts only as long as the vector is left alone.
const ZipEntry* FindEntry(const std::vector<ZipEntry>& entries, const std::string& normalised) {
  for (const ZipEntry& e : entries) {
    if (NormalisedPartName(e.name) == normalised) return &e;
  }
  return nullptr;
}

// load_buffer works on its own copy, so `xml` may go away while `doc` is still in use.
bool Parse(pugi::xml_document& doc, const std::string& xml) {
  return static_cast<bool>(doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto));
}

struct Rel {
  std::string id;
  std::string type;
  std::string target;
  bool external = false;
};

// A part that is absent or does not parse gives an empty list; the caller decides whether that is
// an error.
std::vector<Rel> ReadRels(const std::vector<ZipEntry>& entries, const std::string& relsPart) {
  std::vector<Rel> rels;
  const ZipEntry* entry = FindEntry(entries, relsPart);
  pugi::xml_document doc;
  if (!entry || !Parse(doc, entry->data)) return rels;
  for (pugi::xml_node r : doc.document_element().children()) {
    if (Local(r.name()) != "Relationship") continue;
    rels.push_back({r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value(),
                    std::string_view(r.attribute("TargetMode").value()) == "External"});
  }
  return rels;
}

// Compares the last path segment of the type: ".../relationships/styles" ends with "styles", but
// ".../tableStyles" does not. The strict size comparison guarantees there is a character before
// the suffix to test for '/'.
bool TypeEndsWith(const std::string& type, std::string_view suffix) {
  return type.size() > suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0 &&
         type[type.size() - suffix.size() - 1] == '/';
}

// A target taken relative to the folder of `source`, or from the root when it starts with '/'.
std::string Resolve(const std::string& source, const std::string& target) {
  std::string path = target;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || path[0] != '/') {
    const auto slash = source.rfind('/');
    // The folder keeps its trailing slash: source "xl/workbook.xml" with target
    // "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml".
    path = (slash == std::string::npos ? "" : source.substr(0, slash + 1)) + path;
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The bound is inclusive so that a path ending in '/' yields one last empty piece, which is
  // dropped. After the final piece `start` is size + 1 and the loop ends.
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string piece = path.substr(start, end - start);
    if (piece == "..") {
      // A ".." at the root has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = end + 1;
  }
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : "/") + p;
  return NormalisedPartName(joined);
}

// Only ASCII letters change, independent of the locale; bytes of UTF-8 sequences pass through.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// `part` must be normalised. A Default entry covers by extension, so "xml" covers "xl/styles.xml";
// an Override names one part, and its leading '/' goes in the normalising.
bool CoveredByContentTypes(const pugi::xml_document& types, const std::string& part) {
  const auto dot = part.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : Lower(part.substr(dot + 1));
  for (pugi::xml_node n : types.document_element().children()) {
    if (Local(n.name()) == "Default" && Lower(n.attribute("Extension").value()) == extension) return true;
    if (Local(n.name()) == "Override" && NormalisedPartName(n.attribute("PartName").value()) == part) return true;
  }
  return false;
}

}  // namespace

std::vector<ZipEntry> ReadRawEntries(const std::filesystem::path& path) {
  int error = 0;
  // The archive is released with zip_discard, which drops the handle without writing anything
  // back.
  std::unique_ptr<zip_t, decltype(&zip_discard)> zip(zip_open(path.c_str(), ZIP_RDONLY, &error), zip_discard);
  if (!zip)
    throw std::runtime_error("cannot open zip " + path.string() + " (libzip error " + std::to_string(error) + ")");
  std::vector<ZipEntry> entries;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    if (zip_stat_index(zip.get(), index, 0, &st) != 0)
      throw std::runtime_error("cannot stat zip entry " + std::to_string(i));
    ZipEntry e;
    e.name = st.name;
    e.method = st.comp_method;
    e.crc = st.crc;
    e.compressed = ReadEntry(zip.get(), index, ZIP_FL_COMPRESSED, st.comp_size, e.name);
    e.data = ReadEntry(zip.get(), index, 0, st.size, e.name);
    entries.push_back(std::move(e));
  }
  return entries;
}

// Backslashes are turned first so that a leading one is stripped too: "\XL\Workbook.xml" becomes
// "xl/workbook.xml".
std::string NormalisedPartName(const std::string& name) {
  std::string n = name;
  std::replace(n.begin(), n.end(), '\\', '/');
  while (!n.empty() && n[0] == '/') n.erase(0, 1);
  return Lower(n);
}

// A part in the root gets "_rels/" with no folder before it. Case is kept, so a normalised part
// gives a normalised result that FindEntry can use.
std::string RelationshipsPartOf(const std::string& part) {
  const auto slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return folder + "_rels/" + file + ".rels";
}

// Throws when the root relationships name no workbook or when the workbook part cannot be read;
// missing styles or sheets just leave their fields empty.
WorkbookParts FindWorkbookParts(const std::vector<ZipEntry>& entries) {
  WorkbookParts parts;
  for (const Rel& r : ReadRels(entries, "_rels/.rels")) {
    if (TypeEndsWith(r.type, "officeDocument")) parts.workbook = Resolve("", r.target);
  }
  if (parts.workbook.empty()) throw std::runtime_error("no officeDocument relationship in _rels/.rels");
  parts.workbookRels = RelationshipsPartOf(parts.workbook);
  std::map<std::string, std::string> targets;
  for (const Rel& r : ReadRels(entries, parts.workbookRels)) {
    // An external target is no part of the package, and resolving it would make up a part name.
    if (r.external) continue;
    targets[r.id] = Resolve(parts.workbook, r.target);
    if (TypeEndsWith(r.type, "styles")) parts.styles = targets[r.id];
  }
  const ZipEntry* workbook = FindEntry(entries, parts.workbook);
  pugi::xml_document doc;
  if (!workbook || !Parse(doc, workbook->data)) throw std::runtime_error("cannot read " + parts.workbook);
  for (pugi::xml_node n : doc.document_element().children()) {
    if (Local(n.name()) != "sheets") continue;
    for (pugi::xml_node sheet : n.children()) {
      // The sheet's relationship id usually carries a prefix, as in r:id, hence the lookup by
      // local name; "sheetId" does not match "id". A sheet whose id has no internal relationship
      // is left out.
      const auto target = targets.find(AttrByLocal(sheet, "id").value());
      if (target != targets.end()) parts.worksheets[sheet.attribute("name").value()] = target->second;
    }
  }
  return parts;
}

// Only uncompressed data counts here, so a recompressed entry is not listed, nor is one that was
// removed.
std::set<std::string> ChangedEntries(const std::vector<ZipEntry>& before, const std::vector<ZipEntry>& after) {
  std::map<std::string, const ZipEntry*> old;
  for (const ZipEntry& e : before) old[e.name] = &e;
  std::set<std::string> changed;
  for (const ZipEntry& e : after) {
    const auto o = old.find(e.name);
    if (o == old.end() || o->second->data != e.data) changed.insert(e.name);
  }
  return changed;
}

// Compares old entries with new ones first, then looks for additions, and last checks the parts
// gathered in `touched`. `mayChange` must hold normalised names, as it is searched with them.
std::vector<std::string> PackageDifferences(const std::vector<ZipEntry>& before, const std::vector<ZipEntry>& after,
                                            const std::set<std::string>& mayChange) {
  std::vector<std::string> problems;
  std::map<std::string, const ZipEntry*> now;
  for (const ZipEntry& e : after) {
    // The first of two entries with the same name stays in the map and is the one compared below.
    if (!now.emplace(e.name, &e).second) problems.push_back(e.name + ": stored twice");
  }
  std::set<std::string> touched;  // changed or added, normalised
  for (const ZipEntry& old : before) {
    const auto found = now.find(old.name);
    if (found == now.end()) {
      problems.push_back(old.name + ": missing after the save");
      continue;
    }
    const ZipEntry& e = *found->second;
    const bool may = mayChange.count(NormalisedPartName(old.name)) > 0;
    if (e.data != old.data) {
      if (!may) problems.push_back(old.name + ": content changed");
      // Allowed changes are gathered too: permission to change a part does not excuse it from the
      // XML checks.
      touched.insert(NormalisedPartName(old.name));
    } else if (e.method != old.method || e.crc != old.crc || e.compressed != old.compressed) {
      // Also a part the save may change: one that came out as it was read is copied.
      problems.push_back(old.name + ": same content but not copied as stored (method " + std::to_string(old.method) +
                         " -> " + std::to_string(e.method) + ", " + std::to_string(old.compressed.size()) + " -> " +
                         std::to_string(e.compressed.size()) + " compressed bytes)");
    }
  }
  std::set<std::string> oldNames;
  for (const ZipEntry& e : before) oldNames.insert(e.name);
  for (const ZipEntry& e : after) {
    if (oldNames.count(e.name)) continue;
    if (!mayChange.count(NormalisedPartName(e.name))) problems.push_back(e.name + ": added although it should not be");
    touched.insert(NormalisedPartName(e.name));
  }

  pugi::xml_document types;
  const ZipEntry* typesEntry = FindEntry(after, "[content_types].xml");
  if (!typesEntry || !Parse(types, typesEntry->data))
    problems.push_back("[Content_Types].xml: unreadable after the save");
  for (const std::string& part : touched) {
    // Names in `touched` come from entries present in `after`, so this lookup finds one and `e` is
    // not null.
    const ZipEntry* e = FindEntry(after, part);
    pugi::xml_document doc;
    if (!Parse(doc, e->data)) {
      problems.push_back(e->name + ": not well-formed XML after the save");
      continue;
    }
    // The size test keeps the offset from wrapping below zero for names shorter than ".rels".
    if (part.size() > 5 && part.compare(part.size() - 5, 5, ".rels") == 0) {
      std::set<std::string> ids;
      for (pugi::xml_node r : doc.document_element().children()) {
        if (Local(r.name()) == "Relationship" && !ids.insert(r.attribute("Id").value()).second) {
          problems.push_back(e->name + ": relationship id " + r.attribute("Id").value() + " used twice");
        }
      }
    }
    // Decided by normalised name, so an entry whose stored name merely changed case does not count
    // as added here.
    const bool added = !FindEntry(before, part);
    if (added && typesEntry && part != "[content_types].xml" && !CoveredByContentTypes(types, part)) {
      problems.push_back(e->name + ": added but [Content_Types].xml does not cover it");
    }
  }
  return problems;
}

}  // namespace kolvard::test
