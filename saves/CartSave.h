// A flashcart's save memory read into a file and written from one: the SummerCart64 keeps SRAM
// and FlashRAM in the last 128 KiB of its SDRAM (0x03FE0000) and EEPROM in its own 2 KiB
// (0x05002000), in the cartridge's own order, and emulates the save type its config 6 names.
// The link is reached through SaveMemoryLink, so that this needs nothing of the carts' code
// and tests can stand a model in for a cart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/CommandContext.h"
#include "core/Outcome.h"
#include "saves/SaveCommands.h"
#include "saves/SaveTypes.h"

namespace corvane::saves {

// What a save transfer needs of a cart's link. Each call returns false with Error() set.
class SaveMemoryLink {
 public:
  virtual ~SaveMemoryLink() = default;
  virtual bool GetConfig(std::uint32_t id, std::uint32_t* value) = 0;
  virtual bool SetConfig(std::uint32_t id, std::uint32_t value) = 0;
  virtual bool ReadMemory(std::uint32_t address, std::uint8_t* out, std::uint32_t length) = 0;
  virtual bool WriteMemory(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) = 0;
  virtual std::string Error() const = 0;
  // The last call failed because the user asked to stop (Ctrl+C on the console): a Cancel.
  virtual bool Stopped() const { return false; }
};

inline constexpr std::uint32_t kSc64ConfigSaveType = 6;

struct Sc64SaveArea {
  std::uint32_t code;     // config 6's value
  std::uint32_t address;  // where the memory lies, as the cart's USB side addresses it
  std::uint32_t length;
};
// The cart's memory for `type`; none for the Controller Pak, which lives in the controller.
std::optional<Sc64SaveArea> Sc64AreaOf(SaveType type);
// The type config 6's `code` names; none for 0 (no save) and codes not known here.
std::optional<SaveType> Sc64TypeOf(std::uint32_t code);

// `corvane-cli save receive`: the cart's save memory of `type` (unset: the type the cart is set
// to emulate) into `out` in the cart layout at exactly the type's size. The memory is read
// twice, in 32 KiB blocks under a "Receiving File" progress window (Cancel between blocks),
// and the two readings must agree. An existing `out` is replaced only after a yes. Results:
// Done; Cancelled; AnsweredNo; Failed after a message (nothing written).
Outcome ReceiveSave(CommandContext& ctx, SaveMemoryLink& link, std::optional<SaveType> type,
                    const std::string& out, std::vector<std::string>* report);

// `corvane-cli save send`: FILE (any layout, told as save convert tells it) into the cart's save
// memory, after setting the cart to emulate its type; the memory is read back and compared.
// Results: Done; Cancelled (the cart may hold part of it: the message says so); Failed after
// a message.
Outcome SendSave(CommandContext& ctx, SaveMemoryLink& link, const std::string& file,
                 const SaveOptions& o, std::vector<std::string>* report);

}  // namespace corvane::saves
