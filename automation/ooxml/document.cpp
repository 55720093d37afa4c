/*
 * Keeps one workbook open: reads cell values and hyperlinks on demand, records link edits in
 * memory and saves them by rewriting only the parts they touch. Load sets up the state for a
 * package, Sheet and SheetWithLinks fill in one worksheet at a time, and the editing methods
 * change its links, relationships and style edits. WriteTo gathers these through SettlePartsToSave
 * and hands them to WritePackage. Saving over the original then loads the new file, which replaces
 * the sheets and their link ids, and gives up the lock that the next edit takes again.
 */
#include "automation/ooxml/document.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <optional>

#include "automation/errors.h"
#include "automation/ooxml/cell_value.h"
#include "automation/ooxml/format_error.h"
#include "automation/ooxml/protection.h"
#include "automation/ooxml/save.h"
#include "automation/ooxml/sheet_edits.h"
#include "automation/ooxml/sheet_splice.h"
#include "automation/ooxml/xml_util.h"
#include "base/file_paths.h"
#include "base/text.h"

namespace kolvard::ooxml {

namespace {

// The namespace of the id attribute by which a hyperlink in a sheet names its relationship; strict
// workbooks use the second one.
constexpr const char* kRelNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kStrictRelNamespace = "http://purl.oclc.org/ooxml/officeDocument/relationships";

// Matches by local name, whatever prefix the attribute has.
bool IsUidAttribute(const std::string& name) { return LocalName(name) == "uid"; }

}  // namespace

// What is known of one worksheet. Sheet fills in the scanner alone; the links, relationships,
// protection and column styles mean nothing until SheetWithLinks has set linksLoaded.
// hyperlinkElements and originalHyperlinks run in parallel, one entry for each hyperlinks element
// read.
struct WorkbookDocument::SheetState {
  std::unique_ptr<SheetScanner> scanner;
  bool linksLoaded = false;
  SheetHyperlinks links;
  std::unique_ptr<Relationships> rels;
  std::vector<TopElement> hyperlinkElements;
  std::vector<std::string> originalHyperlinks;  // the bytes of each, as read
  SheetProtection protection;
  ColumnStyles columnStyles;
  CellStyleEdits styleEdits;
};

// The lock comes before the package is read, so an editable workbook is not loaded if another
// holder makes the lock fail. Both use the same resolved path.
WorkbookDocument::WorkbookDocument(std::string path, std::string displayName, bool readOnly)
    : path_(std::move(path)), displayName_(std::move(displayName)), readOnly_(readOnly) {
  realPath_ = RealPath(path_);
  HoldLock();
  Load(std::make_unique<Package>(realPath_));
}

// Freeing a pass's sheets (tens of thousands of links and cell edits, one by one) is a
// noticeable share of a whole job: a program that saves and then closes or ends need not
// wait for it.
struct WorkbookDocument::Retired {
  // The sheets' scanners read from the package: they go before it does.
  std::unique_ptr<Package> package;
  // Members are destroyed in reverse order of declaration, so this order is what lets the sheets
  // go before the package.
  std::unique_ptr<SharedStrings> strings;
  std::vector<std::unique_ptr<SheetState>> sheets;
};

// Frees now what the last Load set aside. Otherwise it goes when a sheet is next opened, at the
// next Load or with the document.
void WorkbookDocument::ReleaseReplaced() { retired_.reset(); }

// Serves both the first opening and the reload after a save. State derived from the old package is
// replaced; sheets and shared strings start out unread and are loaded again on demand.
void WorkbookDocument::Load(std::unique_ptr<Package> package) {
  if (package_) {
    auto retired = std::make_unique<Retired>();
    retired->package = std::move(package_);
    retired->strings = std::move(strings_);
    retired->sheets = std::move(sheets_);
    retired_ = std::move(retired);
  }
  // The vector may have been moved from just above; clearing it gives it a known state, so that
  // the resize below creates null entries only.
  sheets_.clear();
  package_ = std::move(package);
  types_ = std::make_unique<ContentTypes>(package_->Read(kContentTypesPart, kMaxParsedPartSize));
  workbook_ = ReadWorkbookPart(*package_, *types_);
  worksheets_.clear();
  // Worksheet numbers used by the other methods index worksheets_, not workbook_.sheets. With a
  // worksheet, a sheet of another kind and a worksheet, worksheets_ is {0, 2} and worksheet 1 is
  // the third sheet.
  for (std::size_t i = 0; i < workbook_.sheets.size(); ++i) {
    if (workbook_.sheets[i].kind == SheetKind::kWorksheet) worksheets_.push_back(i);
  }
  sheets_.resize(worksheets_.size());
  strings_.reset();
  if (!workbook_.stylesPart.empty()) {
    styles_ = Styles(package_->Read(workbook_.stylesPart, kMaxParsedPartSize), workbook_.stylesPart);
  } else {
    // The new style table exists only in memory with a free name; AddStylesPart registers it if an
    // edit changes it.
    styles_ = Styles::NewPart(FreePartName(*package_, workbook_.partName, "styles"), workbook_.strict);
  }
  hyperlinkRelType_ = workbook_.strict ? kStrictHyperlinkRelType : kHyperlinkRelType;
  relNamespace_ = workbook_.strict ? kStrictRelNamespace : kRelNamespace;

  // Reset first because Load also runs after a save. A relationship to a digital signature origin
  // marks the package as signed, and WriteTo then refuses it.
  signed_ = false;
  Relationships packageRels(package_->Read("_rels/.rels", kMaxParsedPartSize), "_rels/.rels");
  for (const Relationship& rel : packageRels.All()) {
    if (RelTypeIs(rel.type, "origin") && rel.type.find("digital-signature") != std::string::npos) signed_ = true;
  }
}

// Called at the start of each edit and cheap once settled: it returns at once when the lock is
// held, was found impossible or is not wanted.
void WorkbookDocument::HoldLock() {
  // A folder that takes no lock file takes no saved file either: asking again at every
  // edit would only cost time.
  if (lock_ || lockless_ || readOnly_) return;
  // Acquire throws when someone else holds the workbook. Neither field has changed then, so the
  // next edit asks again; a null result instead means there is no lock to be had.
  lock_ = automation::EditLock::Acquire(realPath_);
  lockless_ = !lock_;
}

// readOnly_ must be cleared first, since HoldLock does nothing while it is set.
void WorkbookDocument::OpenForEditing() {
  readOnly_ = false;
  HoldLock();
}

void WorkbookDocument::ReleaseLock() {
  lock_.reset();
  // Forgets an earlier failure to place a lock file, so the next edit tries afresh.
  lockless_ = false;
}

// Defined here, where SheetState and Retired are complete types; the unique_ptr members cannot
// destroy them otherwise.
WorkbookDocument::~WorkbookDocument() = default;

// A part name beside the workbook part that the package does not use yet:
// "xl/styles.xml", else "xl/styles1.xml" and so on.
std::string WorkbookDocument::FreePartName(const Package& package, const std::string& workbookPart,
                                           const std::string& stem) {
  // A workbook part at the root of the package has no slash and gives an empty folder.
  const auto slash = workbookPart.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : workbookPart.substr(0, slash + 1);
  for (int n = 0;; ++n) {
    std::string name = folder + stem + (n == 0 ? std::string() : std::to_string(n)) + ".xml";
    if (!package.Has(name)) return name;
  }
}

// Registers the styles part that Load made up for a workbook without one. It needs both a
// relationship from the workbook and a content type, so SettlePartsToSave calls it before it
// collects either of those parts.
void WorkbookDocument::AddStylesPart() {
  workbook_.stylesPart = styles_.PartName();
  const std::string type = workbook_.strict
                               ? "http://purl.oclc.org/ooxml/officeDocument/relationships/styles"
                               : "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
  const auto slash = workbook_.stylesPart.rfind('/');
  // The target is relative to the workbook part. The bare file name is enough because FreePartName
  // put the styles in the same folder.
  workbook_.rels.Add(type, workbook_.stylesPart.substr(slash + 1), false);
  types_->Cover(workbook_.stylesPart, "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
}

// Creates the state of a worksheet on first use; an index past the last worksheet throws
// std::out_of_range. Enough for reading cells, while anything about links needs SheetWithLinks.
WorkbookDocument::SheetState& WorkbookDocument::Sheet(std::size_t index) {
  std::unique_ptr<SheetState>& state = sheets_.at(index);
  if (!state) {
    // The program goes on working after a save, so the old sheets are freed before new ones take
    // up memory.
    retired_.reset();
    // Kept only once whole: a part that cannot be read must fail again on the next read,
    // not leave a sheet without its scanner.
    auto fresh = std::make_unique<SheetState>();
    // The lambda below keeps its own copy of this name, so the scanner does not depend on
    // workbook_ staying unchanged.
    const std::string& part = Worksheet(index).partName;
    // What the hyperlinks, the protection and the column formats need is kept as the scan
    // passes it; the rows are read again from the package when a reader goes back to them.
    fresh->scanner = std::make_unique<SheetScanner>([this, part] { return package_->Stream(part); }, part,
                                                    std::vector<std::string>{"hyperlinks", "cols", "sheetProtection"});
    state = std::move(fresh);
  }
  return *state;
}

// Scans the whole part once and loads what link edits need, including the protection and column
// styles that CheckLinksAllowed consults. Later calls return the same state with its pending
// edits.
WorkbookDocument::SheetState& WorkbookDocument::SheetWithLinks(std::size_t index) {
  SheetState& sheet = Sheet(index);
  if (sheet.linksLoaded) return sheet;
  SheetScanner& scanner = *sheet.scanner;
  scanner.ScanAll();
  for (const TopElement& element : scanner.TopLevel()) {
    const std::string& xml = element.text;
    if (element.local == "sheetProtection") {
      sheet.protection = ReadSheetProtection(xml, scanner.PartName());
    } else if (element.local == "cols") {
      sheet.columnStyles.Load(xml, scanner.PartName());
    }
    if (element.local != "hyperlinks") continue;
    // Kept with its original bytes below, so that saving can set the new hyperlinks against what
    // was read.
    sheet.hyperlinkElements.push_back(element);
    sheet.originalHyperlinks.emplace_back(xml);
    sheet.links.Load(xml, scanner.PartName());
  }
  std::string relsPart = RelsPartFor(scanner.PartName());
  // A sheet without a relationships part gets an empty set under the name that part would have,
  // ready for its first external link.
  sheet.rels = std::make_unique<Relationships>(
      package_->Has(relsPart) ? package_->Read(relsPart, kMaxParsedPartSize) : std::string(), relsPart);
  sheet.linksLoaded = true;
  return sheet;
}

// Built on the first cell that needs it and kept until the next Load.
const SharedStrings& WorkbookDocument::Strings() {
  if (!strings_) {
    strings_ = workbook_.sharedStringsPart.empty()
                   ? std::make_unique<SharedStrings>()
                   : std::make_unique<SharedStrings>(package_->Read(workbook_.sharedStringsPart),
                                                     workbook_.sharedStringsPart);
  }
  return *strings_;
}

// Tries the raw bytes first and parses the cell only if they are not a plain shared string with a
// valid index. Both paths catch FormatError to put the part name in front, because the message
// itself names only the cell.
automation::Variant WorkbookDocument::CellValue(std::size_t sheetIndex, CellPos cell) {
  SheetScanner& scanner = *Sheet(sheetIndex).scanner;
  const CellSpan* span = scanner.FindCell(cell.row, cell.col);
  // The sheet's XML has no element for this cell, so it is empty.
  if (!span) return std::monostate{};
  try {
    const std::string_view bytes = scanner.View(span->start, span->end);
    if (auto index = PlainSharedStringIndex(bytes, span->tagEnd - span->start)) {
      // An index past the table is reported by the parser's path below.
      if (const std::string* text = Strings().At(*index)) return *text;
    }
  } catch (const FormatError& e) {
    throw FormatError(scanner.PartName() + ": " + e.what());
  }
  pugi::xml_node node = scanner.ParseCell(*span);
  CellValueContext context;
  context.styles = &styles_;
  context.date1904 = workbook_.date1904;
  context.sharedStrings = [this]() -> const SharedStrings& { return Strings(); };
  try {
    return CellValueOf(node, context);
  } catch (const FormatError& e) {
    throw FormatError(scanner.PartName() + ": " + e.what());
  }
}

// --- hyperlinks ----------------------------------------------------------------------------

std::vector<std::uint32_t> WorkbookDocument::HyperlinksCovering(std::size_t sheet, const CellRect& rect) {
  return SheetWithLinks(sheet).links.Intersecting(rect);
}

std::vector<std::uint32_t> WorkbookDocument::AllHyperlinks(std::size_t sheet) {
  return SheetWithLinks(sheet).links.All();
}

// Joins what the file stores in two places: target "book.xlsx" and location "Sheet2!A1" give
// "book.xlsx#Sheet2!A1". A link within the workbook has no relationship and gives "#Sheet2!A1".
std::string WorkbookDocument::HyperlinkAddress(std::size_t sheetIndex, std::uint32_t id) {
  SheetState& sheet = SheetWithLinks(sheetIndex);
  const HyperlinkEntry& link = sheet.links.At(id);
  std::string address;
  if (!link.relId.empty()) {
    if (auto rel = sheet.rels->ById(link.relId)) address = rel->target;
  }
  if (link.hasLocation) address += "#" + link.location;
  return address;
}

namespace {
void CheckAddress(const std::string& address) {
  std::size_t length = Utf16Length(address);
  if (length > kMaxAddressLength) {
    throw FormatError("the address is " + Thousands(length) + " characters long; at most " +
                      Thousands(kMaxAddressLength) + " are allowed");
  }
  if (address.empty()) throw FormatError("the address is empty");
}

// count is the total the sheet would have after the edit, so callers check it before they change
// anything; the limit itself is still allowed.
void CheckRoom(std::size_t count) {
  if (count > kMaxHyperlinksPerSheet) {
    throw FormatError("the worksheet already has " + Thousands(kMaxHyperlinksPerSheet) +
                      " hyperlinks, the most a worksheet can hold");
  }
}

// A copy of a link for part of its old range. It shares the relationship id with its siblings,
// which is why relationships are dropped by use count. The uid is left out, since copies must not
// share an identifier.
HyperlinkEntry PieceOf(const HyperlinkEntry& link, const CellRect& ref) {
  HyperlinkEntry piece = link;
  piece.ref = ref;
  std::erase_if(piece.otherAttributes, [](const auto& attr) { return IsUidAttribute(attr.first); });
  return piece;
}
}  // namespace

// Puts a link on anchor and cuts that range out of the links it overlaps. Permission, lengths and
// room are checked before the first change, so a refused link leaves the existing ones whole.
std::uint32_t WorkbookDocument::AddHyperlink(std::size_t sheetIndex, const CellRect& anchor, const NewHyperlink& link) {
  HoldLock();
  SheetState& sheet = SheetWithLinks(sheetIndex);
  CheckLinksAllowed(sheet, anchor, "linked");
  CheckAddress(link.address);
  if (link.screenTip && Utf16Length(*link.screenTip) > kMaxTooltipLength) {
    throw FormatError("the screen tip is longer than " + std::to_string(kMaxTooltipLength) + " characters");
  }
  std::vector<std::uint32_t> displaced = sheet.links.Intersecting(anchor);
  std::vector<std::pair<std::uint32_t, std::vector<CellRect>>> remainders;
  // Example: the sheet's only link covers A1:C3 and the anchor is B2. The count starts at 1 + 1 =
  // 2, then becomes 2 - 1 + 4 = 5: four pieces and the new link.
  std::size_t count = sheet.links.Count() + 1;
  for (std::uint32_t id : displaced) {
    remainders.emplace_back(id, SubtractRect(sheet.links.At(id).ref, anchor));
    count = count - 1 + remainders.back().second.size();
  }
  CheckRoom(count);

  StoredAddress stored = StoreAddress(link.address);
  HyperlinkEntry entry;
  entry.ref = anchor;
  // An explicit sub-address replaces the location found in the address itself.
  if (link.subAddress && !link.subAddress->empty()) {
    stored.location = *link.subAddress;
    stored.hasLocation = true;
  }
  entry.location = stored.location;
  entry.hasLocation = stored.hasLocation;
  if (link.screenTip) {
    entry.tooltip = *link.screenTip;
    entry.hasTooltip = true;
  }
  if (link.textToDisplay) {
    entry.display = *link.textToDisplay;
    entry.hasDisplay = true;
  }

  for (const auto& [id, pieces] : remainders) {
    // A copy, because the entry is removed on the next line while its pieces and relationship id
    // are still needed.
    HyperlinkEntry old = sheet.links.At(id);
    sheet.links.Remove(id);
    for (const CellRect& piece : pieces) sheet.links.Append(PieceOf(old, piece));
    // Asked after the pieces were appended: they still use the relationship, so it goes only when
    // the old link was covered completely and no other link shares it.
    if (!old.relId.empty() && sheet.links.RelIdUses(old.relId) == 0) {
      std::optional<Relationship> rel = sheet.rels->ById(old.relId);
      if (rel && RelTypeIs(rel->type, "hyperlink")) sheet.rels->Remove(old.relId);
    }
  }
  // A link that only names a place in this workbook has no target and needs no relationship.
  if (!stored.target.empty()) entry.relId = sheet.rels->Add(hyperlinkRelType_, stored.target, true);
  std::uint32_t id = sheet.links.Append(std::move(entry));
  StyleLinkedCells(sheet, anchor);
  return id;
}

// Changes the address of link id. When through names one cell of a larger link, only that cell
// changes: for a link on A1:A3 and through A2, id shrinks to A2 while new links on A1 and A3 keep
// the old address.
std::uint32_t WorkbookDocument::SetHyperlinkAddress(std::size_t sheetIndex, std::uint32_t id,
                                                    std::optional<CellPos> through, const std::string& address) {
  HoldLock();
  SheetState& sheet = SheetWithLinks(sheetIndex);
  const HyperlinkEntry& current = sheet.links.At(id);
  CellRect scope = through ? CellRect{*through, *through} : current.ref;
  // Entries that were removed can still be looked up by id, so a stale id has to be caught here.
  if (!current.alive) throw FormatError("the hyperlink has been replaced or removed");
  CheckLinksAllowed(sheet, scope, "changed");
  CheckAddress(address);
  std::vector<CellRect> pieces;
  if (through && !current.ref.IsSingleCell() && current.ref.Contains(*through)) {
    pieces = SubtractRect(current.ref, scope);
    // The link itself stays counted, so only the pieces come on top.
    CheckRoom(sheet.links.Count() + pieces.size());
  }
  StoredAddress stored = StoreAddress(address);

  if (!pieces.empty()) {
    // A copy, since SetRef changes the entry that current refers to and Append may move it.
    HyperlinkEntry old = current;
    sheet.links.SetRef(id, scope);
    for (const CellRect& piece : pieces) sheet.links.Append(PieceOf(old, piece));
  }
  std::string oldRel = sheet.links.At(id).relId;
  // A copy: the Add below may move the relationships it would point into.
  std::optional<Relationship> rel = oldRel.empty() ? std::nullopt : sheet.rels->ById(oldRel);
  // The target may be changed in place only if no other link uses the relationship. After a split
  // the pieces share it, so the use count is above 1 and this link gets a relationship of its own.
  bool ownsRel = rel && rel->external && RelTypeIs(rel->type, "hyperlink") && sheet.links.RelIdUses(oldRel) == 1;
  if (stored.target.empty()) {
    sheet.links.SetRelId(id, "");
  } else if (ownsRel) {
    sheet.rels->SetTarget(oldRel, stored.target);
  } else {
    sheet.links.SetRelId(id, sheet.rels->Add(hyperlinkRelType_, stored.target, true));
  }
  // A relationship changed in place still has its one user and stays; one this link has just left
  // is removed if nobody else uses it.
  if (!oldRel.empty() && sheet.links.RelIdUses(oldRel) == 0 && rel && RelTypeIs(rel->type, "hyperlink")) {
    sheet.rels->Remove(oldRel);
  }
  // Only the address changes: a location, display text or tooltip the link has stays,
  // unless the new address brings a location of its own.
  if (stored.hasLocation) sheet.links.SetLocation(id, stored.location, true);
  return id;
}

// Relies on the protection and column styles that SheetWithLinks loads. A protected sheet must
// both allow hyperlinks and have no locked cell in rect. change completes the message, as in
// "cannot be linked".
void WorkbookDocument::CheckLinksAllowed(SheetState& sheet, const CellRect& rect, const char* change) {
  if (!sheet.protection.on) return;
  const std::string where = FormatRangeRef(rect);
  if (sheet.protection.ForbidsHyperlinks()) {
    throw FormatError("the worksheet is protected and its protection does not allow hyperlinks, so " + where +
                      " cannot be " + change);
  }
  if (auto locked = FirstLockedCell(*sheet.scanner, sheet.columnStyles, styles_, rect)) {
    throw FormatError(automation::LockedCellReason(FormatCellRef(*locked), where, change));
  }
}

void WorkbookDocument::StyleLinkedCells(SheetState& sheet, const CellRect& anchor) {
  // A protected sheet that allows links but not formatting gets the links alone.
  if (sheet.protection.ForbidsFormatting()) return;
  // Only records style edits; the sheet's XML is altered when SheetPartWithEdits turns them into
  // splices.
  sheet.styleEdits.StyleLinked(*sheet.scanner, styles_, anchor);
}

// --- saving --------------------------------------------------------------------------------

bool WorkbookDocument::Modified() const {
  if (styles_.Changed() || types_->Changed()) return true;
  for (const auto& sheet : sheets_) {
    // A null entry was never opened and has no edits; rels is null as well until the links are
    // loaded.
    if (sheet && (sheet->links.Changed() || !sheet->styleEdits.Empty() || (sheet->rels && sheet->rels->Changed()))) {
      return true;
    }
  }
  return false;
}

// Combines the sheet's pending edits with its original bytes, so untouched content is carried over
// rather than regenerated. The sheet must have been opened: its entry in sheets_ is dereferenced
// unchecked.
std::unique_ptr<SheetSplice> WorkbookDocument::SheetPartWithEdits(std::size_t index) {
  SheetState& sheet = *sheets_[index];
  SheetScanner& scanner = *sheet.scanner;
  std::vector<SheetEdit> edits;
  sheet.styleEdits.AppendTo(edits);
  if (sheet.links.Changed()) {
    std::string prefix = PrefixOf(scanner.RootName());
    // The prefix for the id attribute must be bound to the relationships namespace. The
    // container's own declarations are tried first, then those of the root, and only then is a new
    // one added.
    std::string relPrefix;
    for (const auto& [name, value] : sheet.links.ContainerAttributes()) {
      if (name.rfind("xmlns:", 0) == 0 && value == relNamespace_) relPrefix = name.substr(6);
    }
    if (relPrefix.empty()) {
      for (const auto& [p, uri] : scanner.RootNamespaces()) {
        // The default namespace does not apply to attributes, so an empty prefix is no use. Of
        // several candidates the smallest wins, which keeps the output independent of their order.
        if (!p.empty() && uri == relNamespace_ && (relPrefix.empty() || p < relPrefix)) relPrefix = p;
      }
    }
    std::string declaration;
    if (relPrefix.empty()) {
      // Declaring "r" on the container is fine even if the root binds it to something else, but
      // the container cannot declare it twice; hence the other name when it already has one.
      relPrefix = "r";
      for (const auto& [name, value] : sheet.links.ContainerAttributes()) {
        if (name == "xmlns:r") relPrefix = "kolvardr";
      }
      declaration = "xmlns:" + relPrefix + "=\"" + relNamespace_ + "\"";
    }
    AppendHyperlinksEdits(scanner, sheet.links.Serialize(prefix, relPrefix + ":id", declaration),
                          sheet.hyperlinkElements, sheet.originalHyperlinks, edits);
  }
  const std::string& part = Worksheet(index).partName;
  // Bytes the scanner still has are used directly; otherwise the part is streamed from the package
  // again.
  if (std::optional<std::string_view> held = scanner.Held()) {
    return std::make_unique<SheetSplice>(*held, std::move(edits), part);
  }
  std::unique_ptr<PartStream> original = package_->Stream(part);
  // Taken before the call below, because original is moved from there.
  const std::uint64_t size = original->DeclaredSize();
  return std::make_unique<SheetSplice>(std::move(original), size, std::move(edits), part);
}

// Collects the new content of each part that must be written. Not a pure read: it may register a
// styles part and add content types. The order matters for that reason, with the workbook's
// relationships after the styles and the content types last.
PartSources WorkbookDocument::SettlePartsToSave() {
  PartSources parts;
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    SheetState* sheet = sheets_[i].get();
    if (!sheet) continue;
    if (sheet->links.Changed() || !sheet->styleEdits.Empty()) {
      // A sheet that comes out as it was read (only link targets changed) keeps its
      // stored bytes, like every part the edit did not need.
      std::unique_ptr<SheetSplice> xml = SheetPartWithEdits(i);
      if (xml->ChangesAnything()) parts[Worksheet(i).partName] = std::move(xml);
    }
    // Checked apart from the sheet's XML, since changing a target in place alters the
    // relationships alone.
    if (sheet->rels && sheet->rels->Changed()) {
      const std::string& relsPart = sheet->rels->PartName();
      parts[relsPart] = sheet->rels->Streamed();
      if (!sheet->rels->ExistedBefore() && types_->Of(relsPart) != kRelsContentType) {
        types_->EnsureDefault("rels", kRelsContentType);
        // EnsureDefault does nothing if "rels" already has a Default of another type; an Override
        // for this one part then settles it.
        if (types_->Of(relsPart) != kRelsContentType) types_->Cover(relsPart, kRelsContentType);
      }
    }
  }
  if (styles_.Changed()) {
    // Must run before the two checks below, as it adds a relationship and may add a content type.
    if (workbook_.stylesPart.empty()) AddStylesPart();
    parts[workbook_.stylesPart] = BytesSource(styles_.Serialize());
  }
  if (workbook_.rels.Changed()) {
    parts[workbook_.rels.PartName()] = BytesSource(workbook_.rels.Serialize());
  }
  // Last, because the steps above may have added entries.
  if (types_->Changed()) parts[kContentTypesPart] = BytesSource(types_->Serialize());
  return parts;
}

// Writes the workbook with its edits either over the original or to another file. The original is
// reloaded and unlocked afterwards, whereas a copy leaves the document, its pending edits and its
// lock as they were.
void WorkbookDocument::WriteTo(const std::string& target, bool replacingOriginal) {
  if (readOnly_) throw FormatError("it was opened read-only, to be read, not saved");
  if (signed_) {
    throw FormatError(
        "it carries a digital signature, which saving would break; remove the signature in the "
        "spreadsheet application first");
  }
  PartSources parts = SettlePartsToSave();
  std::map<std::string, std::string> storedNames;
  for (const auto& [name, bytes] : parts) {
    // Existing parts keep the name the package stores them under, which may be spelled
    // differently; new parts use their own.
    storedNames[name] = package_->Has(name) ? package_->StoredName(name) : name;
  }
  // Another file written over is held like the workbook itself: one open in an office, or
  // being saved by another kolvard, is not overwritten.
  std::shared_ptr<automation::EditLock> targetLock;
  if (!replacingOriginal) {
    std::error_code ec;
    // weakly_canonical also resolves a path whose last steps do not exist yet, as for a new copy.
    // If it fails, the target is locked as given.
    const std::string resolved = StringOf(std::filesystem::weakly_canonical(PathOf(target), ec));
    try {
      targetLock = automation::EditLock::Acquire(ec ? target : resolved);
    } catch (const automation::WorkbookLocked& e) {
      throw automation::WorkbookLocked(target + " is in use: " + e.what());
    }
  }
  const SaveBase base{package_->Fd(), package_->Identity(), realPath_};
  const int saved = WritePackage(base, parts, storedNames, replacingOriginal ? realPath_ : target);
  parts.clear();  // they read from the package that Load below replaces
  if (!replacingOriginal) {
    // The descriptor of the written file is ours to close here; when the original is replaced, it
    // goes to the new Package instead.
    if (saved >= 0) ::close(saved);
    return;
  }
  // What was saved is read back from the file just written, so that the next edit starts
  // from it and the next save checks against it.
  if (saved >= 0) Load(std::make_unique<Package>(realPath_, saved));
  // After Load, so the lock covers the reading back as well. The next edit takes it again through
  // HoldLock.
  ReleaseLock();
}

void WorkbookDocument::Save() { WriteTo(path_, true); }

// The very path the document was opened with means an ordinary save, including the reload and the
// release of the lock.
void WorkbookDocument::SaveCopyAs(const std::string& path) { WriteTo(path, path == path_); }

}  // namespace kolvard::ooxml
