/*
 * Keeps a control's text and items in plain strings and a vector behind the TextBox and ComboBox
 * interfaces. The combo box's text and its list are independent: setting one neither changes nor
 * checks the other, so the text may match no item and outlives ClearItems.
 */
#pragma once

// Plain in-memory controls for hosts without a window.

#include <string>
#include <vector>

#include "automation/locale_text.h"
#include "core/host.h"

namespace kolvard {

class MemoryTextBox : public TextBox {
 public:
  MemoryTextBox() = default;
  explicit MemoryTextBox(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  void SetText(const std::string& text) override { text_ = text; }

 private:
  std::string text_;
};

class MemoryComboBox : public ComboBox {
 public:
  MemoryComboBox() = default;
  explicit MemoryComboBox(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }
  void SetText(const std::string& text) override { text_ = text; }
  void ClearItems() override { items_.clear(); }
  void AddItem(const std::string& item) override { items_.push_back(item); }
  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Item(int index) const override;
  int FindStringExact(const std::string& text) const override;
  // This is the live list, so AddItem or ClearItems can invalidate iterators and element
  // references taken from it.
  const std::vector<std::string>& Items() const { return items_; }

 private:
  std::string text_;
  std::vector<std::string> items_;
};

// The combo box's exact-string search: whole texts, letter case ignored.
using automation::SameTextIgnoringCase;

}  // namespace kolvard
