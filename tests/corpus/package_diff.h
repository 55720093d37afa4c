#pragma once

// What a save changed in a workbook package, read independently of the engine: raw zip
// entries through libzip, the package's relationships through pugixml.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kolvard::test {

struct ZipEntry {
  std::string name;  // as stored
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::string compressed;  // the entry's data as stored in the zip
  std::string data;        // uncompressed
};

// Every entry of the package, in the order of its central directory. Throws
// std::runtime_error when libzip cannot read it.
std::vector<ZipEntry> ReadRawEntries(const std::filesystem::path& path);

// A part name as the package compares them: '\' taken as '/', no leading '/', lower case.
std::string NormalisedPartName(const std::string& name);

// Where the parts a hyperlink pass may change live, found through the package's own
// relationships: /_rels/.rels, then the workbook's relationships.
struct WorkbookParts {
  std::string workbook;                           // normalised
  std::string workbookRels;                       // normalised
  std::optional<std::string> styles;              // normalised; absent when the workbook has none
  std::map<std::string, std::string> worksheets;  // sheet name -> normalised part name
};
WorkbookParts FindWorkbookParts(const std::vector<ZipEntry>& entries);

// The relationships part of a part: "xl/worksheets/sheet1.xml" -> "xl/worksheets/_rels/sheet1.xml.rels".
std::string RelationshipsPartOf(const std::string& part);

// Every difference between the two packages that is not allowed: an entry outside
// `mayChange` that is missing, added, or differs in its data; any entry whose data is the
// same but whose compression method, CRC or compressed bytes are not; a changed or added entry that is not well-formed XML; a
// relationship id used twice in a changed .rels part; an added part that
// [Content_Types].xml does not cover. Empty when the save kept everything it had to.
std::vector<std::string> PackageDifferences(const std::vector<ZipEntry>& before, const std::vector<ZipEntry>& after,
                                            const std::set<std::string>& mayChange);

// The names (as stored) of the entries whose data differs or which were added.
std::set<std::string> ChangedEntries(const std::vector<ZipEntry>& before, const std::vector<ZipEntry>& after);

}  // namespace kolvard::test
