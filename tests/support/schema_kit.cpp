/*
 * Runs the external checker scripts through a shell and turns their exit status and printed text
 * into a verdict on a before/after pair of packages. A comparison first validates the later
 * package alone and, depending on that status, stops there, validates the earlier package too, or
 * hands both to the comparing script. The batch form spreads the pairs over threads that share one
 * counter and write into separate result slots.
 */
#include "tests/support/schema_kit.h"

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kolvard::test {

namespace fs = std::filesystem;

namespace {

// Wraps text for the shell in single quotes, inside which nothing else is special. A quote in the
// text closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs a shell command; its exit status and what it printed on stdout and stderr.
std::pair<int, std::string> Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {-1, "cannot run: " + command};
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status == -1) return {-1, output + "\n(waiting for the command failed: " + std::strerror(errno) + ")"};
  if (!WIFEXITED(status))
    return {-1, output + "\n(the command was ended by signal " + std::to_string(WTERMSIG(status)) + ")"};
  return {WEXITSTATUS(status), output};
}

// The kit starts each line with the package's file name.
std::string WithoutFileNames(const std::string& report) {
  // Cutting each line after its first ": " lets reports on differently named packages be compared:
  // "a.xlsx: bad" and "b.xlsx: bad" both give "bad". A line without that separator stays whole.
  std::string out;
  std::size_t start = 0;
  while (start < report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string::npos) end = report.size();
    const std::string line = report.substr(start, end - start);
    const auto colon = line.find(": ");
    out += (colon == std::string::npos ? line : line.substr(colon + 2)) + "\n";
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<fs::path> SchemaKitDir() {
  const fs::path kit = fs::path(KOLVARD_SOURCE_DIR) / ".." / "shared" / "schema-kit";
  std::error_code error;
  if (!fs::exists(kit / "compare.sh", error)) return std::nullopt;
  return kit.lexically_normal();
}

SchemaComparison CompareWithSchemaKit(const fs::path& kit, const fs::path& before, const fs::path& after) {
  // Status 0: no finding at all; 1: findings, which the comparison sorts into old and new;
  // anything else: the kit could not read the package or lacks a tool.
  auto [status, report] = Run("bash " + Quoted((kit / "validate.sh").string()) + " " + Quoted(after.string()));
  if (status == 0) return {true, true, {}};
  if (status != 1) {
    auto [statusBefore,
          reportBefore] = Run("bash " + Quoted((kit / "validate.sh").string()) + " " + Quoted(before.string()));
    // Status 2 for both packages with the same text means the later one is refused for the reason
    // the earlier one was, so it passes as not validated. An empty report is not accepted as a
    // reason.
    if (status == 2 && statusBefore == 2 && !report.empty() &&
        WithoutFileNames(report) == WithoutFileNames(reportBefore)) {
      return {true, false, report};
    }
    return {false, true,
            "validate.sh " + after.string() + " ended with status " + std::to_string(status) + ":\n" + report};
  }
  auto [compared, newFindings] = Run("bash " + Quoted((kit / "compare.sh").string()) + " " + Quoted(before.string()) +
                                     " " + Quoted(after.string()));
  return {compared == 0, true, newFindings};
}

std::vector<SchemaComparison> CompareAllWithSchemaKit(const fs::path& kit,
                                                      const std::vector<std::pair<fs::path, fs::path>>& pairs) {
  std::vector<SchemaComparison> results(pairs.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // The atomic increment hands each index to one thread, so no two write the same slot, and
    // results keep the order of the pairs.
    for (std::size_t i = next++; i < pairs.size(); i = next++) {
      results[i] = CompareWithSchemaKit(kit, pairs[i].first, pairs[i].second);
    }
  };
  // hardware_concurrency may return 0, which the lower bound turns into one thread; 16 is the
  // ceiling.
  const unsigned count = std::max(1u, std::min(std::thread::hardware_concurrency(), 16u));
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < count; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  return results;
}

}  // namespace kolvard::test
