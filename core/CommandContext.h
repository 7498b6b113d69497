// The narrow context a command runs on: the Host, the settings in force, the file it works on
// and that file's identification, and the file system it reaches the disk through. A command
// touches nothing else, so two commands on two files can run at once, each on its own context.
#pragma once

#include <functional>
#include <string>

#include "core/FileIo.h"
#include "core/Host.h"
#include "core/ImageInfo.h"
#include "core/Outcome.h"
#include "core/Settings.h"

namespace corvane {

// What a command works on: the file and its identification.
struct CommandSubject {
  // The file: its full path ("" when nothing is selected) and its entry as listed ("GAME.V64",
  // "SUB/" for a directory).
  std::string path;
  std::string entry;
  bool isDirectory = false;
  // The file was named on the desktop program's command line (a send that ends the program).
  bool fromCommandLine = false;
  // The identification made when the file was selected.
  ImageKind kind = ImageKind::Invalid;
  ImageInfo info;

  // The most recent temporary name this command made (CreateTemp).
  std::string tempName;

  bool HasFile() const { return !path.empty(); }
  // The directory that holds the file; temporary and backup files go there.
  std::string Directory() const;
};

struct CommandContext : CommandSubject {
  CommandContext(Host& h, Settings s, FileSystem& f = SystemFiles())
      : host(h), settings(std::move(s)), files(f) {}
  // The same command on the same file, reporting through another host.
  CommandContext(Host& h, const CommandContext& other)
      : CommandSubject(other), host(h), settings(other.settings), files(other.files) {}

  Host& host;
  Settings settings;  // a copy: a command never changes what the shell holds
  FileSystem& files;
};

using CommandFn = std::function<Outcome(CommandContext&)>;

}  // namespace corvane
