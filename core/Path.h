// Path pieces as the commands need them, split in one place. "/" is the separator.
#pragma once

#include <string>

namespace corvane {

// The file-name part of a path ("/roms/GAME.V64" -> "GAME.V64"; "GAME" -> "GAME").
std::string FileNameOf(const std::string& path);
// The directory part without its trailing "/": "/roms/GAME.V64" -> "/roms", "/GAME" -> "/",
// "GAME" -> ".".
std::string DirectoryOf(const std::string& path);
// The file name's extension from its last dot, dot included ("" when it has none):
// "/r.d/game.old.v64" -> ".v64", "/r.d/GAME" -> "".
std::string ExtensionOf(const std::string& path);
// The path with the file name's extension (from its last dot; none: appended) replaced by
// `extension`: WithExtension("/roms/game.old.v64", "Z64") is "/roms/game.old.Z64".
std::string WithExtension(const std::string& path, const std::string& extension);
// `name` in directory `dir` ("/" + "GAME" -> "/GAME", "/roms" + "GAME" -> "/roms/GAME",
// "" + "GAME" -> "GAME").
std::string JoinPath(const std::string& dir, const std::string& name);

}  // namespace corvane
