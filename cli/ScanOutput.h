// The console side of the scan commands' sinks: problems as "FILE: why" lines on standard
// error, each image named as the user gave its file plus ":MEMBER" inside an archive.
#pragma once

#include <string>

#include "cli/ConsoleHost.h"
#include "core/CommandContext.h"

namespace corvane::cli {

template <class Sink>
class ConsoleScanSink : public Sink {
 public:
  // The command's host is the console's; its current file is the FILE as given.
  explicit ConsoleScanSink(CommandContext& command)
      : host_(static_cast<ConsoleHost&>(command.host)), file_(host_.currentFile) {}
  ~ConsoleScanSink() override { host_.currentFile = file_; }

  void Problem(const std::string& member, const std::string& why) override {
    host_.currentFile = file_ + member;
    host_.Print(why);
    host_.currentFile = file_;
  }

 protected:
  ConsoleHost& host_;
  const std::string file_;
};

}  // namespace corvane::cli
