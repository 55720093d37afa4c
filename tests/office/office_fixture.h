#pragma once

#include "automation/office/office_process.h"

namespace kolvard::test {

// The office of this test run: its own profile, started by the first test that needs it.
const office::OfficeTarget& TestOffice();

}  // namespace kolvard::test
