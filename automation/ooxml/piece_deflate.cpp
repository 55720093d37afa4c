#include "automation/ooxml/piece_deflate.h"

#include <libdeflate.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kolvard::ooxml {

namespace {

// An empty stored block after a piece's last block: at most three header bits that do not
// fit in its last byte, then the stored block's four length bytes.
constexpr std::size_t kJoinSlack = 5;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

// A piece's compressor and output, made on the thread that splits the part: a new thread's
// first allocations come from a fresh arena whose every page faults on first touch.
struct PieceDeflate::Output {
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor;
  std::unique_ptr<char[]> bytes;
  std::size_t bound = 0;
  std::size_t size = 0;

  Output(int level, std::size_t plainSize) : compressor(libdeflate_alloc_compressor(level)) {
    if (!compressor) throw std::bad_alloc();
    bound = libdeflate_deflate_compress_bound(compressor.get(), plainSize);
    bytes = std::make_unique_for_overwrite<char[]>(bound + kJoinSlack);
  }

  void Deflate(const char* plain, std::size_t plainSize) {
    size = libdeflate_deflate_compress(compressor.get(), plain, plainSize, bytes.get(), bound);
    if (size == 0) throw std::runtime_error("cannot deflate a part of " + std::to_string(plainSize) + " bytes");
  }
};

namespace {

[[noreturn]] void CannotJoin() { throw std::runtime_error("cannot join the pieces of a deflated part"); }

// Turns a whole raw deflate stream into one that more blocks may follow: its last block is
// found by inflating it a block at a time (zlib stops at every block's end when asked to),
// that block's last-block bit is cleared, and an empty stored block is appended so that
// the stream ends on a whole byte. `stream` has room for kJoinSlack more bytes; returns the
// new size.
std::size_t LeaveOpen(unsigned char* stream, std::size_t size) {
  if (size == 0 || size > UINT_MAX) CannotJoin();
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
  std::unique_ptr<unsigned char[]> scratch = std::make_unique_for_overwrite<unsigned char[]>(1u << 16);
  z.next_in = stream;
  z.avail_in = static_cast<uInt>(size);
  std::size_t lastHeader = 0;  // bit offset of the header of the block being inflated
  std::size_t end = 0;         // bit offset just past the last block
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = scratch.get();
    z.avail_out = 1u << 16;
    status = inflate(&z, Z_BLOCK);
    // On each return data_type holds the unused bits of the last byte read, 64 while in the
    // last block and 128 just after a block's end-of-block code.
    if (status == Z_OK && (z.data_type & 128) != 0) {
      const std::size_t at = (size - z.avail_in) * 8 - static_cast<std::size_t>(z.data_type & 7);
      if ((z.data_type & 64) != 0) {
        end = at;
      } else {
        lastHeader = at;
      }
    }
  }
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole || end == 0 || end <= lastHeader || end > size * 8 || end <= (size - 1) * 8) CannotJoin();
  const unsigned char finalBit = static_cast<unsigned char>(1u << (lastHeader % 8));
  if ((stream[lastHeader / 8] & finalBit) == 0) CannotJoin();
  stream[lastHeader / 8] &= static_cast<unsigned char>(~finalBit);

  // The stored block's header (not last, type 0) and its padding are zero bits after the
  // stream's last bit; its lengths are 0 and their complement.
  const unsigned used = static_cast<unsigned>(end - (size - 1) * 8);  // 1..8 bits of the last byte
  stream[size - 1] &= static_cast<unsigned char>((1u << used) - 1u);
  if (8 - used < 3) stream[size++] = 0;
  static constexpr unsigned char kEmptyStored[] = {0x00, 0x00, 0xff, 0xff};
  std::memcpy(stream + size, kEmptyStored, sizeof kEmptyStored);
  return size + sizeof kEmptyStored;
}

}  // namespace

PieceDeflate::PieceDeflate(int level) : level_(level) {}

PieceDeflate::~PieceDeflate() { Wait(); }

void PieceDeflate::Wait() {
  for (auto& piece : pieces_) {
    if (piece->thread.joinable()) piece->thread.join();
  }
}

void PieceDeflate::Add(const char* plain, std::size_t size) {
  auto piece = std::make_unique<Piece>();
  piece->output = std::make_unique<Output>(level_, size);
  Piece* p = piece.get();
  pieces_.push_back(std::move(piece));
  auto work = [p, plain, size] {
    try {
      Output& output = *p->output;
      output.Deflate(plain, size);
      output.size = LeaveOpen(reinterpret_cast<unsigned char*>(output.bytes.get()), output.size);
    } catch (...) {
      p->failure = std::current_exception();
    }
  };
  try {
    p->thread = std::thread(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had (a process limit): the piece is deflated here
  }
}

std::size_t PieceDeflate::Finish(const char* plain, std::size_t size, std::unique_ptr<char[]>& out) {
  std::exception_ptr failure;
  std::unique_ptr<Output> last;
  try {
    last = std::make_unique<Output>(level_, size);
    last->Deflate(plain, size);
  } catch (...) {
    failure = std::current_exception();
  }
  Wait();
  if (failure) std::rethrow_exception(failure);
  std::size_t total = last->size;
  for (const auto& piece : pieces_) {
    if (piece->failure) std::rethrow_exception(piece->failure);
    total += piece->output->size;
  }
  if (pieces_.empty()) {
    out = std::move(last->bytes);
    return total;
  }
  out = std::make_unique_for_overwrite<char[]>(total);
  char* at = out.get();
  for (const auto& piece : pieces_) {
    std::memcpy(at, piece->output->bytes.get(), piece->output->size);
    at += piece->output->size;
  }
  std::memcpy(at, last->bytes.get(), last->size);
  pieces_.clear();
  return total;
}

std::size_t PieceDeflate::PieceEnd(std::size_t size, int pieces, int index) {
  // The other pieces' threads also walk their streams to join them (a quarter of the time
  // of deflating at level 4) and start cold: a last piece 1.35 times the others finished
  // the benchmark's 20,000-row sheet soonest (2 pieces: 40-44 % before the cut).
  const auto n = static_cast<std::uint64_t>(pieces);
  return static_cast<std::size_t>(static_cast<std::uint64_t>(size) * 100u * static_cast<std::uint64_t>(index) /
                                  (n * 100u + 35u));
}

int PieceDeflate::PiecesFor(std::size_t size) {
  // Smaller pieces still deflate sooner (a 333 KB sheet part: 1.6 ms whole, 1.0 ms in two),
  // but the job around them barely gains: at 5,000 rows, pieces of a quarter MiB gave 0.98
  // of the wall time for 1.04 of the CPU. Under 175 KB two pieces are slower than one.
  constexpr std::size_t kSmallest = 1u << 20;
  constexpr int kMost = 4;
  if (size < 2 * kSmallest) return 1;
  cpu_set_t set;
  int cpus = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
  return static_cast<int>(std::min<std::size_t>(
      {static_cast<std::size_t>(std::max(cpus, 1)), static_cast<std::size_t>(kMost), size / kSmallest}));
}

}  // namespace kolvard::ooxml
