#pragma once

// The schema checker beside the project (../shared/schema-kit): the published schemas of
// the format and the packaging conventions, plus package rules no schema expresses. Tests
// run it on what the engine wrote and fail on any finding the original did not have.
// Without ../shared the checks are skipped; with it they always run.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kolvard::test {

// The kit's folder, or nullopt when ../shared is not there.
std::optional<std::filesystem::path> SchemaKitDir();

struct SchemaComparison {
  bool clean = false;
  // False for a package the kit does not validate, as the original was not (a Strict
  // package, for which the transitional schemas do not hold): clean, with the kit's reason.
  bool validated = true;
  std::string report;  // what the kit printed when not clean or not validated
};

// Findings that `after` has and `before` has not. A package without any finding adds
// none, so only packages with findings go through the slower comparison.
SchemaComparison CompareWithSchemaKit(const std::filesystem::path& kit, const std::filesystem::path& before,
                                      const std::filesystem::path& after);

// The same for many (before, after) pairs at once, on as many processes as there are
// cores; results in the order of `pairs`.
std::vector<SchemaComparison> CompareAllWithSchemaKit(
    const std::filesystem::path& kit,
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs);

}  // namespace kolvard::test

// Fails the test when `after` adds a schema or package finding to `before`; does nothing
// without the kit.
#define EXPECT_NO_NEW_SCHEMA_FINDINGS(before, after)                                              \
  do {                                                                                            \
    if (auto kolvardKit = ::kolvard::test::SchemaKitDir()) {                                      \
      auto kolvardResult = ::kolvard::test::CompareWithSchemaKit(*kolvardKit, (before), (after)); \
      EXPECT_TRUE(kolvardResult.clean) << kolvardResult.report;                                   \
    }                                                                                             \
  } while (false)
