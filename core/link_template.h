#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace kolvard {

// A template that the link template rule refuses; the message is the one the user sees in the error box.
class ELinkTemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The widest padding a specifier may ask for, in characters. Far above any address a workbook hyperlink can
// carry (a few thousand characters), so no usable template is refused, yet a stray huge width cannot make a
// single address cost megabytes of memory. A larger width fails as an invalid specifier.
inline constexpr std::size_t kLinkTemplateMaxWidth = 65536;

// The address for one cell: the template formatted with `text` as its only (text) argument, by the rule of
// Delphi's Format with one string argument: %s/%S, [index:][-][width][.precision], '*' for index/width/precision
// (takes the next argument as a number; the text counts as 0 and is used up), %%, a trailing '%' or a specifier cut
// by the end of the template ends the address there without error; any other conversion char →
// "Format '%s' invalid or incompatible with argument"; no argument left → "No argument for format '%s'"; placeholder
// filled with the failing specifier from its '%' through its last character, cut to at most 31 characters.
// Text is UTF-8; width and precision count characters (code points), not bytes.
// Numbers beyond 2^31-1 are not wrapped as the 32-bit original would: an index that large finds no argument, a
// precision that large, or a width above kLinkTemplateMaxWidth, makes the specifier invalid.
// Throws ELinkTemplateError.
std::string FormatLinkTemplate(const std::string& linkTemplate, const std::string& text);

}  // namespace kolvard
