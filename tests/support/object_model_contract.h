#pragma once

// What every server of the object model promises, written once as a table of behaviours
// and run against each server (the built-in engine in tests/ooxml, the office suite in
// tests/office), so that the two cannot drift apart unnoticed.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "automation/object_model.h"

namespace kolvard::test {

using ApplicationFactory = std::function<std::shared_ptr<automation::xl::Application>()>;

struct ContractBehaviour {
  std::string name;
  std::function<void(const ApplicationFactory&)> run;
};

const std::vector<ContractBehaviour>& ObjectModelContract();

inline void PrintTo(const ContractBehaviour& behaviour, std::ostream* out) { *out << behaviour.name; }

}  // namespace kolvard::test
