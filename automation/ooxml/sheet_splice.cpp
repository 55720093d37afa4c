/*
 * Writes a worksheet part out front to back, copying the original's bytes and swapping in each
 * edit where it starts. Both constructors end in Prepare, which orders the edits and works out the
 * exact output size before a byte is read. Read then alternates between original bytes fetched
 * through Original and edit bytes laid down by Render. The position in the original moves only
 * forward, so a splice can be read out once.
 */
#include "automation/ooxml/sheet_splice.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "automation/ooxml/xml_tokenizer.h"

namespace kolvard::ooxml {

namespace {

// Reads of the original and the window's growth: large enough that the inflater's calls
// cost nothing, small enough that memory stays a fraction of the part.
constexpr std::size_t kChunk = 256u << 10;

class Bytes : public PartSource {
 public:
  explicit Bytes(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t Read(char* out, std::size_t capacity) override {
    // at_ stops at the size, so the subtraction cannot wrap, and reads past the end return 0.
    const std::size_t n = std::min(capacity, bytes_.size() - at_);
    std::memcpy(out, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

std::string XfText(std::uint32_t xf) {
  // A 32-bit number has at most 10 digits, so the conversion always fits and ec needs no check.
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, xf);
  return std::string(digits, end);
}

}  // namespace

std::unique_ptr<PartSource> BytesSource(std::string bytes) { return std::make_unique<Bytes>(std::move(bytes)); }

StyleAttributeAt FindStyleAttribute(std::string_view tag) {
  StyleAttributeAt at;
  ForEachTagAttribute(tag, [&](std::string_view name, std::size_t begin, std::size_t end) {
    if (name != "s") return false;
    at.present = true;
    at.begin = static_cast<std::uint32_t>(begin);
    at.end = static_cast<std::uint32_t>(end);
    at.value = tag.substr(begin, end - begin);
    return true;
  });
  if (at.present) return at;
  // Without an `s`, begin and end meet at the insertion point. In `<c r="A1"/>`, 11 bytes long,
  // that is offset 9, just before the slash.
  std::size_t insertAt = tag.size() - 1;  // before '>'
  if (insertAt > 0 && tag[insertAt - 1] == '/') --insertAt;
  at.begin = at.end = static_cast<std::uint32_t>(insertAt);
  return at;
}

SheetSplice::SheetSplice(std::unique_ptr<PartStream> original, std::uint64_t originalSize, std::vector<SheetEdit> edits,
                         std::string partName)
    : original_(std::move(original)),
      originalSize_(originalSize),
      edits_(std::move(edits)),
      partName_(std::move(partName)) {
  Prepare();
}

// original_ stays null here, which is how Original knows to serve from held_.
SheetSplice::SheetSplice(std::string_view original, std::vector<SheetEdit> edits, std::string partName)
    : held_(original), originalSize_(original.size()), edits_(std::move(edits)), partName_(std::move(partName)) {
  Prepare();
}

void SheetSplice::Prepare() {
  // The edits of a pass down a column come in order: sorting them anyway moved every one
  // through a buffer.
  const auto byStart = [](const SheetEdit& a, const SheetEdit& b) { return a.start < b.start; };
  // The sort is stable, so insertions at the same offset come out in the order given.
  if (!std::is_sorted(edits_.begin(), edits_.end(), byStart)) std::stable_sort(edits_.begin(), edits_.end(), byStart);
  size_ = originalSize_;
  for (const SheetEdit& e : edits_) {
    std::uint64_t length = e.text.size();
    if (e.restyle) {
      const std::uint64_t digits = XfText(e.xf).size();
      // This has to match what Render writes: a new attribute costs its digits plus 5 bytes for
      // the space, `s`, `=` and two quotes. `<c r="A1">` with xf 12 grows from 10 to 17 bytes.
      // When fewer digits replace more, the unsigned difference wraps and the addition brings it
      // back.
      length = (e.end - e.start) + (e.style.present ? digits - (e.style.end - e.style.begin) : digits + 5);
    }
    size_ = size_ - (e.end - e.start) + length;
    if (!e.same) changes_ = true;
  }
}

std::string_view SheetSplice::Original(std::uint64_t at, std::uint64_t n) {
  if (!original_) {
    if (at + n > held_.size()) throw std::runtime_error(partName_ + " is shorter than when it was read");
    return held_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
  }
  // Bytes before `at` are never asked for again.
  if (at > windowStart_) {
    const std::uint64_t drop = std::min<std::uint64_t>(at - windowStart_, window_.size());
    // Erasing shifts the bytes that stay, so it waits until a whole chunk, or the entire window,
    // lies behind `at`.
    if (drop >= kChunk || drop == window_.size()) {
      window_.erase(0, drop);
      windowStart_ += drop;
    }
  }
  while (windowStart_ + window_.size() < at + n) {
    if (windowStart_ + window_.size() <= at) {
      // All before `at` (an edit skipped past it): a replaced element is never held.
      windowStart_ += window_.size();
      window_.clear();
    }
    if (original_->ReadInto(window_, std::max<std::size_t>(kChunk, n)) == 0) {
      throw std::runtime_error(partName_ + " is shorter than when it was read");
    }
  }
  return std::string_view(window_).substr(at - windowStart_, n);
}

void SheetSplice::Render(const SheetEdit& edit) {
  pending_.clear();
  pendingAt_ = 0;
  if (!edit.restyle) {
    pending_ = edit.text;
    return;
  }
  const std::string_view tag = Original(edit.start, edit.end - edit.start);
  pending_.append(tag.substr(0, edit.style.begin));
  if (!edit.style.present) pending_.append(" s=\"");
  pending_.append(XfText(edit.xf));
  if (!edit.style.present) pending_.append("\"");
  pending_.append(tag.substr(edit.style.end));
}

std::size_t SheetSplice::Read(char* out, std::size_t capacity) {
  std::size_t done = 0;
  while (done < capacity) {
    if (pendingAt_ < pending_.size()) {
      const std::size_t n = std::min(capacity - done, pending_.size() - pendingAt_);
      std::memcpy(out + done, pending_.data() + pendingAt_, n);
      pendingAt_ += n;
      done += n;
      continue;
    }
    // Equality is enough because the edits are sorted and apart, and the copy below stops exactly
    // at the next start. An edit with empty text leaves nothing pending and simply moves pos_ on.
    if (next_ < edits_.size() && edits_[next_].start == pos_) {
      Render(edits_[next_]);
      pos_ = edits_[next_].end;
      ++next_;
      continue;
    }
    const std::uint64_t until = next_ < edits_.size() ? edits_[next_].start : originalSize_;
    if (pos_ >= until) break;  // the end
    // The chunk limit keeps the window small even when the caller's buffer is large.
    const std::uint64_t want = std::min<std::uint64_t>({until - pos_, capacity - done, kChunk});
    const std::string_view bytes = Original(pos_, want);
    std::memcpy(out + done, bytes.data(), bytes.size());
    pos_ += bytes.size();
    done += bytes.size();
  }
  return done;
}

}  // namespace kolvard::ooxml
