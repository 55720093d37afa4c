/*
 * Reads XML markup from a window of bytes, data_, that either holds a whole text or slides over a
 * stream. Searches and tag reads pull in more through Refill, which first drops what lies before
 * keep_ or hold_; going back before base_ makes Restart open the stream again. ReadTag turns a '<'
 * into a Tag, and two methods build on it to find where an element ends: ElementEnd by a quick
 * text search, SkipElement tag by tag. The static functions apply the same tag rules to bytes the
 * caller holds.
 */
#include "automation/ooxml/xml_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#ifdef _WIN32
#include "base/windows/file_api.h"
#endif

#include "automation/ooxml/format_error.h"

namespace kolvard::ooxml {

namespace {

// What stops the reading of a tag a byte at a time: its '>', a '<' inside it, a quoted value.
constexpr auto kTagStops = [] {
  std::array<bool, 256> stops{};
  stops['>'] = stops['<'] = stops['"'] = stops['\''] = true;
  return stops;
}();

}  // namespace

// eof_ is set from the start, so Refill returns at once and never touches stream_ or chunk_, which
// stay null and 0.
XmlTokenizer::XmlTokenizer(std::string text, std::string partName)
    : partName_(std::move(partName)), chunk_(0), data_(std::move(text)), eof_(true) {}

// Calling open_ here works because the class declares it before stream_, so it is initialised
// first.
XmlTokenizer::XmlTokenizer(std::function<std::unique_ptr<PartStream>()> open, std::string partName, std::size_t chunk)
    : partName_(std::move(partName)), open_(std::move(open)), stream_(open_()), chunk_(chunk) {}

// Drops the bytes that need not be kept, then reads more onto the end of the window; false means
// the part has ended. Views into data_ taken earlier are invalid afterwards.
bool XmlTokenizer::Refill() {
  if (eof_) return false;
  std::uint64_t drop = keep_;
  if (hold_ < drop) {
    // The held stretch would run from hold_ to the end of the next chunk. With hold_ 1000, a
    // window ending at 5000 and a chunk of 4096 that is 8096 bytes. Within the limit they stay;
    // past it the hold is cancelled and keep_ alone decides.
    if (base_ + data_.size() + chunk_ - hold_ <= holdLimit_) {
      drop = hold_;
    } else {
      hold_ = npos;
    }
  }
  if (drop > base_) {
    // base_ moves only past bytes that were in the window, even when keep_ lies beyond its end.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(drop - base_, data_.size()));
    data_.erase(0, n);
    base_ += n;
  }
  if (stream_->ReadInto(data_, chunk_) == 0) {
    eof_ = true;
    stream_.reset();
    return false;
  }
  return true;
}

void XmlTokenizer::HoldFrom(std::uint64_t from, std::size_t limit) {
  hold_ = from;
  holdLimit_ = limit;
  // A window that will hold the rest of a part within the limit is sized once: growing it
  // chunk by chunk would copy it over and over. A part inflated whole is in the window
  // already: sizing it again would copy megabytes for nothing.
  if (stream_ && from == base_) {
    const std::uint64_t size = stream_->DeclaredSize();
    if (size >= base_ && size - base_ <= limit && data_.size() < size - base_) {
      data_.reserve(static_cast<std::size_t>(size - base_) + 1);
    }
  }
}

// Starts the part over and refills until the byte at `at` is in the window or the part ends.
// Setting keep_ lets the chunks before it be dropped on the way, and any hold is cancelled.
void XmlTokenizer::Restart(std::uint64_t at) {
  if (!open_) throw std::logic_error("XmlTokenizer: offset before the text");
  stream_ = open_();
  data_.clear();
  base_ = 0;
  eof_ = false;
  keep_ = at;
  hold_ = npos;
  while (base_ + data_.size() <= at && Refill()) {
  }
}

std::uint64_t XmlTokenizer::FindChar(char c, std::uint64_t from) {
  // memmem hands a one-byte needle to memchr.
  return FindText(std::string_view(&c, 1), from);
}

// Need lowers keep_ but never raises it, so the bytes from the caller's starting point stay in the
// window however far the search runs. After a miss for "-->" in a window ending at 100, the search
// resumes at 98.
std::uint64_t XmlTokenizer::FindText(std::string_view text, std::uint64_t from) {
  if (from < base_) Restart(from);
  Need(from);
  while (true) {
    const std::uint64_t end = base_ + data_.size();
    if (from < end) {
      // memmem skips ahead on the whole needle; a find over '<' would stop at every tag.
      const char* begin = data_.data() + (from - base_);
      if (const void* hit = ::memmem(begin, static_cast<std::size_t>(end - from), text.data(), text.size())) {
        return from + static_cast<std::uint64_t>(static_cast<const char*>(hit) - begin);
      }
    }
    // A match may straddle the refill: look again from the last bytes that could start one.
    if (end >= from + text.size()) from = end - text.size() + 1;
    Need(from);
    if (!Refill()) return npos;
  }
}

std::string_view XmlTokenizer::View(std::uint64_t start, std::uint64_t end) {
  if (start < base_) Restart(start);
  Need(start);
  if (!Available(end)) Truncated();
  return std::string_view(data_).substr(static_cast<std::size_t>(start - base_), static_cast<std::size_t>(end - start));
}

void XmlTokenizer::Truncated() const {
  throw FormatError(partName_ + " ends in the middle of its XML (the part is truncated or damaged)");
}

void XmlTokenizer::RefuseDoctype(const std::string& partName) {
  throw FormatError(partName + " contains a document type declaration, which workbook parts never have");
}

XmlTokenizer::Markup XmlTokenizer::MarkupAt(std::string_view from) {
  if (from.size() < 2) return Markup::kElement;
  switch (from[1]) {
    case '/': return Markup::kEndTag;
    case '?': return Markup::kPi;
    case '!':
      if (from.substr(0, 4) == "<!--") return Markup::kComment;
      if (from.substr(0, 9) == "<![CDATA[") return Markup::kCdata;
      return Markup::kDeclaration;
    default: return Markup::kElement;
  }
}

XmlTokenizer::TagRead XmlTokenizer::ReadTagIn(std::string_view text, std::uint64_t lt, Tag& tag) {
  if (lt + 1 >= text.size()) return TagRead::kCut;
  tag = Tag{TagKind::kStart, lt, lt + 1, lt + 1, 0};
  std::size_t i = lt + 1;
  if (text[i] == '?' || text[i] == '!') return TagRead::kMarkup;
  if (text[i] == '/') {
    tag.kind = TagKind::kEnd;
    ++i;
  }
  tag.nameStart = i;
  i = NameEnd(text, i);
  // The name may go on past these bytes, so this is a cut and not a finished name.
  if (i == text.size()) return TagRead::kCut;
  tag.nameEnd = i;
  if (tag.nameEnd == tag.nameStart) return TagRead::kNoName;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (!kTagStops[static_cast<unsigned char>(c)]) continue;
    if (c == '>') {
      tag.end = i + 1;
      // A slash inside a quoted value does not count, because the byte before '>' is then the
      // closing quote.
      if (tag.kind != TagKind::kEnd && text[i - 1] == '/') tag.kind = TagKind::kEmpty;
      return TagRead::kTag;
    }
    if (c == '<') {
      tag.end = i;
      return TagRead::kLessThan;
    }
    // A quoted value, which may hold '>'; values are short, so a loop beats a call.
    for (++i; i < text.size() && text[i] != c;) ++i;
    if (i == text.size()) return TagRead::kCut;
  }
  return TagRead::kCut;
}

bool XmlTokenizer::MayHideEndTag(std::string_view text) {
  // '!' and '?' are rare in a sheet's rows, so looking for them beats stopping at every '<'.
  for (const char mark : {'!', '?'}) {
    // The search starts at 1 because a mark matters only with a '<' before it.
    for (std::size_t at = text.find(mark, 1); at != std::string_view::npos; at = text.find(mark, at + 1)) {
      if (text[at - 1] == '<') return true;
    }
  }
  return false;
}

namespace {

// Whether `close`, the first end tag with `closer` ("</name") at its front after an
// element's `content`, is the element's own end tag.
bool Closes(const XmlTokenizer::Tag& close, std::size_t closerSize, std::string_view content) {
  // The length test rules out longer names: a search for "</c" also hits "</col>", whose name ends
  // 5 bytes after the '<' and not 3.
  return close.nameEnd == close.start + closerSize && !XmlTokenizer::MayHideEndTag(content);
}

}  // namespace

std::uint64_t XmlTokenizer::ElementEndIn(std::string_view text, std::uint64_t from, std::string_view name) {
  std::string closer = "</";
  closer += name;
  const std::size_t hit = text.find(closer, from);
  Tag close{};
  // A cut tag, a longer name and markup that may hide an end tag all give npos and not an error,
  // so the caller needs another way to find the end.
  if (hit == std::string_view::npos || ReadTagIn(text, hit, close) != TagRead::kTag ||
      !Closes(close, closer.size(), text.substr(from, hit - from))) {
    return npos;
  }
  return close.end;
}

XmlTokenizer::Tag XmlTokenizer::ReadTag(std::uint64_t lt) {
  if (lt < base_) Restart(lt);
  Need(lt);
  if (!Available(lt + 2)) Truncated();
  Tag tag{TagKind::kStart, lt, lt + 1, lt + 1, 0};
  const char next = At(lt + 1);
  auto endAfter = [&](std::string_view closer, std::uint64_t from) {
    const std::uint64_t hit = FindText(closer, from);
    if (hit == npos) Truncated();
    return hit + closer.size();
  };
  if (next == '?') {
    tag.kind = TagKind::kPi;
    tag.end = endAfter("?>", lt + 2);
    return tag;
  }
  if (next == '!') {
    // The result does not matter here: nine bytes cover the longest opening, that of a CDATA
    // section, but a short comment at the end of the part may leave fewer.
    Available(lt + 9);
    const std::uint64_t have = std::min<std::uint64_t>(9, base_ + data_.size() - lt);
    switch (MarkupAt(View(lt, lt + have))) {
      case Markup::kComment:
        tag.kind = TagKind::kComment;
        // The search starts after the opening dashes, so they cannot also serve as the closing
        // ones.
        tag.end = endAfter("-->", lt + 4);
        return tag;
      case Markup::kCdata:
        tag.kind = TagKind::kCdata;
        tag.end = endAfter("]]>", lt + 9);
        return tag;
      default: RefuseDoctype(partName_);
    }
  }
  // An element's tag, read from the window, which grows until the tag ends in it.
  while (true) {
    const std::string_view held = std::string_view(data_).substr(static_cast<std::size_t>(lt - base_));
    switch (ReadTagIn(held, 0, tag)) {
      // ReadTagIn counted from the '<', so lt is added to make these offsets in the part.
      case TagRead::kTag: return Tag{tag.kind, lt, lt + tag.nameStart, lt + tag.nameEnd, lt + tag.end};
      case TagRead::kNoName:
        throw FormatError(partName_ + " is not well-formed XML (a tag without a name at byte " + std::to_string(lt) +
                          ")");
      case TagRead::kLessThan:
        throw FormatError(partName_ + " is not well-formed XML ('<' inside a tag at byte " +
                          std::to_string(lt + tag.end) + ")");
      default: break;
    }
    const std::uint64_t heldEnd = lt + held.size();
    // Each retry reads the tag from its start, so the bytes held are at least doubled while the
    // part has them, which keeps the total work in proportion to the tag's length. The test below
    // looks at growth, because near the end Available may fail and still have added bytes.
    Available(heldEnd + held.size());
    if (base_ + data_.size() == heldEnd) Truncated();
  }
}

std::uint64_t XmlTokenizer::ElementEnd(const Tag& start, std::uint64_t limit) {
  if (start.kind == TagKind::kEmpty) return start.end;
  Need(start.start);
  // The name is copied because the search may refill the window and invalidate the view.
  const std::string closer = "</" + std::string(NameOf(start));
  const std::uint64_t hit = FindText(closer, start.end);
  if (hit == npos || hit >= limit) return npos;
  const Tag close = ReadTag(hit);
  return Closes(close, closer.size(), View(start.end, hit)) ? close.end : SkipElement(start);
}

// Counts depth without comparing names: for a row holding one cell with one value it goes 1, 2, 3,
// 2, 1, 0. Empty tags leave it alone, and comments and CDATA sections are passed whole, so tags
// written inside them do not count.
std::uint64_t XmlTokenizer::SkipElement(const Tag& start, bool keepIt) {
  if (start.kind == TagKind::kEmpty) return start.end;
  if (keepIt) Need(start.start);
  int depth = 1;
  std::uint64_t pos = start.end;
  while (true) {
    if (!keepIt) KeepFrom(pos);
    const std::uint64_t lt = FindChar('<', pos);
    if (lt == npos) Truncated();
    const Tag tag = ReadTag(lt);
    if (tag.kind == TagKind::kStart) ++depth;
    if (tag.kind == TagKind::kEnd && --depth == 0) return tag.end;
    pos = tag.end;
  }
}

void XmlTokenizer::ReadToEnd() {
  // Bytes from keep_ on are not dropped, so a caller that has not moved it forward ends up holding
  // the rest of the part.
  while (Refill()) {
  }
}

std::string XmlTokenizer::WholeText() {
  if (!open_) return data_;
  // A second stream is used, so the window and its position stay as they are.
  std::unique_ptr<PartStream> stream = open_();
  std::string out;
  // The cap of 1 GiB applies to the reservation only; a longer part is still read, with the string
  // growing as needed.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(stream->DeclaredSize(), 1ull << 30)));
  while (stream->ReadInto(out, 4u << 20) > 0) {
  }
  return out;
}

}  // namespace kolvard::ooxml
