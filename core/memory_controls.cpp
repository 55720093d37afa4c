#include "core/memory_controls.h"

#include <QString>

namespace kolvard {

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string MemoryComboBox::Item(int index) const {
  if (index < 0 || index >= Count()) return {};
  return items_[static_cast<size_t>(index)];
}

int MemoryComboBox::FindStringExact(const std::string& text) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameTextIgnoringCase(items_[static_cast<size_t>(i)], text)) return i;
  }
  return -1;
}

}  // namespace kolvard
