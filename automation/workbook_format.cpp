#include "automation/workbook_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <string_view>

#include "base/file_facts.h"
#ifdef _WIN32
#include "base/windows/file_api.h"
#endif

namespace kolvard::automation {

namespace {

// The signature that opens every compound file (the container of .xls workbooks).
const std::string kCompoundFileSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
// How much of a compound file is searched for the names of its streams: its directory
// comes early in any real one.
constexpr std::size_t kCompoundDirectoryReach = 8u << 20;

// Reads up to `max` bytes from the start of the file.
std::string ReadHead(int fd, std::size_t max) {
  std::string out(max, '\0');
  std::size_t got = 0;
  while (got < max) {
    ssize_t n = ::pread(fd, out.data() + got, max - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

bool ContainsUtf16(const std::string& bytes, std::string_view ascii) {
  std::string wide;
  for (char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return bytes.find(wide) != std::string::npos;
}

// The beginning-of-file record of Excel 2, 3 and 4 workbooks: 09 00, 09 02 or 09 04.
bool IsOldExcelBinary(const std::string& head) {
  return head.size() >= 2 && head[0] == '\x09' && (head[1] == '\x00' || head[1] == '\x02' || head[1] == '\x04');
}

}  // namespace

FileSignature SignatureOf(int fd) {
  const std::string head = ReadHead(fd, 8);
  if (head.empty()) return FileSignature::Empty;
  if (head == kCompoundFileSignature) {
    // Compound files hold .xls workbooks and also password-protected OOXML workbooks; the
    // directory names the streams, so their names tell the two apart.
    const std::string body = ReadHead(fd, kCompoundDirectoryReach);
    return ContainsUtf16(body, "EncryptedPackage") || ContainsUtf16(body, "EncryptionInfo") ? FileSignature::Encrypted
                                                                                            : FileSignature::Xls;
  }
  if (head.size() >= 2 && head[0] == 'P' && head[1] == 'K') return FileSignature::Zip;
  if (IsOldExcelBinary(head)) return FileSignature::OldExcelBinary;
  return FileSignature::Other;
}

TextKind TextKindOf(int fd) {
  // Enough for a page's head or a few lines of values.
  std::string head = ReadHead(fd, 4096);
  if (head.rfind("\xEF\xBB\xBF", 0) == 0) head.erase(0, 3);
  if (head.empty()) return TextKind::None;
  for (const char c : head) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') return TextKind::None;
  }
  std::string lower;
  for (const char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const auto first = lower.find_first_not_of(" \t\r\n\f");
  const bool page = first != std::string::npos && lower[first] == '<' &&
                    (lower.find("<html") != std::string::npos || lower.find("<!doctype html") != std::string::npos ||
                     lower.find("<table") != std::string::npos);
  return page ? TextKind::Html : TextKind::Text;
}

TextKind TextKindOf(const std::string& path) {
  const FileDescriptor fd = OpenRegularForReading(path);
  return fd.Valid() ? TextKindOf(fd.Get()) : TextKind::None;
}

std::string TextKindName(TextKind kind) {
  switch (kind) {
    case TextKind::Text: return "a text file (CSV or the like)";
    case TextKind::Html: return "a web page (HTML)";
    case TextKind::None: break;
  }
  return "a file of another kind";
}

WorkbookFormat FormatOfArchive(const std::function<bool(const char* entryName)>& has) {
  if (has("xl/workbook.bin")) return WorkbookFormat::Xlsb;
  if (has("mimetype") || has("content.xml")) return WorkbookFormat::Ods;
  if (has("[Content_Types].xml")) return WorkbookFormat::Ooxml;
  return WorkbookFormat::Unknown;
}

WorkbookFormat SniffWorkbookFormat(const std::string& path) {
  // O_NONBLOCK: a pipe under the name must not hold the program; only a regular file is
  // looked into.
  const int fd = OpenWorkbook(path);
  if (fd < 0) return WorkbookFormat::Unknown;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return WorkbookFormat::Unknown;
  }
  const FileSignature signature = SignatureOf(fd);
  ::close(fd);
  switch (signature) {
    case FileSignature::Xls:
    case FileSignature::OldExcelBinary: return WorkbookFormat::Xls;
    case FileSignature::Encrypted: return WorkbookFormat::Encrypted;
    case FileSignature::Zip: break;
    default: return WorkbookFormat::Unknown;
  }
  int err = 0;
  zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!archive) return WorkbookFormat::Unknown;
  const WorkbookFormat format = FormatOfArchive(
      [archive](const char* name) { return zip_name_locate(archive, name, ZIP_FL_NOCASE) >= 0; });
  zip_discard(archive);
  return format;
}

std::string WorkbookFormatName(WorkbookFormat format) {
  switch (format) {
    case WorkbookFormat::Xls: return "an Excel 97-2003 workbook (.xls)";
    case WorkbookFormat::Xlsb: return "an Excel binary workbook (.xlsb)";
    case WorkbookFormat::Ods: return "an OpenDocument spreadsheet (.ods)";
    default: return "a workbook";
  }
}

std::string BuiltinEngineRefusal(WorkbookFormat format) {
  return "it is " + WorkbookFormatName(format) + "; " + kBuiltinEngineOpens;
}

std::string WithWhatOpensWorkbooks(std::string message) {
  // The built-in engine names only the formats it edits itself; the programs also open
  // .xls and .ods workbooks, through the office suite, so its words would send a user with
  // the suite installed the wrong way.
  const std::string_view engineOnly = kBuiltinEngineOpens;
  const std::size_t at = message.find(engineOnly);
  if (at != std::string::npos) message.replace(at, engineOnly.size(), kWhatOpensWorkbooks);
  return message;
}

}  // namespace kolvard::automation
