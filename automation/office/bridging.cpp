#include "automation/office/bridging.h"

namespace kolvard::office {

using css::uno::Any;
using css::uno::Sequence;
using rtl::OString;
using rtl::OUString;

OUString U(std::string_view text) {
  return OUString(text.data(), static_cast<sal_Int32>(text.size()), RTL_TEXTENCODING_UTF8);
}

std::string S(const OUString& text) {
  const OString bytes = OUStringToOString(text, RTL_TEXTENCODING_UTF8);
  return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

// The office's messages sometimes end in the source position that raised them
// (" at ./sc/source/..."); that means nothing to a user.
std::string Describe(const OUString& message, const OUString& typeName) {
  std::string text = S(message);
  for (const char* marker : {"at ./", "at /"}) {
    const auto at = text.rfind(marker);
    if (at != std::string::npos && (at == 0 || static_cast<unsigned char>(text[at - 1]) <= ' ')) text.erase(at);
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
  const std::string type = S(typeName);
  // A disposed bridge says only "Binary URP bridge already disposed", and the sheet's
  // objects throw a bare runtime error once their document is closed; neither says what
  // happened.
  const bool gone = type == "com.sun.star.lang.DisposedException" ||
                    (type == "com.sun.star.uno.RuntimeException" && text.empty());
  if (gone) {
    const std::string what = "The workbook or the office suite was closed while kolvard was working on it";
    return text.empty() ? what : what + " (" + text + ")";
  }
  if (!text.empty()) return text;
  return "The office suite reported " + (type.empty() ? std::string("an error") : type);
}

css::beans::PropertyValue Property(const char* name, const Any& value) {
  css::beans::PropertyValue property;
  property.Name = OUString::createFromAscii(name);
  property.Value = value;
  return property;
}

Sequence<css::beans::PropertyValue> Properties(std::initializer_list<css::beans::PropertyValue> list) {
  Sequence<css::beans::PropertyValue> sequence(static_cast<sal_Int32>(list.size()));
  sal_Int32 i = 0;
  for (const auto& item : list) sequence.getArray()[i++] = item;
  return sequence;
}

}  // namespace kolvard::office
