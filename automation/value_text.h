#pragma once

#include <string>

#include "automation/variant.h"

namespace kolvard::automation {

// A cell value as text, the way the system's variant-to-string change does it under the
// user's locale (automation/locale_text.h): empty gives "", numbers up to 15 significant
// digits with the locale's decimal separator, dates in the locale's short date form (time
// added when it is not midnight), booleans "True"/"False". Error values, omitted arguments
// and dates outside 1 January 100 to 31 December 9999 have no text form and raise
// EVariantTypeCastError ("Invalid variant type conversion").
std::string VariantToText(const Variant& value);

}  // namespace kolvard::automation
