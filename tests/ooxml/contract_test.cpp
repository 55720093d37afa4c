// The object model's contract, held by the built-in engine.

#include <gtest/gtest.h>

#include "automation/ooxml/engine.h"
#include "tests/support/object_model_contract.h"

namespace kolvard::ooxml::test {
namespace {

class EngineContract : public ::testing::TestWithParam<kolvard::test::ContractBehaviour> {};

TEST_P(EngineContract, Holds) {
  GetParam().run([] { return NewApplication(); });
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineContract, ::testing::ValuesIn(kolvard::test::ObjectModelContract()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kolvard::ooxml::test
