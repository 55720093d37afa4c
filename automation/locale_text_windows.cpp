// The locale texts on Windows: the system's own variant conversion under the user's default
// locale, which is how the spreadsheet application's automation turns a cell's value into
// text, and the system's letter-case functions.

#ifndef _WIN32
#error "locale_text_windows.cpp is the Windows implementation; other systems build locale_text_qt.cpp"
#endif

#include <windows.h>

#include <oleauto.h>

#include "automation/errors.h"
#include "automation/locale_text.h"

namespace kolvard::automation {

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

// `value` (a VARIANT holding no resources) as VT_BSTR.
std::string ChangedToText(VARIANT& value, USHORT flags = 0) {
  VARIANT text;
  ::VariantInit(&text);
  if (FAILED(::VariantChangeTypeEx(&text, &value, LOCALE_USER_DEFAULT, flags, VT_BSTR))) {
    throw EVariantTypeCastError();
  }
  std::string result = Utf8(text.bstrVal, static_cast<int>(::SysStringLen(text.bstrVal)));
  ::VariantClear(&text);
  return result;
}

}  // namespace

std::string LocaleNumberText(double value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value + 0.0;  // -0 is written as 0
  return ChangedToText(v);
}

std::string LocaleDateText(double oleDate) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_DATE;
  v.date = oleDate;
  return ChangedToText(v);
}

std::string LocaleBooleanText(bool value) {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BOOL;
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  // "True" / "False" in every locale; without a flag the change gives "-1" / "0".
  return ChangedToText(v, VARIANT_ALPHABOOL);
}

std::string LocaleUpperCase(const std::string& text) {
  const std::wstring wide = Wide(text);
  if (wide.empty()) return {};
  const DWORD flags = LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING;
  const int size = static_cast<int>(wide.size());
  const int length = ::LCMapStringEx(LOCALE_NAME_USER_DEFAULT, flags, wide.data(), size, nullptr, 0, nullptr, nullptr,
                                     0);
  if (length <= 0) return text;
  std::wstring upper(static_cast<std::size_t>(length), L'\0');
  ::LCMapStringEx(LOCALE_NAME_USER_DEFAULT, flags, wide.data(), size, upper.data(), length, nullptr, nullptr, 0);
  return Utf8(upper.data(), length);
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
  const std::wstring wa = Wide(a);
  const std::wstring wb = Wide(b);
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

}  // namespace kolvard::automation
