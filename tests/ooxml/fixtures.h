#pragma once

// Packages written entry by entry, for tests that need exact XML in a part.

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "automation/object_model.h"

namespace kolvard::ooxml::test {

using Parts = std::map<std::string, std::string>;

// A minimal valid workbook: one worksheet "Sheet1" with `sheetXml` as its part, plus
// whatever `extra` adds or replaces (part name -> bytes; an empty value removes a part).
Parts MinimalParts(const std::string& sheetXml);
void WritePackage(const std::filesystem::path& path, const Parts& parts);
// The same with the named parts stored rather than deflated: the engine reads those through
// libzip a chunk at a time, where a deflated part that fits in memory is inflated whole.
void WritePackage(const std::filesystem::path& path, const Parts& parts, const std::set<std::string>& stored);

// <worksheet ...>` + body + `</worksheet>` with the usual namespaces.
std::string Worksheet(const std::string& body);

// Opens `path` in a fresh application of its own.
std::shared_ptr<automation::xl::Workbook> OpenFresh(const std::filesystem::path& path);
std::shared_ptr<automation::xl::Worksheet> FirstSheet(const std::shared_ptr<automation::xl::Workbook>& wb);

}  // namespace kolvard::ooxml::test
