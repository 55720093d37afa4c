#pragma once

// What the connection and the pass need from whoever hosts them: the window, the
// command-line tool, or a test. The logic never touches a widget.

#include <cstdint>
#include <string>

namespace kolvard {

// A window-system colour: the low three bytes are red, green and blue, red lowest.
using Colour = std::uint32_t;
inline constexpr Colour clLime = 0x00FF00;
inline constexpr Colour clYellow = 0x00FFFF;
// Passed to SetStatus to keep the current colour. It is also black, so the status line
// can never be made black.
inline constexpr Colour kKeepColour = 0;

// A cell that the pass links, told to the host before the link is made (and in a dry run
// in place of it).
struct CellLink {
  std::int32_t row = 0;
  std::int32_t column = 0;
  std::string text;       // the cell's text, trimmed
  std::string address;    // made from the link template
  bool replaces = false;  // the cell's first link gets this address; else a link is added
  bool operator==(const CellLink&) const = default;
};

class TextBox {
 public:
  virtual ~TextBox() = default;
  virtual std::string Text() const = 0;
  virtual void SetText(const std::string& text) = 0;
};

// An editable drop-down box with an unsorted list. Clearing the list keeps the edit text.
class ComboBox : public TextBox {
 public:
  virtual void ClearItems() = 0;
  virtual void AddItem(const std::string& item) = 0;
  virtual int Count() const = 0;
  // The empty text past the end of the list.
  virtual std::string Item(int index) const = 0;
  // Whole texts, letter case ignored, first match; -1 when there is none.
  virtual int FindStringExact(const std::string& text) const = 0;
};

class HyperlinkerHost {
 public:
  virtual ~HyperlinkerHost() = default;
  virtual TextBox& Efilename() = 0;
  virtual TextBox& Erub() = 0;
  virtual TextBox& Ehref() = 0;
  virtual ComboBox& CBflik() = 0;
  virtual ComboBox& CBrub() = 0;
  // Shows the text at once, before returning; colour kKeepColour keeps the colour.
  virtual void SetStatus(const std::string& text, Colour colour) = 0;
  // Lets pending window messages through; may throw to stop a pass (Ctrl+C in a terminal).
  // The pass calls it once before each row it reads.
  virtual void ProcessMessages() = 0;
  // Raises the host in front of the spreadsheet application and repaints it.
  virtual void BringToFront() = 0;
  // Each cell the pass links, as data, for a host that reports in words of its own; the
  // window shows the status line instead. May throw to stop the pass unsaved.
  virtual void LinkingCell(const CellLink& link) { (void)link; }
};

}  // namespace kolvard
