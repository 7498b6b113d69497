// A host with nobody in front of it: message boxes take their default button, choosers and
// size dialogs are cancelled, no progress window appears. For tools that run the commands
// unattended (benchmarks, fuzz targets); override what a run needs answered.
#pragma once

#include <memory>
#include <string>

#include "core/Host.h"

namespace corvane {

class QuietHost : public Host {
 public:
  Answer MessageBox(const std::string&, MsgIcon, MsgButtons, Answer defaultButton) override {
    return defaultButton;
  }
  void SetStatusText(int, const std::string&) override {}
  void SetBusyCursor(bool) override {}
  void PlaySound(const std::string&, bool) override {}
  bool AskOpenFile(const std::string&, std::string*) override { return false; }
  bool AskSaveFile(std::string*, std::string*) override { return false; }
  bool AskFolder(const std::string&, const std::string&, std::string*) override { return false; }
  bool AskResizeSize(int*) override { return false; }
  bool AskReceiveSize(int*) override { return false; }
  bool IsMainWindowEnabled() override { return true; }
  void EnableMainWindow(bool) override {}
  std::unique_ptr<ProgressView> CreateProgressView(ProgressWindow&) override { return nullptr; }
  void DrainMessageQueue() override {}
};

}  // namespace corvane
