// A part deflated in pieces on several threads and joined must be one deflate stream that
// any inflater reads back whole, whatever bit each piece's stream happened to end on.
#include "automation/ooxml/piece_deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kolvard::ooxml {
namespace {

// zlib's inflating, which stops at the first block marked last: it must end exactly at the
// stream's end with all of `plain`.
void ExpectInflatesTo(const char* stream, std::size_t size, const std::string& plain) {
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  std::string out(plain.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream));
  z.avail_in = static_cast<uInt>(size);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const std::size_t produced = out.size() - z.avail_out;
  const uInt left = z.avail_in;
  inflateEnd(&z);
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(left, 0u);
  out.resize(produced);
  EXPECT_TRUE(out == plain) << "inflated " << produced << " bytes of " << plain.size();

  // libdeflate's inflater, a second reader with its own checks.
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                                 libdeflate_free_decompressor);
  std::string again(plain.size(), '\0');
  std::size_t inUsed = 0;
  std::size_t outUsed = 0;
  EXPECT_EQ(libdeflate_deflate_decompress_ex(d.get(), stream, size, again.data(), again.size(), &inUsed, &outUsed),
            LIBDEFLATE_SUCCESS);
  EXPECT_EQ(inUsed, size);
  EXPECT_EQ(outUsed, plain.size());
  EXPECT_TRUE(again == plain);
}

std::string SheetLike(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string text;
  for (int row = 1; text.size() < size; ++row) {
    text += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\" t=\"s\" s=\"" +
            std::to_string(random() % 7) + "\"><v>" + std::to_string(random() % 100000) + "</v></c></row>";
  }
  text.resize(size);
  return text;
}

std::string Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Deflated(const std::string& plain, const std::vector<std::size_t>& cuts, int level = 4) {
  PieceDeflate deflate(level);
  std::size_t start = 0;
  for (std::size_t cut : cuts) {
    deflate.Add(plain.data() + start, cut - start);
    start = cut;
  }
  std::unique_ptr<char[]> out;
  const std::size_t size = deflate.Finish(plain.data() + start, plain.size() - start, out);
  return std::string(out.get(), size);
}

TEST(PieceDeflate, JoinedPiecesInflateToTheWhole) {
  struct Case {
    const char* what;
    std::string plain;
    std::vector<std::size_t> cuts;
  };
  const std::string sheet = SheetLike(3 << 20, 1);
  const std::string noise = Noise(300000, 2);  // stored blocks: pieces end on whole bytes
  std::string mixed = SheetLike(200000, 3) + Noise(70000, 4) + std::string(90000, 'x') + SheetLike(100000, 5);
  const std::vector<Case> cases = {
      {"one piece", sheet, {}},
      {"two pieces", sheet, {sheet.size() * 42 / 100}},
      {"four pieces", sheet, {1000000, 1900000, 2500000}},
      {"pieces of noise", noise, {100000, 200001}},
      {"sheet, noise and a run of one byte", mixed, {150000, 230000, 300000, 400000}},
      {"a piece of one byte first", sheet.substr(0, 5000), {1}},
      {"an empty piece between two", sheet.substr(0, 5000), {2500, 2500}},
      {"an empty last piece", sheet.substr(0, 5000), {5000}},
      {"nothing at all", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string stream = Deflated(c.plain, c.cuts);
    ExpectInflatesTo(stream.data(), stream.size(), c.plain);
  }
}

// Where a piece's stream ends within its last byte moves with its length; a hundred lengths
// of each kind meet every one of the eight bit positions many times over.
TEST(PieceDeflate, JoinsAtEveryBitAPieceCanEndOn) {
  const std::string text = SheetLike(60000, 6);
  const std::string noise = Noise(60000, 7);
  for (const std::string* plain : {&text, &noise}) {
    for (std::size_t cut = 20000; cut < 20100; ++cut) {
      SCOPED_TRACE("first piece " + std::to_string(cut) + " bytes" + (plain == &noise ? " of noise" : ""));
      for (int level : {1, 4}) {
        const std::string stream = Deflated(*plain, {cut / 2, cut}, level);
        ExpectInflatesTo(stream.data(), stream.size(), *plain);
      }
      if (HasFailure()) return;
    }
  }
}

// The pieces cost little beside deflating the whole: the joins' empty blocks and each
// piece's fresh start.
TEST(PieceDeflate, PiecesAddLittleToTheSize) {
  const std::string sheet = SheetLike(4 << 20, 8);
  const std::size_t whole = Deflated(sheet, {}).size();
  const std::size_t pieces = Deflated(sheet, {sheet.size() / 4, sheet.size() / 2, sheet.size() * 3 / 4}).size();
  EXPECT_LT(pieces, whole + whole / 100);
}

}  // namespace
}  // namespace kolvard::ooxml
