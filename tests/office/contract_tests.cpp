// The object model's contract, held by the office suite's server.

#include <gtest/gtest.h>

#include "automation/office/office_server.h"
#include "tests/office/office_fixture.h"
#include "tests/support/object_model_contract.h"

namespace kolvard {
namespace {

class OfficeContract : public ::testing::TestWithParam<test::ContractBehaviour> {};

TEST_P(OfficeContract, Holds) {
  GetParam().run([] { return office::ConnectOffice(test::TestOffice()); });
}

INSTANTIATE_TEST_SUITE_P(Office, OfficeContract, ::testing::ValuesIn(test::ObjectModelContract()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kolvard
