#include "automation/ooxml/save.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "automation/lock_file.h"
#include "automation/ooxml/fd_archive.h"
#include "automation/ooxml/xml_chars.h"
#include "base/atomic_file.h"
#include "base/file_facts.h"
#include "base/file_paths.h"
#ifdef _WIN32
#include "base/windows/file_api.h"
#endif

namespace kolvard::ooxml {

namespace {

std::mutex g_hookMutex;
SaveFaultHook g_hook;

int InjectedFault(SaveStep step) {
  SaveFaultHook hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_hook;
  }
  return hook ? hook(step) : 0;
}

[[noreturn]] void Fail(const std::string& what, int err) { throw std::runtime_error(what + ": " + std::strerror(err)); }

std::string FolderOf(const std::string& path) {
  std::string folder = StringOf(PathOf(path).parent_path());
  return folder.empty() ? "." : folder;
}

std::string NameOf(const std::string& path) { return StringOf(PathOf(path).filename()); }

// ".NAME.kolvard-PID-XXXXXX": the pid and the flock its writer holds tell a later save
// whether the writer is gone.
std::string TempPrefix(const std::string& name) { return "." + name + ".kolvard-"; }

void CopyBytes(int from, std::uint64_t size, app::AtomicFile& to) {
  std::vector<char> buffer(1u << 20);
  std::uint64_t at = 0;
  while (at < size) {
    ssize_t n = ::pread(from, buffer.data(), std::min<std::uint64_t>(buffer.size(), size - at), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("cannot read the workbook", errno);
    if (n == 0) throw std::runtime_error(kChangedOnDisk);
    if (int err = to.WriteAt(buffer.data(), static_cast<std::size_t>(n), static_cast<off_t>(at))) {
      Fail("cannot write " + to.Path(), err);
    }
    at += static_cast<std::uint64_t>(n);
  }
}

// A part handed to libzip already deflated. libzip's own deflating keeps the level of the
// entry it replaces (its default, 9, for every entry a spreadsheet application wrote), which
// costs many times level 4's time for a few per cent fewer bytes. A part of up to
// kWholePartLimit bytes is read whole and deflated in one call by libdeflate, faster than
// zlib for output of the same size; a larger one is read from its PartSource and deflated
// by zlib as libzip asks for it, so that it is never held whole (bench/README.md).
// Hands a part's bytes on as its source makes them, and refuses a part that XML 1.0 cannot
// hold before any of it is in place: a reader refuses the whole workbook for one such byte.
class CheckedSource : public PartSource {
 public:
  CheckedSource(PartSource& source, std::string partName) : source_(source), check_(std::move(partName)) {}
  std::uint64_t Size() const override { return source_.Size(); }
  std::size_t Read(char* out, std::size_t capacity) override {
    const std::size_t n = source_.Read(out, capacity);
    if (n == 0) {
      check_.Finish();
    } else {
      check_.Feed(out, n);
    }
    return n;
  }

 private:
  PartSource& source_;
  XmlCharsCheck check_;
};

struct StreamedPart {
  std::unique_ptr<CheckedSource> checked;
  PartSource* source = nullptr;
  zip_error_t error;
  std::string failure;  // what a PartSource threw: libzip's C code must not see it
  z_stream z{};
  int level = kDeflateLevel;
  bool open = false;
  bool whole = false;
  bool inputDone = false;
  bool finished = false;
  uLong crc = 0;
  std::uint64_t compressedSize = 0;
  std::vector<char> input;
  std::unique_ptr<char[]> deflated;  // a whole part's deflated bytes, compressedSize of them
  std::size_t handedOut = 0;
};

// Reads the whole part and deflates it into `part.deflated`. Neither buffer is filled with
// zeros first: a part of many MiB would pay for it.
void DeflateWhole(StreamedPart& part) {
  const std::size_t size = static_cast<std::size_t>(part.source->Size());
  auto plain = std::make_unique_for_overwrite<char[]>(size);
  std::size_t have = 0;
  while (have < size) {
    const std::size_t n = part.source->Read(plain.get() + have, size - have);
    if (n == 0) break;
    have += n;
  }
  char extra = 0;
  if (have != size || part.source->Read(&extra, 1) != 0) {
    throw std::runtime_error("a part to save did not give the " + std::to_string(size) + " bytes it announced");
  }
  part.crc = libdeflate_crc32(0, plain.get(), have);
  struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(part.level));
  if (!compressor) throw std::bad_alloc();
  const std::size_t bound = libdeflate_deflate_compress_bound(compressor.get(), have);
  part.deflated = std::make_unique_for_overwrite<char[]>(bound);
  part.compressedSize = libdeflate_deflate_compress(compressor.get(), plain.get(), have, part.deflated.get(), bound);
  if (part.compressedSize == 0) throw std::runtime_error("cannot deflate a part to save");
  part.inputDone = true;
}

zip_int64_t Deflated(StreamedPart& part, void* data, zip_uint64_t length) {
  if (part.whole) {
    if (!part.inputDone) DeflateWhole(part);
    const std::size_t n = static_cast<std::size_t>(
        std::min<zip_uint64_t>(length, part.compressedSize - part.handedOut));
    std::memcpy(data, part.deflated.get() + part.handedOut, n);
    part.handedOut += n;
    part.finished = part.handedOut == part.compressedSize;
    if (part.finished) part.deflated.reset();  // libzip writes the parts one after another
    return static_cast<zip_int64_t>(n);
  }
  part.z.next_out = static_cast<Bytef*>(data);
  part.z.avail_out = static_cast<uInt>(std::min<zip_uint64_t>(length, 1u << 30));
  const uInt asked = part.z.avail_out;
  while (part.z.avail_out > 0 && !part.finished) {
    if (part.z.avail_in == 0 && !part.inputDone) {
      const std::size_t n = part.source->Read(part.input.data(), part.input.size());
      if (n == 0) part.inputDone = true;
      part.crc = crc32(part.crc, reinterpret_cast<const Bytef*>(part.input.data()), static_cast<uInt>(n));
      part.z.next_in = reinterpret_cast<Bytef*>(part.input.data());
      part.z.avail_in = static_cast<uInt>(n);
    }
    const int status = deflate(&part.z, part.inputDone ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      part.finished = true;
      part.compressedSize = part.z.total_out;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      zip_error_set(&part.error, ZIP_ER_ZLIB, status);
      return -1;
    }
  }
  return static_cast<zip_int64_t>(asked - part.z.avail_out);
}

zip_int64_t StreamedPartCallback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& part = *static_cast<StreamedPart*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      part.whole = part.source->Size() <= kWholePartLimit;
      if (part.whole) return 0;
      if (deflateInit2(&part.z, part.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        zip_error_set(&part.error, ZIP_ER_MEMORY, 0);
        return -1;
      }
      part.open = true;
      part.input.resize(64u << 10);
      part.crc = crc32(0, nullptr, 0);
      return 0;
    case ZIP_SOURCE_CLOSE:
      if (part.open) deflateEnd(&part.z);
      part.open = false;
      return 0;
    case ZIP_SOURCE_READ: try { return Deflated(part, data, length);
      } catch (const std::exception& e) {
        part.failure = e.what();
        zip_error_set(&part.error, ZIP_ER_READ, 0);
        return -1;
      }
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = part.source->Size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->mtime = ::time(nullptr);
      st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_MTIME;
      if (part.finished) {
        st->crc = static_cast<zip_uint32_t>(part.crc);
        st->comp_size = part.compressedSize;
        st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
      }
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&part.error, data, length);
    case ZIP_SOURCE_FREE: return 0;  // the StreamedPart is the writer's
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: zip_error_set(&part.error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

// The level `partName` (a normalised part name) is deflated at.
int DeflateLevelFor(std::string_view partName) {
  return partName.ends_with(".rels") ? kRelationshipsDeflateLevel : kDeflateLevel;
}

void WriteArchive(const SaveBase& base, const PartSources& parts, const std::map<std::string, std::string>& storedNames,
                  const app::AtomicFile& temp) {
  int err = 0;
  zip_t* archive = OpenFdArchive(
      base.fd, static_cast<std::uint64_t>(base.identity.size), temp.Fd(),
      [&temp] { return temp.Fault(SaveStep::kWrite); }, &err);
  if (!archive) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw std::runtime_error("cannot read the package again (" + why + ")");
  }
  std::vector<std::unique_ptr<StreamedPart>> streamed;
  auto finish = [&] {
    for (auto& part : streamed) {
      if (part->open) deflateEnd(&part->z);
      zip_error_fini(&part->error);
    }
  };
  auto fail = [&](const std::string& what) {
    std::string why = zip_error_strerror(zip_get_error(archive));
    zip_discard(archive);
    finish();
    throw std::runtime_error(what + " (" + why + ")");
  };
  for (const auto& [name, bytes] : parts) {
    auto part = std::make_unique<StreamedPart>();
    part->checked = std::make_unique<CheckedSource>(*bytes, name);
    part->source = part->checked.get();
    part->level = DeflateLevelFor(name);
    zip_error_init(&part->error);
    streamed.push_back(std::move(part));
    zip_source_t* source = zip_source_function(archive, StreamedPartCallback, streamed.back().get());
    if (!source) fail("cannot prepare " + name);
    auto stored = storedNames.find(name);
    const std::string& entry = stored == storedNames.end() ? name : stored->second;
    zip_int64_t index = zip_name_locate(archive, entry.c_str(), stored == storedNames.end() ? ZIP_FL_NOCASE : 0);
    if (index >= 0) {
      if (zip_file_replace(archive, static_cast<zip_uint64_t>(index), source, 0) != 0) {
        zip_source_free(source);
        fail("cannot replace " + name);
      }
    } else {
      index = zip_file_add(archive, entry.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        zip_source_free(source);
        fail("cannot add " + name);
      }
    }
  }
  // Entries not replaced keep their bytes: libzip copies an unchanged entry's compressed
  // data as it is.
  if (zip_close(archive) != 0) {
    const zip_error_t* error = zip_get_error(archive);
    const int system = zip_error_code_system(error);
    std::string why = zip_error_strerror(const_cast<zip_error_t*>(error));
    zip_discard(archive);
    for (const auto& part : streamed) {
      if (!part->failure.empty()) {
        const std::string failure = part->failure;
        finish();
        throw std::runtime_error(failure);
      }
    }
    finish();
    if (zip_error_code_zip(error) == ZIP_ER_WRITE && system != 0) Fail("cannot write the new package", system);
    throw std::runtime_error("cannot write the new package (" + why + ")");
  }
  finish();
}

bool Unchanged(const SaveBase& base) {
  auto now = IdentityOfFd(base.fd);
  return now && *now == base.identity;
}

// The new package into `temp`: the parts, or the opened file's bytes as they are.
void WriteContent(const SaveBase& base, const PartSources& parts, const std::map<std::string, std::string>& storedNames,
                  app::AtomicFile& temp) {
  try {
    if (parts.empty()) {
      CopyBytes(base.fd, static_cast<std::uint64_t>(base.identity.size), temp);
    } else {
      WriteArchive(base, parts, storedNames, temp);
    }
  } catch (const std::runtime_error&) {
    // Bytes read from a file that another program was rewriting in place mean nothing.
    if (!Unchanged(base)) throw std::runtime_error(kChangedOnDisk);
    throw;
  }
  if (!Unchanged(base)) throw std::runtime_error(kChangedOnDisk);
}

#ifndef _WIN32

// What a save into `target` will replace: nothing (a new name), or a regular file.
struct Target {
  std::string path;  // symbolic links resolved
  bool exists = false;
  struct stat st {};
};

Target ResolveTarget(const std::string& target) {
  Target out;
  out.path = target;
  struct stat link {};
  if (::lstat(target.c_str(), &link) != 0) {
    if (errno != ENOENT) Fail("cannot look at " + target, errno);
    return out;
  }
  if (S_ISLNK(link.st_mode)) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(target, ec);
    if (ec) throw std::runtime_error(target + " is a symbolic link to a file that does not exist");
    out.path = resolved.string();
  }
  if (::stat(out.path.c_str(), &out.st) != 0) Fail("cannot look at " + out.path, errno);
  if (!S_ISREG(out.st.st_mode)) {
    throw std::runtime_error(out.path + " is not a regular file; only a regular file or a new name can be written");
  }
  out.exists = true;
  return out;
}
#endif

}  // namespace

void SetSaveFaultHook(SaveFaultHook hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

#ifdef _WIN32
namespace {

// Puts behind `fd` a handle to the same file that shares reading, writing and deleting.
int ShareWriting(int fd) {
  HANDLE shared = ::ReOpenFile(win::HandleOfFd(fd), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (shared == INVALID_HANDLE_VALUE) return win::ErrnoOf(::GetLastError());
  const int loose = win::FdOfHandle(shared, true);
  if (loose < 0) return errno;
  const int err = ::_dup2(loose, fd) == 0 ? 0 : errno;
  ::close(loose);
  return err;
}

// How many names (hard links) the file has; 1 when that cannot be told.
DWORD NamesOf(const std::string& path) {
  HANDLE handle = ::CreateFileW(win::ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 1;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  return known ? info.nNumberOfLinks : 1;
}

}  // namespace

int WritePackage(const SaveBase& base, const PartSources& parts, const std::map<std::string, std::string>& storedNames,
                 const std::string& target) {
  const bool inPlace = target == base.path;
  // A link or junction on the way is followed: its target is what is saved.
  const std::optional<std::string> resolved = win::FinalPath(target);
  const bool missing = !resolved;
  const std::string path = resolved.value_or(target);
  const std::optional<FileIdentity> there = missing ? std::nullopt : IdentityOf(path);
  if (!missing) {
    const DWORD attributes = ::GetFileAttributesW(win::ApiPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      throw std::runtime_error(path + " is not a regular file; only a regular file or a new name can be written");
    }
    if (!there) throw std::runtime_error("cannot look at " + path);
  }
  auto sameFile = [](const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode;
  };
  if (inPlace) {
    if (!there) throw std::runtime_error("the file no longer exists");
    if (!sameFile(*there, base.identity) || !Unchanged(base)) throw std::runtime_error(kChangedOnDisk);
  } else if (there && sameFile(*there, base.identity)) {
    throw std::runtime_error(path + " is the workbook itself; save it instead");
  }
  if (inPlace && parts.empty()) return -1;  // nothing to change
  if (there && IsReadOnly(path, {})) throw std::runtime_error("the file is read-only; it was left as it is");
  if (const DWORD names = there ? NamesOf(path) : 1; names > 1) {
    // ReplaceFileW puts a new file under this name alone: the other names would keep the
    // old content.
    throw std::runtime_error("the file has " + std::to_string(names - 1) +
                             " other name(s) (hard links), which a save would part from it; save it under "
                             "another name instead");
  }

  const std::string folder = FolderOf(path);
  const std::string name = NameOf(path);
  app::RemoveAbandonedTemporaries(-1, TempPrefix(name), automation::ProcessRuns, folder);
  bool replaceRefused = false;  // by the fault hook: worded as any replace that fails
  app::AtomicFile temp(-1, folder, [&replaceRefused](SaveStep step) {
    const int err = InjectedFault(step);
    if (step == SaveStep::kReplace && err != 0) replaceRefused = true;
    return err;
  });
  if (int err = temp.Begin(TempPrefix(name) + std::to_string(::getpid()) + "-")) {
    Fail("cannot create a temporary file in " + folder, err);
  }
  WriteContent(base, parts, storedNames, temp);
  if (int err = temp.Sync()) Fail("cannot write " + temp.Path() + " to disk", err);

  if (!there) {
    // A new name: never over a file another program made there meanwhile.
    if (int err = temp.CommitNew(name)) {
      if (err == EEXIST) throw std::runtime_error(path + " was created by another program meanwhile");
      Fail((replaceRefused ? "cannot replace " : "cannot create ") + path, err);
    }
  } else {
    // ReplaceFileW opens the file it replaces for writing, which the workbook's own
    // handle, shared for reading only, would refuse: that handle gives way to one that
    // shares writing, from here to the replace.
    if (inPlace) {
      if (int err = ShareWriting(base.fd)) Fail("cannot replace " + path, err);
    }
    bool notOurs = false;
    const int err = temp.CommitReplace(
        name,
        [&](HANDLE handle) {
          const auto now = IdentityOfHandle(handle);
          return now && sameFile(*now, *there) && (!inPlace || (*now == base.identity && Unchanged(base)));
        },
        &notOurs);
    if (err) Fail("cannot replace " + path, err);
    if (notOurs)
      throw std::runtime_error(inPlace ? kChangedOnDisk : path + " was replaced by another program meanwhile");
  }
  const int kept = temp.DuplicateFd();
  if (kept < 0) Fail("cannot keep the saved file open", errno);
  return kept;
}
#else
int WritePackage(const SaveBase& base, const PartSources& parts, const std::map<std::string, std::string>& storedNames,
                 const std::string& target) {
  const bool inPlace = target == base.path;
  Target to = ResolveTarget(target);
  if (inPlace) {
    if (!to.exists) throw std::runtime_error("the file no longer exists");
    struct stat opened {};
    if (::fstat(base.fd, &opened) != 0 || !SameFile(opened, to.st) || !Unchanged(base)) {
      throw std::runtime_error(kChangedOnDisk);
    }
  } else if (to.exists && to.st.st_dev == base.identity.device && to.st.st_ino == base.identity.inode) {
    throw std::runtime_error(to.path + " is the workbook itself; save it instead");
  }
  if (inPlace && parts.empty()) return -1;  // nothing to change
  if (to.exists) {
    if (IsReadOnly(to.path, to.st)) throw std::runtime_error("the file is read-only; it was left as it is");
    if (to.st.st_nlink > 1) {
      // A new file under this name would leave the other names with the old content, and
      // writing into the file itself cannot be undone half-way: neither keeps the promise.
      throw std::runtime_error("the file has " + std::to_string(to.st.st_nlink - 1) +
                               " other name(s) (hard links), which a save would part from it; save it under "
                               "another name instead");
    }
  }

  const std::string folder = FolderOf(to.path);
  const std::string name = NameOf(to.path);
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() < 0) Fail("cannot open the folder " + folder, errno);
  app::RemoveAbandonedTemporaries(dir.Get(), TempPrefix(name), automation::ProcessRuns);

  bool replaceRefused = false;  // by the fault hook: worded as any replace that fails
  app::AtomicFile temp(dir.Get(), folder, [&replaceRefused](SaveStep step) {
    const int err = InjectedFault(step);
    if (step == SaveStep::kReplace && err != 0) replaceRefused = true;
    return err;
  });
  if (int err = temp.Begin(TempPrefix(name) + std::to_string(::getpid()) + "-")) {
    Fail("cannot create a temporary file in " + folder, err);
  }
  WriteContent(base, parts, storedNames, temp);

  // The attributes come from the file being replaced: for a save in place, the one that
  // was opened; whether it is still the one at the name is settled by the swap.
  FileDescriptor other(to.exists && !inPlace ? ::open(to.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)
                                             : -1);
  if (to.exists) {
    const int existing = inPlace ? base.fd : other.Get();
    struct stat now {};
    if (existing < 0 || ::fstat(existing, &now) != 0 || !SameFile(now, to.st)) {
      throw std::runtime_error(to.path + " was replaced by another program meanwhile");
    }
    if (int err = temp.KeepAttributes(existing, now, "the workbook"))
      Fail("cannot set the permissions of " + temp.Path(), err);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    if (int err = temp.SetMode(0666 & ~mask)) Fail("cannot set the permissions of " + temp.Path(), err);
  }

  if (int err = temp.Sync()) Fail("cannot write " + temp.Path() + " to disk", err);

  if (!to.exists) {
    // A new name: never over a file another program made there meanwhile.
    if (int err = temp.CommitNew(name)) {
      if (err == EEXIST) throw std::runtime_error(to.path + " was created by another program meanwhile");
      Fail((replaceRefused ? "cannot replace " : "cannot create ") + to.path, err);
    }
    const int kept = temp.DuplicateFd();
    if (kept < 0) Fail("cannot keep the saved file open", errno);
    return kept;
  }
  bool notOurs = false;
  const int err = temp.CommitExchange(
      name, [&](const struct stat& swapped) { return SameFile(swapped, to.st) && (!inPlace || Unchanged(base)); },
      &notOurs);
  if (err) Fail("cannot replace " + to.path, err);
  if (notOurs)
    throw std::runtime_error(inPlace ? kChangedOnDisk : to.path + " was replaced by another program meanwhile");
  const int kept = temp.DuplicateFd();
  if (kept < 0) Fail("cannot keep the saved file open", errno);
  return kept;
}

#endif

}  // namespace kolvard::ooxml
