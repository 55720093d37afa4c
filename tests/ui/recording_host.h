/*
 * Stands in for the real window behind HyperlinkerHost, so that code driving a host can run
 * without any GUI. The overrides either hand out in-memory controls or append to public records,
 * which a test reads afterwards. ProcessMessages counts the call first and then runs the optional
 * callback, which lets a test step in while the work is under way.
 */
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/host.h"
#include "core/memory_controls.h"

namespace kolvard::test {

// A host without a window that remembers every status it was shown and every cell it was
// told of.
class RecordingHost : public HyperlinkerHost {
 public:
  MemoryTextBox efilename, erub{"1"}, ehref{"http://"};
  MemoryComboBox cbflik, cbrub{"1"};
  std::vector<std::pair<std::string, Colour>> statuses;
  std::vector<CellLink> links;
  std::function<void()> onProcessMessages;
  int pumps = 0;
  int raised = 0;

  TextBox& Efilename() override { return efilename; }
  TextBox& Erub() override { return erub; }
  TextBox& Ehref() override { return ehref; }
  ComboBox& CBflik() override { return cbflik; }
  ComboBox& CBrub() override { return cbrub; }
  void SetStatus(const std::string& text, Colour colour) override { statuses.emplace_back(text, colour); }
  void ProcessMessages() override {
    ++pumps;
    if (onProcessMessages) onProcessMessages();
  }
  void BringToFront() override { ++raised; }
  void LinkingCell(const CellLink& link) override { links.push_back(link); }
};

}  // namespace kolvard::test
