/*
 * Finds a package's main document through the root relationships, accepts it only under one of
 * four workbook content types, and gathers its sheets, its date system and the names of its styles
 * and shared strings parts. Control runs one way through ReadWorkbookPart: the main part's name is
 * resolved first, then its content type, XML and relationships are read, and each sheet is matched
 * to its part by relationship id. A structural fault stops the reading with a FormatError. Sheet
 * names and states are copied out, because the parsed document is gone once the function returns.
 */
#include "automation/ooxml/workbook_part.h"

#include <algorithm>

#include "automation/ooxml/format_error.h"
#include "automation/ooxml/xml_util.h"
#include "automation/workbook_format.h"

namespace kolvard::ooxml {

namespace {

bool IsWorkbookContentType(std::string_view type) {
  return type == "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml" ||
         type == "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml" ||
         type == "application/vnd.ms-excel.sheet.macroEnabled.main+xml" ||
         type == "application/vnd.ms-excel.template.macroEnabled.main+xml";
}

// A relationship type that matches none of these gives kOther, and such a sheet still keeps its
// place in the list.
SheetKind KindOf(std::string_view relType) {
  if (RelTypeIs(relType, "worksheet")) return SheetKind::kWorksheet;
  if (RelTypeIs(relType, "chartsheet")) return SheetKind::kChartsheet;
  if (RelTypeIs(relType, "dialogsheet")) return SheetKind::kDialogsheet;
  if (RelTypeIs(relType, "xlMacrosheet") || RelTypeIs(relType, "xlIntlMacrosheet")) return SheetKind::kMacrosheet;
  return SheetKind::kOther;
}

// A missing attribute reads as empty text in pugixml, so it counts as false just as "0" does.
bool TruthAttr(const pugi::xml_attribute& attr) {
  std::string_view v = attr.value();
  return v == "1" || v == "true";
}

// A missing relationships part yields empty text instead of an error from this function.
std::string RelsText(const Package& package, const std::string& relsPart) {
  return package.Has(relsPart) ? package.Read(relsPart, kMaxParsedPartSize) : std::string();
}

}  // namespace

namespace {
// A part's name with its letters as stored: part names compare without regard to case,
// but a part derived from another's name (its relationships part) is looked for by
// readers under the spelling they find in the zip.
std::string AsStored(const Package& package, const std::string& partName) {
  std::string stored = package.StoredName(partName);
  // Separators are unified first so that a leading one is recognised either way:
  // "\xl\workbook.xml" becomes "/xl/workbook.xml" and then "xl/workbook.xml".
  std::replace(stored.begin(), stored.end(), '\\', '/');
  stored.erase(0, stored.find_first_not_of('/'));
  return stored;
}
}  // namespace

WorkbookPart ReadWorkbookPart(const Package& package, const ContentTypes& types) {
  WorkbookPart wb;
  if (!package.Has("_rels/.rels")) throw FormatError("_rels/.rels is missing");
  Relationships packageRels(package.Read("_rels/.rels", kMaxParsedPartSize), "_rels/.rels");
  std::optional<Relationship> office = packageRels.FirstOfType("officeDocument");
  if (!office) throw FormatError("_rels/.rels names no main document (officeDocument relationship)");
  auto resolved = ResolveTarget("", office->target);
  if (!resolved) throw FormatError("_rels/.rels points outside the package ('" + office->target + "')");
  wb.partName = *resolved;
  wb.contentType = types.Of(wb.partName);
  // The binary workbook type is tested before the general check, which would refuse it too but
  // only with the generic message.
  if (wb.contentType == "application/vnd.ms-excel.sheet.binary.macroEnabled.main") {
    throw FormatError(automation::BuiltinEngineRefusal(automation::WorkbookFormat::Xlsb));
  }
  if (!IsWorkbookContentType(wb.contentType)) {
    throw FormatError("it is not a spreadsheet workbook (its main part " + wb.partName + " has content type '" +
                      wb.contentType + "')");
  }
  if (!package.Has(wb.partName)) throw FormatError(wb.partName + " is missing");
  // This must come before RelsPartFor below, which builds the relationships part's name from this
  // spelling.
  wb.partName = AsStored(package, wb.partName);

  pugi::xml_document doc;
  ParsePart(doc, package.Read(wb.partName, kMaxParsedPartSize), wb.partName);
  pugi::xml_node root = doc.document_element();
  if (LocalName(root) != "workbook") {
    throw FormatError(wb.partName + " is not a workbook part (its root is <" + std::string(root.name()) + ">)");
  }
  std::string ns = NamespaceOf(root);
  wb.strict = ns == "http://purl.oclc.org/ooxml/spreadsheetml/main";

  std::string relsPart = RelsPartFor(wb.partName);
  wb.rels = Relationships(RelsText(package, relsPart), relsPart);

  if (pugi::xml_node pr = ChildByLocalName(root, "workbookPr")) {
    wb.date1904 = TruthAttr(pr.attribute("date1904"));
  }

  // Without a sheets element this is a null node whose child range is empty, so the result has no
  // sheets and no error is raised.
  pugi::xml_node sheets = ChildByLocalName(root, "sheets");
  for (pugi::xml_node node : sheets.children()) {
    if (node.type() != pugi::node_element || LocalName(node) != "sheet") continue;
    SheetEntry entry;
    entry.name = node.attribute("name").value();
    entry.state = node.attribute("state").value();
    if (entry.state.empty()) entry.state = "visible";
    // The id attribute carries a namespace prefix that the file is free to choose, so it is
    // matched by local name.
    pugi::xml_attribute rid = AttrByLocalName(node, "id");
    std::optional<Relationship> rel = wb.rels.ById(rid.value());
    if (!rel) {
      throw FormatError(wb.partName + ": sheet '" + entry.name + "' refers to relationship '" + rid.value() +
                        "', which " + relsPart + " lacks");
    }
    entry.kind = KindOf(rel->type);
    // Targets are relative to the workbook part: "worksheets/sheet1.xml" seen from
    // "xl/workbook.xml" is "xl/worksheets/sheet1.xml".
    auto part = ResolveTarget(wb.partName, rel->target);
    if (!part) throw FormatError(relsPart + " points outside the package ('" + rel->target + "')");
    entry.partName = *part;
    // Only a worksheet must have its part present. Another kind of sheet is listed even when its
    // part is absent, so callers cannot assume that partName exists in the package.
    if (package.Has(entry.partName)) {
      entry.partName = AsStored(package, entry.partName);
    } else if (entry.kind == SheetKind::kWorksheet) {
      throw FormatError(entry.partName + " is missing (worksheet '" + entry.name + "')");
    }
    wb.sheets.push_back(std::move(entry));
  }

  // The first relationship of each type whose part exists wins. One whose part is missing is
  // passed over without an error, which leaves the name empty for a later one to fill.
  for (const Relationship& rel : wb.rels.All()) {
    if (rel.id.empty() || rel.external) continue;
    if (RelTypeIs(rel.type, "styles") && wb.stylesPart.empty()) {
      if (auto part = ResolveTarget(wb.partName, rel.target); part && package.Has(*part))
        wb.stylesPart = AsStored(package, *part);
    } else if (RelTypeIs(rel.type, "sharedStrings") && wb.sharedStringsPart.empty()) {
      if (auto part = ResolveTarget(wb.partName, rel.target); part && package.Has(*part))
        wb.sharedStringsPart = AsStored(package, *part);
    }
  }
  return wb;
}

}  // namespace kolvard::ooxml
