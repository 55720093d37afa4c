#pragma once

// A worksheet part written back with its edits spliced into the original bytes: the
// original is inflated again from the package as the new part is read out, so neither the
// old nor the new part is ever held whole. Everything between the edits is copied byte for
// byte.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "automation/ooxml/package.h"
#include "automation/ooxml/part_source.h"

namespace kolvard::ooxml {

// Where a cell's start tag gets its style: the raw value of its `s` attribute, or the place
// where one is inserted (before "/>" or ">"). Offsets from the tag's '<'.
struct StyleAttributeAt {
  bool present = false;
  std::uint32_t begin = 0;  // present: the value's [begin, end); else begin = end = insertion
  std::uint32_t end = 0;
  std::string_view value;  // present: the value as written (valid while the tag is)
};
StyleAttributeAt FindStyleAttribute(std::string_view tag);

// One edit: bytes [start, end) of the original give way to `text`; or, with `restyle`,
// the cell's start tag [start, end) keeps its bytes but has its style set to `xf`.
struct SheetEdit {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string text;
  bool restyle = false;
  std::uint32_t xf = 0;
  StyleAttributeAt style;  // restyle: as found when the edit was made (value not kept)
  bool same = false;       // the edit leaves the bytes as they were
};

class SheetSplice : public PartSource {
 public:
  // `edits` in any order, not overlapping.
  SheetSplice(std::unique_ptr<PartStream> original, std::uint64_t originalSize, std::vector<SheetEdit> edits,
              std::string partName);
  // The same over the original's bytes at hand, which must outlive the splice.
  SheetSplice(std::string_view original, std::vector<SheetEdit> edits, std::string partName);
  // Whether the part comes out other than it went in.
  bool ChangesAnything() const { return changes_; }
  std::uint64_t Size() const override { return size_; }
  std::size_t Read(char* out, std::size_t capacity) override;

 private:
  // The original's bytes [at, at + n) in the window; throws when the part ends before.
  std::string_view Original(std::uint64_t at, std::uint64_t n);
  void Render(const SheetEdit& edit);

  // Sizes the edits and sorts them.
  void Prepare();

  std::unique_ptr<PartStream> original_;
  std::string_view held_;  // the original, when it is at hand whole
  std::uint64_t originalSize_;
  std::vector<SheetEdit> edits_;
  std::string partName_;
  std::uint64_t size_ = 0;
  bool changes_ = false;

  std::string window_;  // original bytes from windowStart_
  std::uint64_t windowStart_ = 0;
  std::uint64_t pos_ = 0;  // original bytes handed out or replaced so far
  std::size_t next_ = 0;   // the next edit
  std::string pending_;    // an edit's bytes not yet handed out
  std::size_t pendingAt_ = 0;
};

}  // namespace kolvard::ooxml
