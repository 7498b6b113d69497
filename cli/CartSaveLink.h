// The SummerCart64's link as the save library reaches a cart's save memory.
#pragma once

#include <cstdint>
#include <string>

#include "carts/Sc64.h"
#include "saves/CartSave.h"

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

}  // namespace corvane::cli
