// Damaged and foreign files, one defect each, with the exact message each must give.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "automation/errors.h"
#include "automation/excel_objects.h"
#include "automation/ooxml/engine.h"
#include "tests/ooxml/fixtures.h"
#include "tests/support/xlsx_builder.h"

namespace kolvard::ooxml::test {
namespace {

namespace fs = std::filesystem;
using automation::EOleException;

// The common ending of several messages below. It is a plain char pointer, so the text before it
// must be wrapped in std::string for + to work.
constexpr const char* kOnly = "only .xlsx, .xlsm, .xltx and .xltm workbooks can be opened";
// A1 as a shared string with index 0, which is "Name" in the table that MinimalParts writes.
const std::string kCell = "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData>";

// Binary mode keeps a newline from being translated. The stream is a temporary, closed at the end
// of the statement, so the file is complete when the caller goes on.
void WriteBytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Little-endian UTF-16 for ASCII input: each character is followed by a zero byte, so "Wo" becomes
// 57 00 6F 00.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Starts from a package that opens and reads, then lets `change` spoil it, so the defect a case
// puts in is the one thing that can produce its message.
void WriteParts(const fs::path& path, const std::function<void(Parts&)>& change) {
  Parts parts = MinimalParts(Worksheet(kCell));
  change(parts);
  WritePackage(path, parts);
}

// Reads a little-endian field of `width` bytes, from the highest byte down: 2A 01 gives 0x012A, or
// 298. The cast to unsigned char matters, since a negative char would otherwise set all the higher
// bits.
std::uint64_t GetLE(const std::string& bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The counterpart of GetLE. Bits above `width` bytes are dropped, which SheetEntryWith relies on
// when it adds a negative delta.
void PutLE(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Edits one entry's headers or data in place, as a damaged or foreign writer might leave
// them: `patch` gets the offsets of its local header and of its central directory record.
void PatchEntry(const fs::path& path, const std::string& entry,
                const std::function<void(std::string&, std::size_t, std::size_t)>& patch) {
  // The whole archive is edited in memory and written back at the same length, so the offsets
  // stored inside the zip stay true.
  std::string bytes = kolvard::test::ReadFileBytes(path);
  std::size_t local = std::string::npos;
  std::size_t central = std::string::npos;
  for (std::size_t at = 0; at + 46 < bytes.size(); ++at) {
    // A local header has 30 fixed bytes before the name and keeps the name's length at +26; a
    // central directory record has 46 and +28. Comparing the length as well keeps a longer name
    // that merely begins with `entry` from matching.
    if (bytes.compare(at, 4, "PK\x03\x04") == 0 && bytes.compare(at + 30, entry.size(), entry) == 0 &&
        GetLE(bytes, at + 26, 2) == entry.size()) {
      local = at;
    } else if (bytes.compare(at, 4, "PK\x01\x02") == 0 && bytes.compare(at + 46, entry.size(), entry) == 0 &&
               GetLE(bytes, at + 28, 2) == entry.size()) {
      central = at;
    }
  }
  // A fatal assertion leaves this helper only, before anything is written: the file stays as it
  // was, and the test is already marked failed.
  ASSERT_NE(local, std::string::npos) << entry;
  ASSERT_NE(central, std::string::npos) << entry;
  patch(bytes, local, central);
  WriteBytes(path, bytes);
}

// A worksheet part written deflated, then one field of its entry changed in both headers
// (CRC +14/+16, uncompressed size +22/+24).
std::function<void(const fs::path&)> SheetEntryWith(std::size_t localField, std::size_t centralField,
                                                    std::int64_t delta) {
  // Returns a maker for DamageCase::make. It captures by value, because it runs long after the
  // arguments of this call are gone.
  return [=](const fs::path& p) {
    WriteParts(p, [](Parts& parts) {
      std::string rows;
      // Two hundred similar rows give deflate something to shrink. A1 holds the valid number 1, so
      // reading it can fail because of the changed header field but not because of the cell.
      for (int r = 1; r <= 200; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                "</v></c></row>";
      }
      parts["xl/worksheets/sheet1.xml"] = Worksheet("<sheetData>" + rows + "</sheetData>");
    });
    PatchEntry(p, "xl/worksheets/sheet1.xml", [=](std::string& bytes, std::size_t local, std::size_t central) {
      // Offset +8 of the local header is the compression method, and 8 means deflate. A stored
      // part would not exercise the inflating path that these cases are about.
      ASSERT_EQ(GetLE(bytes, local + 8, 2), 8u) << "the part is not deflated";
      // Both headers get the same wrong value, so they still agree with each other and the
      // conflict is with the data. A delta of -7 becomes a huge unsigned number, but the four
      // bytes written wrap round: a size of 256 turns into 249.
      for (const std::size_t at : {local + localField, central + centralField}) {
        PutLE(bytes, at, GetLE(bytes, at, 4) + static_cast<std::uint64_t>(delta), 4);
      }
    });
  };
}

// One row of the table below. `make` writes the bad file at the path it is given, or writes
// nothing when the defect is that the file is missing.
struct DamageCase {
  const char* name;
  std::function<void(const fs::path&)> make;
  bool readCell;            // the defect shows when A1 is read, not at open
  std::string message;      // after "Cannot open workbook '<path>': " or the cell-reading prefix
  bool prefixOnly = false;  // the message continues with parser details
};

class DamagedTest : public ::testing::TestWithParam<DamageCase> {};

// One body serves both kinds of case: the prefix of the expected message says whether the failure
// belongs to opening or to reading A1.
TEST_P(DamagedTest, FailsWithAClearMessage) {
  kolvard::test::TempDir dir;
  fs::path path = dir / "damaged.xlsx";
  GetParam().make(path);
  std::string message;
  try {
    auto wb = OpenFresh(path);
    // With readCell set, opening must succeed, because a failure at open carries the other prefix
    // and would not match.
    if (GetParam().readCell) FirstSheet(wb)->Cells()->Item(1, 1)->Value();
    message = "(no error)";
  } catch (const EOleException& e) {
    message = e.what();
  }
  std::string expected = (GetParam().readCell ? "Cannot read cell A1 of worksheet 'Sheet1' of workbook '"
                                              : "Cannot open workbook '") +
                         path.string() + "': " + GetParam().message;
  // Used where the text goes on with details from the XML parser or the zip library, which may
  // differ between their releases. The part up to the opening bracket still has to match exactly.
  if (GetParam().prefixOnly) {
    EXPECT_EQ(message.substr(0, expected.size()), expected) << message;
  } else {
    EXPECT_EQ(message, expected);
  }
}

// The name of a case becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores. In the Binary case the literal is split after \x7F because E is a hex
// digit and would be read as part of the escape; the explicit length of 8 keeps the closing zero
// byte.
INSTANTIATE_TEST_SUITE_P(
    OneDefectEach, DamagedTest,
    ::testing::Values(
        DamageCase{"Missing", [](const fs::path&) {}, false, "the file does not exist"},
        DamageCase{"Empty", [](const fs::path& p) { WriteBytes(p, ""); }, false, "the file is empty"},
        DamageCase{"PlainText", [](const fs::path& p) { WriteBytes(p, "name,url\n"); }, false,
                   std::string("it is a text file (CSV or the like), not a workbook package; ") + kOnly},
        DamageCase{"WebPage",
                   [](const fs::path& p) { WriteBytes(p, "\n<HTML><body><table><tr><td>a</td></tr></table>"); },
                   false, std::string("it is a web page (HTML), not a workbook package; ") + kOnly},
        DamageCase{"Binary", [](const fs::path& p) { WriteBytes(p, std::string("\x7F" "ELF\x02\x01\x01\x00", 8)); },
                   false, std::string("it is not a workbook package (not a zip archive); ") + kOnly},
        DamageCase{"Xls",
                   [](const fs::path& p) {
                     // The eight-byte signature of an OLE compound file, padded with 504 zeros to
                     // its 512-byte header. Such files hold their stream names in UTF-16, so the
                     // name "Workbook" after the header is what marks an .xls.
                     WriteBytes(p, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') +
                                       Utf16("Workbook"));
                   },
                   false, std::string("it is an Excel 97-2003 workbook (.xls); ") + kOnly},
        DamageCase{"Encrypted",
                   [](const fs::path& p) {
                     // The same container as the .xls case with other stream names: an encrypted
                     // .xlsx is wrapped in a compound file holding these two streams. The two
                     // cases together check that the names, not the signature, choose the message.
                     WriteBytes(p, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0') +
                                       Utf16("EncryptionInfo") + Utf16("EncryptedPackage"));
                   },
                   false,
                   "it is a password-protected (encrypted) workbook; remove the password in the spreadsheet "
                   "application first"},
        DamageCase{"TruncatedZip",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts&) {});
                     std::string bytes = kolvard::test::ReadFileBytes(p);
                     // A zip keeps its central directory at the end, so cutting off the second
                     // half removes it while the local header at the start still looks like a zip.
                     WriteBytes(p, bytes.substr(0, bytes.size() / 2));
                   },
                   false, "its zip archive is damaged or truncated (no central directory)"},
        DamageCase{"Xlsb",
                   [](const fs::path& p) { WriteParts(p, [](Parts& parts) { parts["xl/workbook.bin"] = "x"; }); },
                   false, std::string("it is an Excel binary workbook (.xlsb); ") + kOnly},
        DamageCase{"Ods",
                   [](const fs::path& p) {
                     // All the parts of a valid workbook are still there; the added mimetype entry
                     // alone has to decide the message.
                     WriteParts(
                         p, [](Parts& parts) { parts["mimetype"] = "application/vnd.oasis.opendocument.spreadsheet"; });
                   },
                   false, std::string("it is an OpenDocument spreadsheet (.ods); ") + kOnly},
        DamageCase{"NoContentTypes",
                   [](const fs::path& p) { WriteParts(p, [](Parts& parts) { parts.erase("[Content_Types].xml"); }); },
                   false, "it is a zip archive but not an Office Open XML package ([Content_Types].xml is missing)"},
        DamageCase{"NoPackageRelationships",
                   [](const fs::path& p) { WriteParts(p, [](Parts& parts) { parts.erase("_rels/.rels"); }); }, false,
                   "_rels/.rels is missing"},
        DamageCase{"NoWorkbookPart",
                   [](const fs::path& p) { WriteParts(p, [](Parts& parts) { parts.erase("xl/workbook.xml"); }); },
                   false, "xl/workbook.xml is missing"},
        DamageCase{"NotASpreadsheet",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       // A reference into the map, so the replacement changes the part that gets
                       // written. Just the content type is altered: the workbook XML stays a real
                       // workbook, which shows that the declared type is what counts.
                       std::string& types = parts["[Content_Types].xml"];
                       std::string from = "spreadsheetml.sheet.main+xml";
                       types.replace(types.find(from), from.size(), "wordprocessingml.document.main+xml");
                     });
                   },
                   false,
                   "it is not a spreadsheet workbook (its main part xl/workbook.xml has content type "
                   "'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml')"},
        DamageCase{
            "NoSheetPart",
            [](const fs::path& p) { WriteParts(p, [](Parts& parts) { parts.erase("xl/worksheets/sheet1.xml"); }); },
            false, "xl/worksheets/sheet1.xml is missing (worksheet 'Sheet1')"},
        DamageCase{"SheetRelationshipMissing",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       std::string& wb = parts["xl/workbook.xml"];
                       // The 11 is the length of r:id="rId1". The relationships part still defines
                       // rId1 to rId3, so rId9 leads nowhere.
                       wb.replace(wb.find("r:id=\"rId1\""), 11, "r:id=\"rId9\"");
                     });
                   },
                   false,
                   "xl/workbook.xml: sheet 'Sheet1' refers to relationship 'rId9', which xl/_rels/workbook.xml.rels "
                   "lacks"},
        DamageCase{"MalformedWorkbook",
                   [](const fs::path& p) {
                     // The sheets element is never closed. The parser's own wording follows the
                     // bracket, hence the prefix comparison.
                     WriteParts(p, [](Parts& parts) { parts["xl/workbook.xml"] = "<workbook><sheets></workbook>"; });
                   },
                   false, "xl/workbook.xml is not well-formed XML (", true},
        DamageCase{"EntityInWorkbook",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       // The declaration goes right before the root element, where XML allows it,
                       // so the part stays well formed and is refused for having a declaration at
                       // all.
                       parts["xl/workbook.xml"].insert(
                           parts["xl/workbook.xml"].find("<workbook"),
                           "<!DOCTYPE workbook [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>");
                     });
                   },
                   false, "xl/workbook.xml contains a document type declaration, which workbook parts never have"},
        DamageCase{"EntityInSheet",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       // The text from Worksheet() is cut at its root tag, because an XML
                       // declaration may stand only at the very start of a document. Worksheet
                       // parts are parsed when a cell is read, so this shows at the read and not
                       // at open.
                       parts["xl/worksheets/sheet1.xml"] =
                           "<!DOCTYPE w [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>" +
                           Worksheet(kCell).substr(Worksheet(kCell).find("<worksheet"));
                     });
                   },
                   true,
                   "xl/worksheets/sheet1.xml contains a document type declaration, which workbook parts never have"},
        DamageCase{"TruncatedSheet",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       std::string sheet = Worksheet("<sheetData><row r=\"2\"><c r=\"A2\"><v>1</v></c>");
                       // Removes the 12 characters of </worksheet> that Worksheet() appends. The
                       // text then stops right after a complete cell, with row, sheetData and
                       // worksheet still open.
                       parts["xl/worksheets/sheet1.xml"] = sheet.substr(0, sheet.size() - 12);
                     });
                   },
                   true, "xl/worksheets/sheet1.xml ends in the middle of its XML (the part is truncated or damaged)"},
        DamageCase{"SharedStringOutOfRange",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       // The shared string table from MinimalParts has four entries, 0 to 3;
                       // adding one there changes the count in this message.
                       parts["xl/worksheets/sheet1.xml"] = Worksheet(
                           "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>99</v></c></row></sheetData>");
                     });
                   },
                   true, "xl/worksheets/sheet1.xml: cell A1 refers to shared string 99, but the table has 4"},
        DamageCase{"SharedStringCellWithAStrayWord",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       // The bare x is an attribute without a value. The byte position in the
                       // message depends on the text Worksheet() puts first: 211 bytes up to the
                       // end of the root tag, 22 for the sheetData and row tags and 18 for the c
                       // tag make 251. Changing that helper moves it.
                       parts["xl/worksheets/sheet1.xml"] = Worksheet(
                           "<sheetData><row r=\"1\"><c r=\"A1\" t=\"s\" x><v>0</v></c></row></sheetData>");
                     });
                   },
                   true, "xl/worksheets/sheet1.xml is not well-formed XML (Error parsing element attribute near byte 251)"},
        DamageCase{"NumberThatIsNot",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       // The value starts with good digits, so a conversion that stopped at the
                       // first bad character would quietly give 12.
                       parts["xl/worksheets/sheet1.xml"] = Worksheet(
                           "<sheetData><row r=\"1\"><c r=\"A1\"><v>12abc</v></c></row></sheetData>");
                     });
                   },
                   true, "xl/worksheets/sheet1.xml: cell A1 is a number holding '12abc'"},
        DamageCase{"RowNumberOutOfSheet",
                   [](const fs::path& p) {
                     WriteParts(p, [](Parts& parts) {
                       // Rows count from 1. The cell carries no reference of its own, so its
                       // position could come only from this row number.
                       parts["xl/worksheets/sheet1.xml"] = Worksheet(
                           "<sheetData><row r=\"0\"><c><v>1</v></c></row></sheetData>");
                     });
                   },
                   true, "xl/worksheets/sheet1.xml has a row numbered '0'"},
        DamageCase{"SheetWithAWrongCrc", SheetEntryWith(14, 16, 1), true,
                   "xl/worksheets/sheet1.xml is damaged (CRC error)"},
        DamageCase{"SheetLongerThanItsEntrySays", SheetEntryWith(22, 24, -7), true,
                   "xl/worksheets/sheet1.xml is longer than the zip directory says"},
        DamageCase{"SheetShorterThanItsEntrySays", SheetEntryWith(22, 24, 7), true,
                   "xl/worksheets/sheet1.xml is truncated (", true},
        DamageCase{"SheetWithDamagedDeflateData",
                   [](const fs::path& p) {
                     // No part is changed here; the damage is done afterwards, to the compressed
                     // bytes.
                     WriteParts(p, [](Parts&) {});
                     PatchEntry(p, "xl/worksheets/sheet1.xml", [](std::string& bytes, std::size_t local, std::size_t) {
                       // A stored block type (3) no deflate stream may hold.
                       const std::size_t data = local + 30 + GetLE(bytes, local + 26, 2) + GetLE(bytes, local + 28, 2);
                       // The data begins after the 30 fixed bytes, the name and the extra field,
                       // whose lengths are at +26 and +28. In the first byte of a deflate stream,
                       // bit 0 marks the last block and bits 1 and 2 give the block type, so
                       // OR-ing in 0x06 makes the type 3 whatever it was before.
                       bytes[data] = static_cast<char>(bytes[data] | 0x06);
                     });
                   },
                   true, "xl/worksheets/sheet1.xml is damaged (", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kolvard::ooxml::test

namespace kolvard::ooxml::test {
namespace {

// Found by the package fuzzer: a worksheet whose part cannot be read failed on the first
// read and left the sheet half made, so that the next read dereferenced a null scanner.
TEST(DamagedWorksheet, AnUnreadablePartFailsTheSameWayOnEveryRead) {
  kolvard::test::TempDir dir;
  fs::path path = dir / "method.xlsx";
  WritePackage(path, MinimalParts(Worksheet(kCell)));
  // The compression method is at +8 in the local header and +10 in the central record. Both get
  // the same value, which is not the 8 of deflate, so the headers agree and the part itself is
  // what cannot be read.
  PatchEntry(path, "xl/worksheets/sheet1.xml", [](std::string& bytes, std::size_t local, std::size_t central) {
    PutLE(bytes, local + 8, 0x1008, 2);
    PutLE(bytes, central + 10, 0x1008, 2);
  });
  auto sheet = FirstSheet(OpenFresh(path));
  // The same sheet object is used throughout, since the point is what a failed read leaves behind.
  // The third attempt goes through the hyperlinks, to show that another way into the sheet reports
  // the failure too.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      if (attempt == 3) {
        sheet->GetHyperlinks()->Count();
      } else {
        sheet->Cells()->Item(1, 1)->Value();
      }
      // Reached only when the read did not throw; the failure does not end the loop, so the
      // remaining attempts still run.
      ADD_FAILURE() << "read";
    } catch (const EOleException& e) {
      // Compared from "of worksheet" onwards, because the opening words depend on the operation
      // that failed, and cell reads and hyperlink access differ in that.
      EXPECT_NE(std::string(e.what()).find("of worksheet 'Sheet1' of workbook '" + path.string() +
                                           "': xl/worksheets/sheet1.xml cannot be read ("),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace kolvard::ooxml::test
