#pragma once

// Starts the platform layer once for a GUI test program: offscreen, with the
// settings file in a folder of the build tree when the test runner has not
// chosen one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/test_support.h"

namespace tavisk::testing {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string config = std::string(TAVISK_BINARY_DIR) + "/config-gui-tests";
    setenv("TAVISK_CONFIG_DIR", config.c_str(), 0);
    PlatformStart(0, nullptr, "Tavisk", 101);
  }
  void TearDown() override { PlatformEnd(); }
};

// A window that records what it is handed.
class RecordingWindow : public PlatformWindow {
 public:
  long HandleEvent(const PlatformEvent& event) override {
    events.push_back(event);
    return 0;
  }
  std::vector<PlatformEvent> events;
};

// A shown top-level window of the given client size, painted white.
inline void OpenWindow(PlatformWindow& window, int width, int height) {
  ASSERT_TRUE(window.CreatePlatformWindow(nullptr, kStylePopup));
  window.MoveWindow(PlatformRect{0, 0, width, height}, false);
  window.ShowPlatformWindow(kShowNormal);
  SetDrawContext(window.Context());
  DrawBox(0xFFFFFF, window.ClientRect());
  FlushInjected();
  ClearEventQueues();
}

inline std::string OutputPath(const std::string& name) {
  return std::string(TAVISK_BINARY_DIR) + "/" + name;
}

}  // namespace tavisk::testing
