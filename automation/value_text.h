#pragma once

#include <string>

#include <QLocale>

#include "automation/variant.h"

namespace kolvard::automation {

// A cell value as text, the way the system's variant-to-string change does it under the
// user's locale: empty gives "", numbers up to 15 significant digits with the locale's
// decimal separator, dates in the locale's short date form (time added when it is not
// midnight), booleans "True"/"False". Error values and omitted arguments have no text form
// and raise EVariantTypeCastError ("Invalid variant type conversion").
std::string VariantToText(const Variant& value, const QLocale& locale = QLocale::system());

}  // namespace kolvard::automation
