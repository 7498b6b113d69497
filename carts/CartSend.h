// The Send command for a flashcart: the same command procedure both programs run for the
// backup unit's Send, with the port value (--port, CORVANE_PORT, or the cart chosen in the
// Properties) passed in. The image goes to the cart in z64 order with its boot chip and save
// type; the file is never changed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "carts/CartImage.h"
#include "carts/CartPorts.h"
#include "carts/Drive64.h"
#include "carts/Ed64.h"
#include "carts/SaveDatabase.h"
#include "carts/Sc64.h"
#include "core/CommandContext.h"

namespace corvane {

class PortTrace;

enum class TvType : std::uint32_t { Pal = 0, Ntsc = 1, Mpal = 2 };
// "ntsc", "pal", "mpal".
std::optional<TvType> TvTypeFromName(const std::string& name);

// Texts the user sees.
namespace cartmsg {
inline constexpr const char* kSendCancelled = "Send Cancelled";
inline constexpr const char* kTooLarge =
    "is larger than 64 MiB: images that need the SummerCart64's flash memory cannot be sent yet.";
inline constexpr const char* kTooLargeEd64 = "is larger than 64 MiB: the EverDrive-64 holds 64 MiB.";
inline constexpr const char* kTooLarge64drive =
    "is larger than 64 MiB: the 64drive's extended memory is not used yet.";
inline constexpr const char* kPartial = "The cart holds only part of the image: send it again.";
inline constexpr const char* kUnknownBootCode =
    "The boot code matches no known boot chip (a homebrew IPL3?): it is sent with the 6102's "
    "seed 3F.";
}  // namespace cartmsg

struct CartSendOptions {
  std::optional<SaveType> saveType;  // --save-type: overrides what the header says
  std::optional<TvType> tv;          // --tv: only when asked
  PortTrace* trace = nullptr;        // --trace: every frame is noted
  UsbRoots roots;                    // where the carts are looked up
  Sc64Options sc64;
  Ed64Options ed64;
  Drive64Options drive64;
  // How the 64drive is reached ("" : the one plugged in, else its serial); unset: libftdi.
  std::function<std::unique_ptr<FtdiLink>(const std::string& serial, std::string* why)> openFtdi;
  std::size_t chunk = 4u << 20;      // bytes per memory write
  // Consulted for the save type when neither --save-type nor the header says it.
  std::string saveDatabase = kSaveDatabasePath;
};

// Sends ctx's file to the cart `port` names (IsCartPort(port) must hold).
// Results: Done sent and the cart set up (status texts say what it was told); Failed with
// the message shown (no cart, one that is no such cart, the line refused or lost, an ERR
// answer naming the command and its arguments, a file that cannot be sent); Cancelled
// ("Send Cancelled" shown) after Cancel or Ctrl+C. Nothing on the host is changed by any of
// them.
Outcome SendToCart(CommandContext& ctx, const std::string& port,
                   const CartSendOptions& options = CartSendOptions());

}  // namespace corvane
