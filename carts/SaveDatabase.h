// The save type of a known game, from the database that the mupen64plus-data package installs:
// an INI file whose sections are named by the MD5 of the image in z64 order, with GoodName,
// SaveType and RefMD5 (take what is missing from that other section) among their keys.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "carts/CartImage.h"

namespace corvane {

inline constexpr const char* kSaveDatabasePath = "/usr/share/games/mupen64plus/mupen64plus.ini";

struct KnownGame {
  std::string goodName;
  std::optional<SaveType> saveType;  // nullopt: the database does not say
};

class SaveDatabase {
 public:
  // Reads `path`; false when it is not there or cannot be read (nothing is known then).
  bool Load(const std::string& path);
  // The game whose image has this MD5 (32 hex digits, either case), its fields completed from
  // the sections its RefMD5 names; nullopt for an image the database does not list.
  std::optional<KnownGame> Find(const std::string& md5) const;

 private:
  struct Section {
    std::string goodName, saveType, ref;
  };
  std::map<std::string, Section> sections_;
};

// The database's SaveType text as a save type: "Eeprom 4KB", "Eeprom 16KB", "SRAM",
// "Flash RAM", "Controller Pack" (none on the cart), "None"; nullopt for any other text.
std::optional<SaveType> SaveTypeFromDatabase(const std::string& text);

// An MD5 computed piece by piece; Available() is false in a build without libcrypto (or one
// restricted to FIPS digests), and then the database is not consulted.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  bool Available() const { return ctx_ != nullptr; }
  void Update(const std::uint8_t* data, std::size_t n);
  // Upper-case hex, as the database names its sections.
  std::string FinishHex();

 private:
  void* ctx_ = nullptr;
};

}  // namespace corvane
