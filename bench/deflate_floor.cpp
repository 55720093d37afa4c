// deflate_floor: what rewriting one part of a package costs at the least, and what each
// compressor makes of it.
//
//   deflate_floor [--repeat N] [--min BYTES] [--quiet] [--floor-only] FILE.xlsx [PART...]
//
// For each part (default: every deflated entry of at least --min bytes, 64 KiB unless
// given) prints its size, its stored
// compressed size, the time to inflate its stored bytes, and for zlib and libdeflate at
// several levels the time to deflate it and the compressed size. Inflating the stored bytes
// and deflating them again with zlib at level 6 is the floor of any tool that rewrites the
// part. Times are the fastest of N runs (default 5). The last lines total the sizes over
// the parts: --quiet prints only those. --floor-only does the floor's work alone (zlib's
// inflating and its level 6) and prints only the floor, so that the whole process can be
// timed against a job in pairs (hyperfine, or /usr/bin/time in turns), which keeps the
// ratio honest when the machine's speed drifts.

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double FastestMs(int repeat, F&& f) {
  double best = 1e300;
  for (int i = 0; i < repeat; ++i) {
    auto start = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

std::string StoredBytes(zip_t* archive, zip_uint64_t index, zip_uint64_t size) {
  zip_file_t* file = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
  if (!file) return {};
  std::string out(size, '\0');
  zip_int64_t got = zip_fread(file, out.data(), size);
  zip_fclose(file);
  out.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return out;
}

std::string Inflate(const std::string& stored, std::size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
  z.avail_in = static_cast<uInt>(stored.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Deflated in 64 KiB output chunks, as a streaming writer would.
std::size_t ZlibDeflate(const std::string& in, int level) {
  std::vector<unsigned char> chunk(1 << 16);
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::size_t total = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = deflate(&z, Z_FINISH);
    total += chunk.size() - z.avail_out;
  }
  deflateEnd(&z);
  return total;
}

std::size_t LibdeflateDeflate(const std::string& in, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<char> out(libdeflate_deflate_compress_bound(c, in.size()));
  std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  std::uint64_t minSize = 64u << 10;
  bool quiet = false;
  bool floorOnly = false;
  int at = 1;
  while (at < argc && argv[at][0] == '-') {
    if (at + 1 < argc && std::strcmp(argv[at], "--repeat") == 0) {
      repeat = std::max(1, std::atoi(argv[++at]));
    } else if (at + 1 < argc && std::strcmp(argv[at], "--min") == 0) {
      minSize = std::strtoull(argv[++at], nullptr, 10);
    } else if (std::strcmp(argv[at], "--quiet") == 0) {
      quiet = true;
    } else if (std::strcmp(argv[at], "--floor-only") == 0) {
      floorOnly = quiet = true;
    } else {
      break;
    }
    ++at;
  }
  if (at >= argc) {
    std::fprintf(stderr,
                 "usage: deflate_floor [--repeat N] [--min BYTES] [--quiet] [--floor-only] FILE.xlsx [PART...]\n");
    return 2;
  }
  int err = 0;
  zip_t* archive = zip_open(argv[at], ZIP_RDONLY, &err);
  if (!archive) {
    std::fprintf(stderr, "deflate_floor: cannot open %s\n", argv[at]);
    return 1;
  }
  std::vector<std::string> parts(argv + at + 1, argv + argc);
  if (parts.empty()) {
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t st;
      if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 && st.size >= minSize &&
          st.comp_method == ZIP_CM_DEFLATE) {
        parts.emplace_back(st.name);
      }
    }
  }
  double floorMs = 0;
  std::size_t totalPlain = 0, totalStored = 0;
  std::size_t zlibTotal[10] = {}, libdeflateTotal[13] = {};
  for (const std::string& part : parts) {
    zip_stat_t st;
    zip_int64_t index = zip_name_locate(archive, part.c_str(), 0);
    if (index < 0 || zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        st.comp_method != ZIP_CM_DEFLATE) {
      std::fprintf(stderr, "deflate_floor: no deflated part %s\n", part.c_str());
      continue;
    }
    const std::string stored = StoredBytes(archive, static_cast<zip_uint64_t>(index), st.comp_size);
    std::string plain;
    const double inflateMs = FastestMs(repeat, [&] { plain = Inflate(stored, st.size); });
    if (floorOnly) {
      floorMs += inflateMs + FastestMs(repeat, [&] { ZlibDeflate(plain, 6); });
      continue;
    }
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::string scratch(st.size, '\0');
    const double ldInflateMs = FastestMs(repeat, [&] {
      std::size_t n = 0;
      libdeflate_deflate_decompress(d, stored.data(), stored.size(), scratch.data(), scratch.size(), &n);
    });
    libdeflate_free_decompressor(d);
    totalPlain += plain.size();
    totalStored += stored.size();
    if (!quiet) {
      std::printf("%s: %zu bytes, stored %zu; inflate zlib %.1f ms, libdeflate %.1f ms\n", part.c_str(), plain.size(),
                  stored.size(), inflateMs, ldInflateMs);
    }
    for (int level : {1, 3, 6, 9}) {
      std::size_t size = 0;
      const double ms = FastestMs(repeat, [&] { size = ZlibDeflate(plain, level); });
      zlibTotal[level] += size;
      if (!quiet) std::printf("  zlib       level %d: %8.1f ms %10zu bytes\n", level, ms, size);
      if (level == 6) floorMs += inflateMs + ms;
    }
    for (int level : {1, 3, 4, 5, 6, 9, 12}) {
      std::size_t size = 0;
      const double ms = FastestMs(repeat, [&] { size = LibdeflateDeflate(plain, level); });
      libdeflateTotal[level] += size;
      if (!quiet) std::printf("  libdeflate level %d: %7.1f ms %10zu bytes\n", level, ms, size);
    }
  }
  if (!floorOnly) {
    std::printf(
        "total: %zu bytes, stored %zu; zlib 1/3/6/9: %zu %zu %zu %zu; libdeflate 1/3/4/5/6/9/12: %zu %zu %zu %zu %zu "
        "%zu "
        "%zu\n",
        totalPlain, totalStored, zlibTotal[1], zlibTotal[3], zlibTotal[6], zlibTotal[9], libdeflateTotal[1],
        libdeflateTotal[3], libdeflateTotal[4], libdeflateTotal[5], libdeflateTotal[6], libdeflateTotal[9],
        libdeflateTotal[12]);
  }
  std::printf("floor (zlib inflate + zlib level 6 deflate, the parts above): %.1f ms\n", floorMs);
  zip_close(archive);
  return 0;
}
