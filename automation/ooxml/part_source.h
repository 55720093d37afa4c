#pragma once

// A part's new bytes, handed out piece by piece while the package is written, so that a
// rewritten part is deflated into the output as it is made rather than held whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kolvard::ooxml {

class PartSource {
 public:
  virtual ~PartSource() = default;
  // The number of bytes Read hands out in all.
  virtual std::uint64_t Size() const = 0;
  // Up to `capacity` of the next bytes into `out`; 0 at the end. Throws std::runtime_error.
  virtual std::size_t Read(char* out, std::size_t capacity) = 0;
};

// A part whose new bytes are made whole (the small parts: styles, relationships, types).
std::unique_ptr<PartSource> BytesSource(std::string bytes);

}  // namespace kolvard::ooxml
