#include "core/IniSettingsStore.h"

#include "core/FileIo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane {

namespace {

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    if (cp > 0xFFFF) cp = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool IsHex(char c) { return HexValue(c) >= 0; }


}  // namespace

std::string IniSettingsStore::DefaultPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/") + "/.config";
  }
  return base + "/PELTRIX/Corvane.conf";
}

IniSettingsStore::IniSettingsStore(std::string path) : path_(std::move(path)) {
  std::ifstream in(path_, std::ios::binary);
  std::string line, section = "General";
  bool first = true;
  while (std::getline(in, line)) {
    if (first && line.rfind("\xEF\xBB\xBF", 0) == 0) {
      line.erase(0, 3);
      bom_ = true;
    }
    first = false;
    // Carriage returns before the newline end the line too; they are written back as read.
    std::string end = "\n";
    auto takeReturns = [&end](std::string& text) {
      std::size_t keep = text.size();
      while (keep > 0 && text[keep - 1] == '\r') --keep;
      end = text.substr(keep) + end;
      text.resize(keep);
    };
    takeReturns(line);
    // A backslash at the end of a line continues the value on the next one.
    while (!line.empty() && line.back() == '\\' &&
           (line.size() < 2 || line[line.size() - 2] != '\\')) {
      std::string next;
      line.pop_back();
      if (!std::getline(in, next)) {
        // Nothing follows to continue: a line written after it must not be swallowed, and
        // neither may a backslash that the returns stood behind (the loop takes it too).
        takeReturns(line);
        continue;
      }
      end.assign(1, '\n');  // GCC 12 wrongly warns about = "\n" here
      takeReturns(next);
      line += next;
      takeReturns(line);  // an empty continuation leaves the returns before the backslash last
    }
    Line l{line, section, "", end};
    std::string t = Trim(line);
    if (!t.empty() && t.front() == '[' && t.back() == ']') {
      section = t.substr(1, t.size() - 2);
      l.section = section;
    } else if (!t.empty() && t[0] != ';' && t[0] != '#') {
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) l.key = Trim(line.substr(0, eq));
    }
    lines_.push_back(std::move(l));
  }
}

const IniSettingsStore::Line* IniSettingsStore::Find(const std::string& section,
                                                     const std::string& key) const {
  const Line* found = nullptr;
  for (const auto& l : lines_)
    if (!l.key.empty() && l.section == section && l.key == key) found = &l;  // the last one wins
  return found;
}

std::string IniSettingsStore::UnescapeValue(const std::string& raw) {
  std::vector<std::string> items{""};
  bool quoted = false;
  std::size_t i = 0;
  // Leading blanks outside quotes are not part of the value; trailing ones are dropped below.
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t')) ++i;
  std::string pendingBlanks;
  for (; i < raw.size(); ++i) {
    char c = raw[i];
    std::string& out = items.back();
    if (c == '"') {
      out += pendingBlanks;
      pendingBlanks.clear();
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t')) {
      pendingBlanks.push_back(c);
      continue;
    }
    if (!quoted && c == ';') break;  // the rest of the line is a comment
    if (!quoted && c == ',') {
      pendingBlanks.clear();
      items.emplace_back();
      while (i + 1 < raw.size() && (raw[i + 1] == ' ' || raw[i + 1] == '\t')) ++i;
      continue;
    }
    out += pendingBlanks;
    pendingBlanks.clear();
    if (c != '\\' || i + 1 >= raw.size()) {
      out.push_back(c);
      continue;
    }
    char e = raw[++i];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case 'x': {
        unsigned long cp = 0;
        while (i + 1 < raw.size() && IsHex(raw[i + 1]))
          cp = cp * 16 + static_cast<unsigned long>(HexValue(raw[++i]));
        AppendUtf8(out, cp);
        break;
      }
      case '0': {
        unsigned long cp = 0;
        while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7')
          cp = cp * 8 + static_cast<unsigned long>(raw[++i] - '0');
        AppendUtf8(out, cp);
        break;
      }
      default: out.push_back(e); break;  // \" \' \\ \? and anything unknown stand for themselves
    }
  }
  // Several items make a list, which reads back as no text.
  std::string value = items.size() == 1 ? items[0] : std::string();
  if (value.rfind("@@", 0) == 0) return value.substr(1);
  if (value.rfind("@String(", 0) == 0 && value.back() == ')') return value.substr(8, value.size() - 9);
  return value;
}

std::string IniSettingsStore::EscapeValue(const std::string& utf8) {
  std::string value = (!utf8.empty() && utf8[0] == '@') ? "@" + utf8 : utf8;
  std::string out;
  bool needsQuotes = false;
  bool escapeNextIfHex = false;
  for (unsigned char c : value) {
    if (c == ';' || c == ',' || c == '=') needsQuotes = true;
    if (escapeNextIfHex && IsHex(static_cast<char>(c))) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%x", c);
      out += buf;
      continue;
    }
    escapeNextIfHex = false;
    switch (c) {
      case '\0': out += "\\0"; escapeNextIfHex = true; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"':
      case '\\':
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
        break;
      default:
        if (c <= 0x1F || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%x", c);
          out += buf;
          escapeNextIfHex = true;
        } else {
          out.push_back(static_cast<char>(c));  // UTF-8 bytes go as they are
        }
    }
  }
  if (needsQuotes || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
    out = "\"" + out + "\"";
  return out;
}

int IniSettingsStore::GetInt(const std::string& section, const std::string& name, int def) {
  const Line* l = Find(section, name);
  if (!l) return def;
  int value = 0;
  return ParseStoredInt(UnescapeValue(l->text.substr(l->text.find('=') + 1)), &value) ? value : def;
}

std::string IniSettingsStore::GetString(const std::string& section, const std::string& name,
                                        const std::string& def) {
  const Line* l = Find(section, name);
  return l ? UnescapeValue(l->text.substr(l->text.find('=') + 1)) : def;
}

void IniSettingsStore::Set(const std::string& section, const std::string& key,
                           const std::string& raw) {
  const std::string text = key + "=" + raw;
  if (const Line* found = Find(section, key)) {
    const_cast<Line*>(found)->text = text;
    return;
  }
  // After the section's last key, or in a new section at the end.
  std::size_t at = lines_.size();
  bool haveSection = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].section != section) continue;
    haveSection = true;
    if (!lines_[i].key.empty() || Trim(lines_[i].text).rfind('[', 0) == 0) at = i + 1;
  }
  if (!haveSection) {
    if (!lines_.empty() && !Trim(lines_.back().text).empty())
      lines_.push_back({"", lines_.back().section, ""});
    lines_.push_back({"[" + section + "]", section, ""});
    at = lines_.size();
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), Line{text, section, key});
}

void IniSettingsStore::Save() {
  error_.clear();
  std::error_code ec;
  std::filesystem::path file(path_);
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) {
    // The folder is missing and cannot be made: that is the cause, not what follows from it.
    error_ = PlainReason(ec.value());
    return;
  }
  std::string temp = path_ + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error_ = PlainReason(errno);
    return;
  }
  std::string text = bom_ ? "\xEF\xBB\xBF" : "";
  for (const auto& l : lines_) text += l.text + l.end;
  // A short write is followed by one that says why it stopped.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = PlainReason(n < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0 && error_.empty()) error_ = PlainReason(errno);
  struct stat st {};
  mode_t mode = 0644;
  if (::stat(path_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  if (::close(fd) != 0 && error_.empty()) error_ = PlainReason(errno);
  if (error_.empty() && std::rename(temp.c_str(), path_.c_str()) != 0)
    error_ = PlainReason(errno);
  if (!error_.empty()) std::remove(temp.c_str());
}

void IniSettingsStore::WriteInt(const std::string& section, const std::string& name, int value) {
  Set(section, name, std::to_string(value));
  Save();
}

void IniSettingsStore::WriteString(const std::string& section, const std::string& name,
                                   const std::string& value) {
  Set(section, name, EscapeValue(value));
  Save();
}

}  // namespace corvane
