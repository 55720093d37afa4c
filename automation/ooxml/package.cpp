/*
 * Opens a workbook package for reading and hands out its parts as text or streams. Both
 * constructors go through OpenOrClose to Open, which checks the file, opens it with OpenFdArchive,
 * indexes the entry names and rejects anything but an Office Open XML package. Lookups then go
 * through Find, which normalises the name. Read loops over a PartStream from Stream, which either
 * inflates the part in one call or reads it in pieces through libzip. Problems are reported as
 * FormatError.
 */
#include "automation/ooxml/package.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

#include "automation/ooxml/fd_archive.h"
#include "automation/ooxml/format_error.h"
#include "automation/workbook_format.h"
#include "base/file_facts.h"
#include "base/text.h"
#ifdef _WIN32
#include "automation/lock_file.h"
#include "base/windows/file_api.h"
#endif

namespace kolvard::ooxml {

namespace {

using automation::FileSignature;
using automation::WorkbookFormat;

// Says what a file that is not a zip archive is, from its first bytes.
[[noreturn]] void ThrowNotAZip(int fd) {
  // Reached when libzip finds no archive, so a zip signature here means the start is intact but
  // the directory at the end is not.
  switch (automation::SignatureOf(fd)) {
    case FileSignature::Empty: throw FormatError("the file is empty");
    case FileSignature::Encrypted:
      throw FormatError(
          "it is a password-protected (encrypted) workbook; remove the password in the "
          "spreadsheet application first");
    case FileSignature::Xls: throw FormatError(automation::BuiltinEngineRefusal(WorkbookFormat::Xls));
    case FileSignature::Zip: throw FormatError("its zip archive is damaged or truncated (no central directory)");
    case FileSignature::OldExcelBinary:
      throw FormatError(std::string("it is an old Excel binary workbook; ") + automation::kBuiltinEngineOpens);
    case FileSignature::Other: break;
  }
  // Text is named for what it is: a web page or values saved under a workbook's name.
  if (const auto kind = automation::TextKindOf(fd); kind != automation::TextKind::None) {
    throw FormatError("it is " + automation::TextKindName(kind) + ", not a workbook package; " +
                      automation::kBuiltinEngineOpens);
  }
  throw FormatError(std::string("it is not a workbook package (not a zip archive); ") +
                    automation::kBuiltinEngineOpens);
}

}  // namespace

// Gives one key for the spellings of a part name: "\XL\Workbook.xml" becomes "xl/workbook.xml".
// Leading slashes are stripped after backslashes are converted, so either kind goes.
std::string NormalizePartName(std::string_view name) {
  std::string out = AsciiLower(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  std::size_t start = 0;
  while (start < out.size() && out[start] == '/') ++start;
  return out.substr(start);
}

// --- streamed reads ---------------------------------------------------------------------

PartStream::PartStream(zip_file* file, std::string partName, std::uint64_t size, std::optional<Deflated> deflated)
    : file_(file), partName_(std::move(partName)), size_(size), deflated_(deflated) {}

PartStream::~PartStream() {
  if (file_) zip_fclose(file_);
}

// Appends to `out` and returns the number of bytes added, 0 at the end. A 10 MiB part read with a
// `max` of 4 MiB comes as 4, 4 and 2, then 0. A part with deflated_ set ignores `max` and arrives
// whole. `max` must not be 0, since reading nothing before the end counts as truncation.
std::size_t PartStream::ReadInto(std::string& out, std::size_t max) {
  if (!file_ || read_ >= size_) return 0;
  if (deflated_) return InflateWholeInto(out);
  std::uint64_t want = std::min<std::uint64_t>(max, size_ - read_);
  std::size_t old = out.size();
  out.resize(old + want);
  zip_int64_t n = zip_fread(file_, out.data() + old, want);
  if (n < 0) {
    std::string why = zip_error_strerror(zip_file_get_error(file_));
    // Drops the space added for this read, so the caller's string ends where it did before.
    out.resize(old);
    throw FormatError(partName_ + " is damaged (" + why + ")");
  }
  out.resize(old + static_cast<std::size_t>(n));
  read_ += static_cast<std::uint64_t>(n);
  if (read_ == size_) {
    // Reading past the end makes libzip check the CRC of what was inflated.
    char extra = 0;
    zip_int64_t more = zip_fread(file_, &extra, 1);
    if (more < 0) {
      throw FormatError(partName_ + " is damaged (" + zip_error_strerror(zip_file_get_error(file_)) + ")");
    }
    if (more > 0) throw FormatError(partName_ + " is longer than the zip directory says");
  }
  // A short read is normal and the next call goes on from there; only zero bytes before the
  // declared end mean truncation.
  if (n == 0 && read_ < size_) {
    throw FormatError(partName_ + " is truncated (" + std::to_string(read_) + " of " + std::to_string(size_) +
                      " bytes)");
  }
  return static_cast<std::size_t>(n);
}

std::size_t PartStream::InflateWholeInto(std::string& out) {
  // Stream has already capped storedSize in relation to the part's size, so a false directory
  // entry can't force a huge allocation here.
  std::string stored(static_cast<std::size_t>(deflated_->storedSize), '\0');
  const zip_int64_t got = zip_fread(file_, stored.data(), stored.size());
  if (got < 0) throw FormatError(partName_ + " is damaged (" + zip_error_strerror(zip_file_get_error(file_)) + ")");
  if (static_cast<std::uint64_t>(got) != stored.size()) {
    throw FormatError(partName_ + " is damaged (its stored data ends early)");
  }
  struct Deleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
  };
  const std::unique_ptr<libdeflate_decompressor, Deleter> inflater(libdeflate_alloc_decompressor());
  if (!inflater) throw std::bad_alloc();
  const std::size_t old = out.size();
  // Exactly the declared size, so a part that inflates to more is reported as insufficient space.
  out.resize(old + static_cast<std::size_t>(size_));
  std::size_t inflated = 0;
  // Because `inflated` is passed, libdeflate accepts output shorter than the buffer as success.
  // The length is therefore compared below, before the CRC.
  const libdeflate_result result = libdeflate_deflate_decompress(inflater.get(), stored.data(), stored.size(),
                                                                 out.data() + old, size_, &inflated);
  // The same messages as a part streamed through libzip gives for the same damage.
  std::string damage;
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    damage = " is longer than the zip directory says";
  } else if (result != LIBDEFLATE_SUCCESS) {
    damage = " is damaged (Compressed data invalid)";
  } else if (inflated < size_) {
    damage = " is truncated (" + std::to_string(inflated) + " of " + std::to_string(size_) + " bytes)";
  } else if (libdeflate_crc32(0, out.data() + old, inflated) != deflated_->crc) {
    damage = " is damaged (CRC error)";
  }
  if (!damage.empty()) {
    out.resize(old);
    throw FormatError(partName_ + damage);
  }
  // Makes the next ReadInto return 0, which ends the caller's loop.
  read_ = size_;
  return inflated;
}

// --- package ------------------------------------------------------------------------------

Package::Package(const std::string& path) : path_(path) {
  fd_ = OpenWorkbook(path);
  if (fd_ < 0) {
    if (errno == ENOENT) throw FormatError(std::string("the file does not exist (") + std::strerror(errno) + ")");
#ifdef _WIN32
    if (errno == EBUSY) throw FormatError(automation::OpenForWritingRefusal(path));
#endif
    throw FormatError(std::string("it cannot be read: ") + std::strerror(errno));
  }
  OpenOrClose();
}

// Takes over `fd`: the destructor closes it, or OpenOrClose does if opening fails, so the caller
// must not close it in either case.
Package::Package(const std::string& path, int fd) : path_(path), fd_(fd) { OpenOrClose(); }

// An object whose constructor throws gets no destructor call, so the descriptor has to be closed
// here.
void Package::OpenOrClose() {
  try {
    Open();
  } catch (...) {
    // The archive goes first because its source reads through fd_.
    archive_.reset();
    ::close(fd_);
    throw;
  }
}

void Package::Open() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) throw FormatError(std::string("it cannot be read: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw FormatError("it is not a regular file");
#ifdef _WIN32
  auto identity = IdentityOfFd(fd_);
  if (!identity) throw FormatError(std::string("it cannot be read: ") + std::strerror(EIO));
  identity_ = *identity;
#else
  // Taken from the open descriptor rather than the path, so it describes the file being read even
  // if the path now leads to another.
  identity_ = IdentityOfStat(st);
#endif
  // libzip opens a zero-length source as an archive without entries, which would later be reported
  // as a missing content type list.
  if (st.st_size == 0) throw FormatError("the file is empty");

  int err = 0;
  // The -1 opens the archive read-only, so no write hook is needed.
  archive_.reset(OpenFdArchive(fd_, static_cast<std::uint64_t>(st.st_size), -1, nullptr, &err));
  if (!archive_) {
    if (err == ZIP_ER_NOZIP) ThrowNotAZip(fd_);
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    if (err == ZIP_ER_INCONS) throw FormatError("its zip archive is damaged (" + why + ")");
    throw FormatError("it cannot be read (" + why + ")");
  }

  zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0);
    if (!name) continue;
    entries_.emplace_back(name);
    // Readers disagree on which of two entries of one name counts, and on what a name
    // with a leading slash means: a package that relies on either is not one we edit.
    if (name[0] == '/' || name[0] == '\\') {
      throw FormatError(std::string("its zip archive is damaged (the entry '") + name + "' has an absolute name)");
    }
    // Compared after normalising, so "XL/a.xml" and "xl\a.xml" also count as two entries of one
    // name.
    if (!index_.emplace(NormalizePartName(name), static_cast<std::uint64_t>(i)).second) {
      throw FormatError(std::string("its zip archive is damaged (two entries are named '") + name + "')");
    }
  }

  switch (automation::FormatOfArchive([this](const char* name) { return Has(name); })) {
    case WorkbookFormat::Ooxml: return;
    case WorkbookFormat::Xlsb: throw FormatError(automation::BuiltinEngineRefusal(WorkbookFormat::Xlsb));
    case WorkbookFormat::Ods: {
      // Read works here because the loop above has filled index_. A missing mimetype is taken for
      // a spreadsheet; one ending in "opendocument.text" is named in the second message.
      const std::string mime = Has("mimetype") ? Read("mimetype") : std::string();
      if (mime.empty() || mime.find("spreadsheet") != std::string::npos) {
        throw FormatError(automation::BuiltinEngineRefusal(WorkbookFormat::Ods));
      }
      throw FormatError("it is an OpenDocument file (" + mime + "), not a workbook");
    }
    default:
      throw FormatError("it is a zip archive but not an Office Open XML package ([Content_Types].xml is missing)");
  }
}

Package::~Package() {
  archive_.reset();
  if (fd_ >= 0) ::close(fd_);
}

// Discards instead of closing, so releasing the archive never tries to write it.
void Package::ArchiveCloser::operator()(zip* archive) const { zip_discard(archive); }

std::optional<std::uint64_t> Package::Find(std::string_view partName) const {
  auto it = index_.find(NormalizePartName(partName));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::uint64_t Package::IndexOrThrow(std::string_view partName) const {
  auto index = Find(partName);
  if (!index) throw FormatError(NormalizePartName(partName) + " is missing");
  return *index;
}

std::string Package::StoredName(std::string_view partName) const {
  return entries_.at(static_cast<std::size_t>(IndexOrThrow(partName)));
}

// `struct` is required in the return type because libzip also has a function called zip_stat,
// which hides the type's plain name.
struct zip_stat Package::StatOf(std::string_view partName, std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  // A successful call doesn't promise that each field is filled in; the valid bits say which ones
  // are.
  if (zip_stat_index(archive_.get(), index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
    throw FormatError(NormalizePartName(partName) + " has no readable size in the zip directory");
  }
  return st;
}

std::uint64_t Package::UncompressedSize(std::string_view partName) const {
  return StatOf(partName, IndexOrThrow(partName)).size;
}

// The stream reads through archive_ and fd_, so it must be used while this Package lives.
std::unique_ptr<PartStream> Package::Stream(std::string_view partName) const {
  std::uint64_t index = IndexOrThrow(partName);
  std::string name = entries_.at(static_cast<std::size_t>(index));
  const zip_stat_t st = StatOf(partName, index);
  const std::uint64_t size = st.size;
  if (size > kMaxPartSize) {
    throw FormatError(name + " claims an absurd size (" + std::to_string(size) + " bytes)");
  }
  // A plain deflated part that fits in memory is inflated in one call from its stored
  // bytes, its CRC checked by us; anything else goes through libzip's own reading. A
  // stored size far past what deflate could make of the part is damage: libzip says so.
  constexpr zip_uint64_t kNeeded = ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD |
                                   ZIP_STAT_CRC;
  std::optional<PartStream::Deflated> deflated;
  // A part of 8,000 bytes may have at most 8,000 + 1,000 + 1,024 = 10,024 stored bytes to be
  // inflated in one call. Empty parts go through libzip.
  if ((st.valid & kNeeded) == kNeeded && st.comp_method == ZIP_CM_DEFLATE && st.encryption_method == ZIP_EM_NONE &&
      size > 0 && size <= kWholePartLimit && st.comp_size <= size + size / 8 + 1024) {
    deflated = PartStream::Deflated{st.comp_size, st.crc};
  }
  // ZIP_FL_COMPRESSED returns the stored bytes without inflating them or checking their CRC. The
  // flag must agree with the `deflated` passed to PartStream, which does both itself.
  zip_file* file = zip_fopen_index(archive_.get(), index, deflated ? ZIP_FL_COMPRESSED : 0);
  if (!file) {
    std::string why = zip_error_strerror(zip_get_error(archive_.get()));
    throw FormatError(name + " cannot be read (" + why + ")");
  }
  return std::make_unique<PartStream>(file, name, size, deflated);
}

std::string Package::Read(std::string_view partName, std::uint64_t limit) const {
  // Checked against the directory before anything is inflated. A limit of kMaxPartSize or more
  // needs no check here, since Stream applies that one.
  if (limit < kMaxPartSize) {
    const std::uint64_t size = UncompressedSize(partName);
    if (size > limit) {
      throw FormatError(StoredName(partName) + " is too large to be read (" + std::to_string(size >> 20) +
                        " MiB inflated; no real workbook has one over " + std::to_string(limit >> 20) + " MiB)");
    }
  }
  auto stream = Stream(partName);
  std::string out;
  // The declared size is still unproven, so at most 256 MiB is reserved up front; a larger part
  // grows the string as its data arrives.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stream->DeclaredSize(), 256u << 20)));
  // ReadInto returns 0 only at the end and throws on damage, so leaving the loop means the part is
  // complete.
  while (stream->ReadInto(out, 4u << 20) > 0) {
  }
  return out;
}

}  // namespace kolvard::ooxml
