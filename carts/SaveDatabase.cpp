/*
 * Looks up a game image by its MD5 in an INI database and computes that MD5. Load fills sections_
 * under upper-case digests and has to come before Find, which follows references from section to
 * section and turns the collected text into a SaveType at the end. Md5 shares no state with them
 * but yields its digest in the same upper-case form; without libcrypto it is a stub that returns
 * an empty string.
 */
#include "carts/SaveDatabase.h"

#include <cctype>
#include <fstream>

#ifdef CORVANE_WITH_OPENSSL
#include <openssl/evp.h>
#endif

namespace corvane {

namespace {

std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsMd5(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::optional<SaveType> SaveTypeFromDatabase(const std::string& text) {
  if (text == "Eeprom 4KB") return SaveType::Eeprom4k;
  if (text == "Eeprom 16KB") return SaveType::Eeprom16k;
  if (text == "SRAM") return SaveType::Sram256k;
  if (text == "Flash RAM") return SaveType::FlashRam;
  if (text == "Controller Pack" || text == "None") return SaveType::None;
  return std::nullopt;
}

bool SaveDatabase::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  sections_.clear();
  Section* current = nullptr;
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      const std::string name = Upper(Trim(line.substr(1, line.size() - 2)));
      // Under a section whose name is no MD5, current is null and the keys that follow are
      // skipped. The pointer stays good while further sections are added, since std::map does not
      // move its elements. A digest listed twice continues the same entry.
      current = IsMd5(name) ? &sections_[name] : nullptr;
      continue;
    }
    const auto eq = line.find('=');
    if (!current || eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "GoodName") current->goodName = value;
    else if (key == "SaveType") current->saveType = value;
    else if (key == "RefMD5") current->ref = Upper(value);
  }
  return true;
}

std::optional<KnownGame> SaveDatabase::Find(const std::string& md5) const {
  auto it = sections_.find(Upper(md5));
  if (it == sections_.end()) return std::nullopt;
  KnownGame game;
  std::string saveText;
  // A chain of references is followed a few steps at most, so that a loop cannot hang us.
  for (int depth = 0; it != sections_.end() && depth < 8; ++depth) {
    // The earliest section in the chain wins, field by field: if the first has a GoodName but no
    // SaveType and refers to a second, the name comes from the first and the type from the second.
    // A reference to an unlisted section just ends the walk.
    if (game.goodName.empty()) game.goodName = it->second.goodName;
    if (saveText.empty()) saveText = it->second.saveType;
    if (it->second.ref.empty()) break;
    it = sections_.find(it->second.ref);
  }
  game.saveType = SaveTypeFromDatabase(saveText);
  return game;
}

#ifdef CORVANE_WITH_OPENSSL
Md5::Md5() {
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (!md5) return;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx && EVP_DigestInit_ex(ctx, md5, nullptr) == 1) {
    ctx_ = ctx;
  } else {
    EVP_MD_CTX_free(ctx);
  }
  // An initialised context keeps its own reference to the digest, so the fetched one is released
  // on both paths.
  EVP_MD_free(md5);
}
Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Md5::Update(const std::uint8_t* data, std::size_t n) {
  if (ctx_) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n);
}
std::string Md5::FinishHex() {
  if (!ctx_) return "";
  unsigned char out[16];
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out, &len);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 15]);
  }
  return hex;
}
#else
Md5::Md5() = default;
Md5::~Md5() = default;
void Md5::Update(const std::uint8_t*, std::size_t) {}
std::string Md5::FinishHex() { return ""; }
#endif

}  // namespace corvane
