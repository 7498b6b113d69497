// JSON strings of any bytes, for the console tool's --json output and the collection reports:
// one escaping for both, so that a name from a DAT or a file system reads the same in each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace corvane {

// The length of the UTF-8 sequence at text[at], 0 when the byte there starts none (a stray
// continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
inline std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t cp = 0, least = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

// A C1 control (U+0080..U+009F) or a bidirectional mark, embedding, override or isolate
// (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) in UTF-8 at text[at]: its code point, with
// *length set to its bytes; 0 for anything else. A terminal acts on these, so they are escaped
// wherever a name is shown and refused in a file name.
inline std::uint32_t HiddenCodePoint(const std::string& text, std::size_t at, std::size_t* length) {
  const auto b = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  if (b(0) == 0xC2 && b(1) >= 0x80 && b(1) <= 0x9F) {
    *length = 2;
    return b(1);
  }
  if (b(0) == 0xE2 && (b(1) == 0x80 || b(1) == 0x81) && (b(2) & 0xC0) == 0x80) {
    const std::uint32_t cp = 0x2000u | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
    if (cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2066 && cp <= 0x2069)) {
      *length = 3;
      return cp;
    }
  }
  return 0;
}

// A JSON string of `text`: control characters escaped, and each byte that is not part of valid
// UTF-8 (a file name may hold any bytes) written as U+FFFD, so that the line stays valid JSON.
inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // C1 controls and bidirectional marks are written as escapes: the same string to a
    // parser, nothing a terminal acts on when shown.
    std::size_t hidden = 0;
    if (const std::uint32_t cp = HiddenCodePoint(text, i, &hidden); cp != 0) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
      i += hidden;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

}  // namespace corvane
