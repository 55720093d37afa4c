#pragma once

// One raw deflate stream made from several pieces deflated at once, each on a thread of
// its own: a part's bytes are split, every piece but the last is deflated while the next
// piece is still being made, and the pieces' streams are joined. A joined stream is one
// ordinary deflate stream: every piece's last block is marked as not the last, and an
// empty stored block brings the next piece's first block to a whole byte.

#include <cstddef>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace kolvard::ooxml {

class PieceDeflate {
 public:
  explicit PieceDeflate(int level);
  ~PieceDeflate();
  PieceDeflate(const PieceDeflate&) = delete;
  PieceDeflate& operator=(const PieceDeflate&) = delete;

  // A piece that more will follow, deflated on a thread of its own. The bytes must stay
  // where they are until Finish returns.
  void Add(const char* plain, std::size_t size);
  // Deflates the last piece on this thread, waits for the others and returns the joined
  // stream's size; `out` holds it. Throws std::runtime_error (or a piece's thread's failure).
  std::size_t Finish(const char* plain, std::size_t size, std::unique_ptr<char[]>& out);

  // How many pieces a part of `size` bytes is worth splitting into on this machine: one
  // under a MiB or with a single processor to run on.
  static int PiecesFor(std::size_t size);
  // Where the `index`th of `pieces` pieces of `size` bytes ends (counting from 1). The last
  // piece is the largest: the others' threads also walk their streams to join them.
  static std::size_t PieceEnd(std::size_t size, int pieces, int index);

 private:
  struct Output;
  struct Piece {
    std::unique_ptr<Output> output;
    std::exception_ptr failure;
    std::thread thread;
  };
  void Wait();

  int level_;
  std::vector<std::unique_ptr<Piece>> pieces_;
};

}  // namespace kolvard::ooxml
