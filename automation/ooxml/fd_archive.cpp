/*
 * Lets libzip read an archive from one file descriptor and write its replacement to another.
 * OpenFdArchive builds an FdSource and hands it to libzip with Callback, which libzip then calls
 * for each operation; ReadAt and WriteAt move the bytes. Reading and writing keep separate
 * positions in the FdSource, so libzip can copy old entries while it writes new ones. Errors are
 * stored in the FdSource and fetched by libzip through ZIP_SOURCE_ERROR.
 */
#include "automation/ooxml/fd_archive.h"

#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include "base/windows/file_api.h"
#endif

namespace kolvard::ooxml {

namespace {

struct FdSource {
  int readFd = -1;
  std::uint64_t size = 0;
  std::uint64_t readAt = 0;
  int writeFd = -1;
  std::uint64_t writeAt = 0;
  std::uint64_t writeEnd = 0;
  WriteFault fault;
  zip_error_t error;
};

// The -1 tells libzip that the command failed; it then asks for the details stored here.
zip_int64_t Fail(FdSource& source, int zipError, int systemError) {
  zip_error_set(&source.error, zipError, systemError);
  return -1;
}

zip_int64_t ReadAt(FdSource& source, void* data, zip_uint64_t length) {
  if (source.readAt >= source.size) return 0;
  // Cannot underflow, because readAt is below size here. With size 100 and readAt 90, a request
  // for 64 bytes becomes 10.
  if (length > source.size - source.readAt) length = source.size - source.readAt;
  auto* out = static_cast<char*>(data);
  zip_uint64_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(source.readFd, out + got, length - got, static_cast<off_t>(source.readAt + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(source, ZIP_ER_READ, errno);
    if (n == 0) break;  // the file shrank under us: libzip reports the archive as damaged
    got += static_cast<zip_uint64_t>(n);
  }
  // Moved only on success, so a failed read leaves the position where it was.
  source.readAt += got;
  return static_cast<zip_int64_t>(got);
}

zip_int64_t WriteAt(FdSource& source, const void* data, zip_uint64_t length) {
  // Asked once per write command, before any byte of it is written, not once per pwrite.
  if (source.fault) {
    if (int injected = source.fault()) return Fail(source, ZIP_ER_WRITE, injected);
  }
  const auto* in = static_cast<const char*>(data);
  zip_uint64_t done = 0;
  while (done < length) {
    ssize_t n = ::pwrite(source.writeFd, in + done, length - done, static_cast<off_t>(source.writeAt + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(source, ZIP_ER_WRITE, errno);
    done += static_cast<zip_uint64_t>(n);
  }
  source.writeAt += done;
  // Highest offset reached, not the current one: after 500 bytes, seeking back to 100 and writing
  // 20 gives writeAt 120 and writeEnd still 500.
  if (source.writeAt > source.writeEnd) source.writeEnd = source.writeAt;
  return static_cast<zip_int64_t>(done);
}

zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& source = *static_cast<FdSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN: source.readAt = 0; return 0;
    case ZIP_SOURCE_READ: return ReadAt(source, data, length);
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = source.size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&source.error, data, length);
    // The one place that frees the state once libzip holds the source.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&source.error);
      delete &source;
      return 0;
    case ZIP_SOURCE_SEEK: {
      // Rejects a position outside 0 to size and records the error itself, so -1 is enough.
      zip_int64_t at = zip_source_seek_compute_offset(source.readAt, source.size, data, length, &source.error);
      if (at < 0) return -1;
      source.readAt = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(source.readAt);
    // Without a write descriptor libzip is told it can read and seek but not write.
    case ZIP_SOURCE_SUPPORTS: return source.writeFd >= 0 ? ZIP_SOURCE_SUPPORTS_WRITABLE : ZIP_SOURCE_SUPPORTS_SEEKABLE;
    case ZIP_SOURCE_BEGIN_WRITE: source.writeAt = source.writeEnd = 0; return 0;
    case ZIP_SOURCE_WRITE: return WriteAt(source, data, length);
    case ZIP_SOURCE_SEEK_WRITE: {
      zip_int64_t at = zip_source_seek_compute_offset(source.writeAt, source.writeEnd, data, length, &source.error);
      if (at < 0) return -1;
      source.writeAt = static_cast<std::uint64_t>(at);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(source.writeAt);
    case ZIP_SOURCE_COMMIT_WRITE:
      // What was written is cut to its length; replacing the file is the caller's step.
#ifdef _WIN32
      if (int err = ::_chsize_s(source.writeFd, static_cast<long long>(source.writeEnd))) {
        return Fail(source, ZIP_ER_WRITE, err);
      }
#else
      if (::ftruncate(source.writeFd, static_cast<off_t>(source.writeEnd)) != 0) {
        return Fail(source, ZIP_ER_WRITE, errno);
      }
#endif
      return 0;
    // Bytes already sent to writeFd stay there; nothing is undone.
    case ZIP_SOURCE_ROLLBACK_WRITE: return 0;
    case ZIP_SOURCE_REMOVE:
      // An archive left with no entries: never removes the caller's file.
      return Fail(source, ZIP_ER_OPNOTSUPP, 0);
    default: return Fail(source, ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip* OpenFdArchive(int readFd, std::uint64_t size, int writeFd, WriteFault fault, int* error) {
  auto* state = new FdSource;
  state->readFd = readFd;
  state->size = size;
  state->writeFd = writeFd;
  state->fault = std::move(fault);
  zip_error_init(&state->error);
  zip_error_t failure;
  zip_error_init(&failure);
  zip_source_t* source = zip_source_function_create(Callback, state, &failure);
  // No source exists yet to send ZIP_SOURCE_FREE, so the state is released by hand.
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
    *error = zip_error_code_zip(&failure);
    zip_error_fini(&failure);
    return nullptr;
  }
  zip_t* archive = zip_open_from_source(source, writeFd >= 0 ? 0 : ZIP_RDONLY, &failure);
  if (!archive) {
    *error = zip_error_code_zip(&failure);
    zip_error_fini(&failure);
    // Still ours after a failed open. Freeing it runs ZIP_SOURCE_FREE, which deletes the state, so
    // deleting it here too would free it twice.
    zip_source_free(source);
    return nullptr;
  }
  zip_error_fini(&failure);
  return archive;
}

}  // namespace kolvard::ooxml
