#include "ops/Delete.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ops/Rewrite.h"
#include "core/ViewModel.h"

namespace corvane {

int DeleteCommand(ViewModel& view) {
  const std::string entry = view.SelectedEntry();
  if (entry.empty()) return -1;
  const std::string path = view.SelectedPath();
  if (view.host().MessageBox("Deleting File : " + entry + "\nAre You Sure ?", MsgIcon::Question,
                             MsgButtons::YesNo, Answer::No) != Answer::Yes)
    return -2;

  // A read-only file is deleted too; if the deletion fails its mode goes back as it was.
  struct stat st {};
  const bool haveMode = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (haveMode) ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
  int err = 0;
  if (std::remove(path.c_str()) != 0) {
    err = errno;
    if (haveMode) ::chmod(path.c_str(), st.st_mode & 07777);
  }
  view.RefreshKeepingSelection();
  if (err != 0) {
    // Saying nothing would let a script believe the file is gone.
    ops::ShowError(view, "Unable to Delete File : " + entry + "\n" + std::strerror(err));
    return -1;
  }
  return 0;
}

}  // namespace corvane
