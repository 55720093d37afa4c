/*
 * Reads items of the combo box's list by index and by text.
 */
#include "core/memory_controls.h"

namespace kolvard {

std::string MemoryComboBox::Item(int index) const {
  if (index < 0 || index >= Count()) return {};
  return items_[static_cast<size_t>(index)];
}

int MemoryComboBox::FindStringExact(const std::string& text) const {
  // Of several equal texts the lowest index wins.
  for (int i = 0; i < Count(); ++i) {
    if (SameTextIgnoringCase(items_[static_cast<size_t>(i)], text)) return i;
  }
  return -1;
}

}  // namespace kolvard
