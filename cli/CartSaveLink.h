// What the save commands take from the flashcarts: the SummerCart64's link as the save library
// reaches a cart's save memory, and the flashcarts' save database as the game's save type.
#pragma once

#include <cstdint>
#include <string>

#include "carts/CartInfo.h"
#include "carts/Sc64.h"
#include "core/ImageInfo.h"
#include "core/QuietHost.h"
#include "saves/CartSave.h"
#include "saves/GameSave.h"

namespace corvane::cli {

class Sc64SaveLink : public saves::SaveMemoryLink {
 public:
  explicit Sc64SaveLink(Sc64& cart) : cart_(cart) {}
  bool GetConfig(std::uint32_t id, std::uint32_t* value) override { return cart_.GetConfig(id, value); }
  bool SetConfig(std::uint32_t id, std::uint32_t value) override { return cart_.SetConfig(id, value); }
  bool ReadMemory(std::uint32_t address, std::uint8_t* out, std::uint32_t length) override {
    return cart_.ReadMemory(address, out, length);
  }
  bool WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) override {
    return cart_.WriteMemory(address, data, length);
  }
  std::string Error() const override { return cart_.Error(); }
  bool Stopped() const override { return cart_.LastFailure() == Sc64::Failure::Stopped; }

 private:
  Sc64& cart_;
};

// The game's save type: the homebrew header when it has one, else the save database the
// flashcarts use (by the image's MD5 in z64 order), else the save library's short table.
inline saves::SaveTypeLookup DatabaseSaveTypeLookup(std::string database) {
  return [database](FileSystem& files, const std::string& image) {
    saves::GameSaveType own = saves::SaveTypeOfImage(files, image);
    if (!own.isImage || own.source == "the homebrew header") return own;
    QuietHost host;
    CommandContext ctx(host, Settings{}, files);
    ctx.path = image;
    const IdentifyResult id = IdentifyImage(image);
    ctx.kind = id.kind;
    ctx.info = id.info;
    const CartFacts facts = CartFactsOf(ctx, database);
    // The database's types by the names the flashcarts give them.
    static const std::pair<const char*, std::optional<saves::SaveType>> kNames[] = {
        {"eeprom4k", saves::SaveType::Eeprom4k}, {"eeprom16k", saves::SaveType::Eeprom16k},
        {"sram", saves::SaveType::Sram256k},     {"flashram", saves::SaveType::Flash1m},
        {"sram768k", saves::SaveType::Sram768k}, {"sram1m", saves::SaveType::Sram1m},
        {"none", std::nullopt}};
    for (const auto& [name, type] : kNames)
      if (facts.saveType == name) {
        saves::GameSaveType g = own;
        g.type = type;
        g.noSave = !type;
        g.error.clear();
        g.source = "the save database (" + facts.goodName + ")";
        return g;
      }
    return own;
  };
}

}  // namespace corvane::cli
