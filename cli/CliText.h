// Texts the console commands print: JSON strings of any bytes, header bytes safe for a terminal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/ImageInfo.h"
#include "core/JsonText.h"

namespace corvane::cli {

// A terminal must not see control bytes from a header (C0, DEL and the C1 range, which some
// terminals take as escape sequences); everything else shows as its Latin-1 character.
inline std::string Printable(const std::string& latin1) {
  std::string shown;
  for (unsigned char c : latin1)
    shown.push_back((c < 0x20 || (c >= 0x7F && c < 0xA0)) ? '?' : static_cast<char>(c));
  return Latin1ToUtf8(shown);
}

}  // namespace corvane::cli
