#pragma once

// A host without a window for the benchmarks: plain controls, and a status line that keeps
// only its last text, so the measured time is the engine's and the pass's own.

#include <string>

#include "core/host.h"
#include "core/memory_controls.h"

namespace kolvard::bench {

class QuietHost : public HyperlinkerHost {
 public:
  MemoryTextBox efilename, erub{"1"}, ehref{"http://"};
  MemoryComboBox cbflik, cbrub;
  std::string status;
  long long pumps = 0;

  TextBox& Efilename() override { return efilename; }
  TextBox& Erub() override { return erub; }
  TextBox& Ehref() override { return ehref; }
  ComboBox& CBflik() override { return cbflik; }
  ComboBox& CBrub() override { return cbrub; }
  void SetStatus(const std::string& text, Colour) override { status = text; }
  void ProcessMessages() override { ++pumps; }
  void BringToFront() override {}
};

}  // namespace kolvard::bench
