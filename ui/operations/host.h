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
  virtual void ProcessMessages() = 0;
  // Raises the host in front of the spreadsheet application and repaints it.
  virtual void BringToFront() = 0;
};

}  // namespace kolvard
