#pragma once

#include <stdexcept>
#include <string>

namespace kolvard::ooxml {

// A defect of the package or of one of its parts. The message says what is wrong and
// where ("xl/worksheets/sheet2.xml is missing"); the object layer adds which workbook and
// turns it into the automation error the caller sees.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kolvard::ooxml
