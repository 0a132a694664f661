#pragma once

// A window for the dialog tests: records what it is handed and, on
// UserEvent(1), saves its backing image to savePaths[param1].

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_support.h"
#include "tests/platform/gui_test_env.h"

namespace tavisk::testing {

class DialogHostWindow : public RecordingWindow {
 public:
  long HandleEvent(const PlatformEvent& event) override {
    if (event.kind == UserEvent(1) && event.param1 >= 0 &&
        size_t(event.param1) < savePaths.size()) {
      saved.push_back(SaveWindowImage(*this, savePaths[size_t(event.param1)]));
    }
    return RecordingWindow::HandleEvent(event);
  }
  std::vector<std::string> savePaths;
  std::vector<bool> saved;
};

}  // namespace tavisk::testing
