/*
 * Checks how an automation error's text is chosen from its description and code, and which texts
 * the named failures carry. The message function and EOleException are held to the same table, so
 * the two cannot drift apart.
 */
#include <gtest/gtest.h>

#include "automation/errors.h"

namespace kolvard::automation {
namespace {

// A description wins once its trailing dots, blanks and line breaks are cut. "..." is cut to
// nothing and so counts as none, which brings in the system text, and a code without one is shown
// as eight hexadecimal digits.
TEST(AutomationErrorMessage, DescriptionThenSystemTextThenCode) {
  const struct {
    std::uint32_t code;
    const char* description;
    const char* expected;
  } cases[] = {
      {0x800A03ECu, "Cannot access 'x.xlsx'.", "Cannot access 'x.xlsx'"},
      {0x800A03ECu, "Trailing dots and blanks... \r\n", "Trailing dots and blanks"},
      {0x800A03ECu, "Keeps inner. stops", "Keeps inner. stops"},
      {0x80020009u, "", "Exception occurred"},
      {0x80020009u, "...", "Exception occurred"},
      {0x80004002u, "", "No such interface supported"},
      {0x800401F0u, "", "CoInitialize has not been called"},
      {0x800A03ECu, "", "OLE error 800A03EC"},
      {0x00000001u, "", "OLE error 00000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code << " '" << c.description << "'");
    EXPECT_EQ(AutomationErrorMessage(static_cast<std::int32_t>(c.code), c.description), c.expected);
    const EOleException e(static_cast<std::int32_t>(c.code), c.description);
    EXPECT_STREQ(e.what(), c.expected);
    // Codes such as 0x800A03EC are negative as signed numbers, so they are cast back before
    // comparing.
    EXPECT_EQ(static_cast<std::uint32_t>(e.ErrorCode()), c.code);
  }
}

TEST(AutomationErrors, NamedFailuresCarryTheirTexts) {
  try {
    ThrowNotSupported("Value");
    // Reached only when the call above returns without raising.
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "Method 'Value' not supported by automation object");
  }
  try {
    ThrowInterfaceNotSupported();
    FAIL();
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "Interface not supported");
  }
  EXPECT_STREQ(EVariantTypeCastError().what(), "Invalid variant type conversion");
}

}  // namespace
}  // namespace kolvard::automation
