// A directory of fixture files listed by a ViewModel over a ScriptedHost, as the window
// would have it just before a menu command.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/Fixtures.h"
#include "tests/support/ScriptedHost.h"
#include "core/Settings.h"
#include "core/ViewModel.h"

namespace corvane::test {

class OpsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedCwd cwd{dir.path()};
  ScriptedHost host;
  MemorySettingsStore store;
  ViewModel view{host, store};

  std::string Path(const std::string& name) const { return (dir.path() / name).string(); }
  std::string Put(const std::string& name, const Bytes& data) { return dir.Write(name, data); }
  Bytes Read(const std::string& name) const { return ReadFileBytes(Path(name)); }
  std::vector<std::string> Files() const { return ListDir(dir.path()); }
  void SetBackups(bool on) { view.settings().CreateBackups = on ? 1 : 0; }
  void MakeReadOnly(const std::string& name) { ::chmod(Path(name).c_str(), 0444); }
  bool IsWritable(const std::string& name) const {
    struct stat st {};
    return ::stat(Path(name).c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
  }
  // Lists the directory, selects `name` and identifies it, as a click in the list does.
  void Select(const std::string& name) {
    view.FillFileList();
    ASSERT_TRUE(view.SelectEntry(name)) << name;
    view.IdentifySelection();
  }
};

// Files may not grow past `bytes` while it lives: writes beyond fail as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lim);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_;
};

}  // namespace corvane::test
