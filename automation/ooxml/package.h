#pragma once

// The zip container of a workbook: entry lookup by part name, whole and streamed reads,
// and what a file is when it is not a package we can open.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct zip;
struct zip_file;
struct zip_stat;

namespace kolvard::ooxml {

// No part of a workbook is read past this size: larger claims are damage or a zip bomb.
inline constexpr std::uint64_t kMaxPartSize = 4ull << 30;
// Parts parsed whole into a tree (styles, workbook, relationships, content types) take many
// times their size in memory; the largest seen in real workbooks is under 100 KB.
inline constexpr std::uint64_t kMaxParsedPartSize = 64ull << 20;
// A part up to this size is inflated and deflated whole, in memory, by libdeflate (about
// twice zlib's speed each way); a larger one is streamed through zlib so that memory stays
// bounded on big sheets.
inline constexpr std::uint64_t kWholePartLimit = std::uint64_t{16} << 20;

// What identifies the file on disk, to notice that someone else replaced or changed it.
// On Windows: the volume serial number, the file index and the last write time.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);
std::optional<FileIdentity> IdentityOfFd(int fd);
#ifdef _WIN32
std::optional<FileIdentity> IdentityOfHandle(void* handle);
#endif

// Normalised form of a part name for lookups: no leading '/', '\' as '/', ASCII lower case.
std::string NormalizePartName(std::string_view name);

class PartStream {
 public:
  // What is needed to inflate a part whole from its stored bytes.
  struct Deflated {
    std::uint64_t storedSize;
    std::uint32_t crc;
  };
  // `file` gives the inflated bytes, or the stored deflate stream when `deflated` is set.
  PartStream(zip_file* file, std::string partName, std::uint64_t size, std::optional<Deflated> deflated = {});
  ~PartStream();
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;
  // Appends up to `max` bytes to `out`; returns how many (0 at the end). A part inflated
  // whole comes in one piece, whatever `max`.
  std::size_t ReadInto(std::string& out, std::size_t max);
  std::uint64_t DeclaredSize() const { return size_; }

 private:
  std::size_t InflateWholeInto(std::string& out);

  zip_file* file_;
  std::string partName_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  std::optional<Deflated> deflated_;
};

class Package {
 public:
  // Opens the package read-only. Throws FormatError whose message says what the file is
  // when it is not an OOXML package ("it is an Excel 97-2003 workbook (.xls)...").
  explicit Package(const std::string& path);
  // The same over a file already open for reading (the package takes the descriptor):
  // everything is read from that file, whatever later happens to its name.
  Package(const std::string& path, int fd);
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  const std::string& Path() const { return path_; }
  const FileIdentity& Identity() const { return identity_; }
  // The open file the package is read from.
  int Fd() const { return fd_; }

  bool Has(std::string_view partName) const { return Find(partName).has_value(); }
  std::optional<std::uint64_t> Find(std::string_view partName) const;
  // The entry name as stored in the zip, for a part that exists.
  std::string StoredName(std::string_view partName) const;
  std::uint64_t UncompressedSize(std::string_view partName) const;
  // Every part name as stored, in archive order.
  const std::vector<std::string>& Entries() const { return entries_; }

  // The whole part; FormatError "<part> is missing" when absent, and when it inflates to
  // more than `limit` bytes.
  std::string Read(std::string_view partName, std::uint64_t limit = kMaxPartSize) const;
  std::unique_ptr<PartStream> Stream(std::string_view partName) const;

 private:
  std::uint64_t IndexOrThrow(std::string_view partName) const;
  // The entry's directory record; `index` is that of `partName`.
  struct zip_stat StatOf(std::string_view partName, std::uint64_t index) const;
  void Open();
  void OpenOrClose();

  struct ArchiveCloser {
    void operator()(zip* archive) const;
  };

  std::string path_;
  int fd_ = -1;
  FileIdentity identity_;
  std::unique_ptr<zip, ArchiveCloser> archive_;
  std::vector<std::string> entries_;
  std::unordered_map<std::string, std::uint64_t> index_;
};

}  // namespace kolvard::ooxml
