#pragma once

// One open workbook package: what has been read of it, the edits made to it, and saving.
// The automation objects of engine.cpp are thin views onto this.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/lock_file.h"
#include "automation/ooxml/cell_ref.h"
#include "automation/ooxml/content_types.h"
#include "automation/ooxml/hyperlinks.h"
#include "automation/ooxml/package.h"
#include "automation/ooxml/relationships.h"
#include "automation/ooxml/save.h"
#include "automation/ooxml/shared_strings.h"
#include "automation/ooxml/sheet_scanner.h"
#include "automation/ooxml/sheet_splice.h"
#include "automation/ooxml/styles.h"
#include "automation/ooxml/workbook_part.h"
#include "automation/variant.h"

namespace kolvard::ooxml {

// What a caller passes to add a hyperlink.
struct NewHyperlink {
  std::string address;
  std::optional<std::string> subAddress;
  std::optional<std::string> screenTip;
  std::optional<std::string> textToDisplay;
};

class WorkbookDocument {
 public:
  // `path` absolute; `displayName` is how messages name the file. Holds the workbook's
  // lock file from the start (automation::WorkbookLocked when someone else holds it),
  // unless `readOnly`: reading takes no lock, edits are made in memory only, and saving
  // is refused. Throws FormatError.
  WorkbookDocument(std::string path, std::string displayName, bool readOnly = false);
  ~WorkbookDocument();

  const std::string& Path() const { return path_; }
  const std::string& DisplayName() const { return displayName_; }
  // The file as it was opened (or last saved by us).
  const FileIdentity& Identity() const { return package_->Identity(); }

  // The lock is held from opening until a save has written everything, and again from the
  // next edit; letting go removes the lock file. A read-only document takes none.
  void HoldLock();
  void ReleaseLock();
  // A read-only document becomes one to edit, and is held.
  void OpenForEditing();

  // Worksheets only, in tab order.
  std::size_t WorksheetCount() const { return worksheets_.size(); }
  const SheetEntry& Worksheet(std::size_t index) const { return workbook_.sheets[worksheets_.at(index)]; }

  automation::Variant CellValue(std::size_t sheet, CellPos cell);

  // Hyperlinks are named by (sheet, id); ids of removed links are never reused.
  std::vector<std::uint32_t> HyperlinksCovering(std::size_t sheet, const CellRect& rect);
  std::vector<std::uint32_t> AllHyperlinks(std::size_t sheet);
  std::string HyperlinkAddress(std::size_t sheet, std::uint32_t id);
  // Adds a link anchored on `anchor`; links already there give way to it. Returns its id.
  std::uint32_t AddHyperlink(std::size_t sheet, const CellRect& anchor, const NewHyperlink& link);
  // Changes the address of link `id`. With `through`, only that cell's share of a range
  // link changes (the range is split). Returns the id of the changed link.
  std::uint32_t SetHyperlinkAddress(std::size_t sheet, std::uint32_t id, std::optional<CellPos> through,
                                    const std::string& address);

  bool Modified() const;
  // Writes the workbook back over its file, atomically; the document is then what the
  // file holds, with nothing left to save.
  void Save();
  // Writes the workbook with its edits to another file; this workbook stays bound to its own.
  void SaveCopyAs(const std::string& path);
  // Lets go now of what a save in place replaced (below), not when a sheet is next used.
  void ReleaseReplaced();

 private:
  struct SheetState;
  SheetState& Sheet(std::size_t index);
  SheetState& SheetWithLinks(std::size_t index);
  const SharedStrings& Strings();
  static std::string FreePartName(const Package& package, const std::string& workbookPart, const std::string& stem);
  // Makes the new stylesheet a part of the package: relationship and content type.
  void AddStylesPart();
  void StyleLinkedCells(SheetState& sheet, const CellRect& anchor);
  // Throws when the sheet's protection keeps the links of `rect` from being added or
  // changed; `change` says what was asked ("linked", "changed") for the message.
  void CheckLinksAllowed(SheetState& sheet, const CellRect& rect, const char* change);
  // The sheet's part with its edits, made as it is read out.
  std::unique_ptr<SheetSplice> SheetPartWithEdits(std::size_t index);
  // Settles the edits into the parts a save writes, adding what they need to the package
  // (the styles part's relationship, the content types of new parts), and returns the
  // changed parts' new bytes.
  PartSources SettlePartsToSave();
  void WriteTo(const std::string& target, bool replacingOriginal);
  // Everything below is read from `package`, as when the document was opened.
  void Load(std::unique_ptr<Package> package);

  std::string path_;
  std::string realPath_;  // symbolic links resolved: what is locked and saved
  std::string displayName_;
  std::shared_ptr<automation::EditLock> lock_;
  bool lockless_ = false;  // the folder let us write no lock file
  bool readOnly_ = false;
  std::unique_ptr<Package> package_;
  std::unique_ptr<ContentTypes> types_;
  WorkbookPart workbook_;
  std::vector<std::size_t> worksheets_;  // indices into workbook_.sheets
  Styles styles_;
  std::unique_ptr<SharedStrings> strings_;
  bool signed_ = false;
  std::string hyperlinkRelType_;
  std::string relNamespace_;
  std::vector<std::unique_ptr<SheetState>> sheets_;
  // What a save in place replaced: the sheets as they were, their strings and the package
  // they read from. Let go of when a sheet is next used, at the next save or with the
  // document, or when the program asks (ReleaseReplaced), not in the save itself.
  struct Retired;
  std::unique_ptr<Retired> retired_;
};

}  // namespace kolvard::ooxml
