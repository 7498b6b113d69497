#include "carts/CartSend.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "carts/Cic.h"
#include "carts/Drive64.h"
#include "carts/Ed64.h"
#include "carts/SerialLine.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "link/PortTrace.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

std::string Hex48(std::uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%012llX", static_cast<unsigned long long>(v));
  return b;
}

std::string Hex8(std::uint8_t v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

std::string Rate(std::uint64_t bytes, double seconds) {
  char b[96];
  std::snprintf(b, sizeof b, "%.1f MiB in %.1f s (%.1f MiB/s)", bytes / 1048576.0, seconds,
                seconds > 0 ? bytes / 1048576.0 / seconds : 0.0);
  return b;
}

// The image's chunks made on a worker (read, reordered, unpacked) while the line takes the one
// before: the line then waits on the file or the inflate only when they are slower than it.
// Only the worker touches the file; the line, the host and the window stay on the caller's
// thread.
class ChunkPipe {
 public:
  struct Chunk {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> data;
    std::size_t n = 0;
  };

  // `md5`, when set, gets every chunk on the worker.
  ChunkPipe(CommandContext& ctx, const CartImage& image, std::size_t chunk, Md5* md5) : md5_(md5) {
    // The worker's own buffer makes one more.
    for (int i = 0; i < kBuffers - 1; ++i) free_.emplace_back(chunk);
    worker_ = std::thread([this, &ctx, &image, chunk] {
      std::string why;
      const int r = StreamCartImage(ctx, image, chunk,
                                    [this](std::uint64_t offset, std::vector<std::uint8_t>& data,
                                           std::size_t n) { return Put(offset, data, n); },
                                    &why);
      std::lock_guard<std::mutex> lock(m_);
      result_ = r;
      why_ = why;
      finished_ = true;
      cv_.notify_all();
    });
  }
  ~ChunkPipe() {
    {
      std::lock_guard<std::mutex> lock(m_);
      abandoned_ = true;
      cv_.notify_all();
    }
    worker_.join();
  }

  enum class Got { Chunk, End, Failed, Wait };
  // The next chunk within `ms`; End once all came, Failed with *why when the file failed.
  Got Next(Chunk* out, int ms, std::string* why) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !ready_.empty() || finished_; });
    if (!ready_.empty()) {
      *out = std::move(ready_.front());
      ready_.pop_front();
      return Got::Chunk;
    }
    if (!finished_) return Got::Wait;
    if (result_ == -2) {
      *why = why_;
      return Got::Failed;
    }
    return Got::End;
  }
  // Gives a chunk's buffer back for the next one.
  void Release(Chunk&& chunk) {
    std::lock_guard<std::mutex> lock(m_);
    free_.push_back(std::move(chunk.data));
    cv_.notify_all();
  }

 private:
  static constexpr int kBuffers = 3;

  // The filled buffer goes to the line; a free one takes its place.
  bool Put(std::uint64_t offset, std::vector<std::uint8_t>& data, std::size_t n) {
    if (md5_) md5_->Update(data.data(), n);
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return !free_.empty() || abandoned_; });
    if (abandoned_) return false;
    Chunk c{offset, std::move(free_.back()), n};
    free_.pop_back();
    std::swap(c.data, data);
    ready_.push_back(std::move(c));
    cv_.notify_all();
    return true;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::vector<std::uint8_t>> free_;
  std::deque<Chunk> ready_;
  bool finished_ = false;
  bool abandoned_ = false;
  int result_ = 0;
  std::string why_;
  Md5* md5_;
  std::thread worker_;
};

// The last chunk padded with `fill` to whole 512-byte units: the count to send.
std::size_t PadTo512(ChunkPipe::Chunk& chunk, std::uint64_t imageLength, std::uint8_t fill) {
  std::size_t n = chunk.n;
  if (chunk.offset + n == imageLength && n % 512 != 0) {
    const std::size_t pad = 512 - n % 512;
    if (chunk.data.size() < n + pad) chunk.data.resize(n + pad);
    std::memset(chunk.data.data() + n, fill, pad);
    n += pad;
  }
  return n;
}

// How the image's run through the line ended.
enum class Pumped { Done, Cancelled, FileFailed, LineFailed };

// Runs the image through `send` chunk by chunk (made on a worker, `md5` fed on the way when
// set), moving the window's bar and the speed in status pane 1; Cancel is looked at between
// chunks (`send` looks at it while it waits on the line). *fileWhy says why the file failed.
Pumped PumpImage(CommandContext& ctx, ProgressWindow& window, const CartImage& image,
                 std::size_t chunkSize, Md5* md5,
                 const std::function<bool(ChunkPipe::Chunk&)>& send, std::string* fileWhy) {
  const auto start = Clock::now();
  auto lastShown = start;
  ChunkPipe pipe(ctx, image, chunkSize, md5);
  for (;;) {
    if (window.PollCancel() || ctx.host.StopRequested()) return Pumped::Cancelled;
    ChunkPipe::Chunk chunk;
    const ChunkPipe::Got got = pipe.Next(&chunk, 20, fileWhy);
    if (got == ChunkPipe::Got::Wait) continue;
    if (got == ChunkPipe::Got::End) return Pumped::Done;
    if (got == ChunkPipe::Got::Failed) return Pumped::FileFailed;
    const std::uint64_t done = chunk.offset + chunk.n;
    if (!send(chunk)) return Pumped::LineFailed;
    pipe.Release(std::move(chunk));
    window.SetPos(static_cast<int>(done * 100 / image.length));
    const auto now = Clock::now();
    if (now - lastShown > std::chrono::milliseconds(250)) {
      lastShown = now;
      ctx.host.SetStatusText(1, Rate(done, std::chrono::duration<double>(now - start).count()));
    }
  }
}

// What the cart is told besides the image.
struct CartPlan {
  CicMatch cic;
  SaveType save = SaveType::None;
  std::string saveFrom;  // "from --save-type", "from the header"
  bool askDatabase = false;  // neither the user nor the header said
};

CartPlan Plan(const CartImage& image, const CartSendOptions& options) {
  CartPlan plan;
  plan.cic = IdentifyCic(image.head);
  if (options.saveType) {
    plan.save = *options.saveType;
    plan.saveFrom = "as --save-type says";
  } else if (auto fromHeader = SaveTypeFromHeader(image.head)) {
    plan.save = *fromHeader;
    plan.saveFrom = "as the header's ED marker says";
  } else {
    plan.save = SaveType::None;
    plan.saveFrom = "the image says none and no save database is installed (mupen64plus-data); "
                    "give --save-type if the game saves";
    plan.askDatabase = true;
  }
  return plan;
}

// After the image went out with its MD5 computed: what the database says of it.
void PlanFromDatabase(CartPlan* plan, const SaveDatabase& db, const std::string& md5) {
  const auto game = db.Find(md5);
  if (!game) {
    plan->saveFrom = "the image says none and is not in the save database; give --save-type if "
                     "the game saves";
  } else if (!game->saveType) {
    plan->saveFrom = "the save database lists " + game->goodName + " without a save type";
  } else {
    plan->save = *game->saveType;
    plan->saveFrom = "as the save database says of " + game->goodName;
  }
}

// The send's progress window, shown at 0 of 100 %.
void ShowSendWindow(ProgressWindow& window) {
  window.Create();
  window.SetRange(0, 100);
  window.SetPos(0);
}

// A send that a cart call ended: the window goes, then Cancel's message or the cart's error
// (and, when `partial`, that the cart holds only part of the image).
template <typename Cart>
Outcome EndOnCartFailure(CommandContext& ctx, ProgressWindow& window, const Cart& cart, bool partial) {
  window.DestroyWindow();
  if (cart.LastFailure() == Cart::Failure::Stopped) return ShowCancelled(ctx, cartmsg::kSendCancelled);
  return ShowFailure(ctx, cart.Error() + (partial ? std::string("\n") + cartmsg::kPartial : ""));
}

// A send whose image did not all go out: the line's failure as the cart tells it, Cancel's
// message, or why the file could not be read; the cart holds part of the image.
template <typename Cart>
Outcome EndOnPumpFailure(CommandContext& ctx, ProgressWindow& window, const Cart& cart, Pumped pumped,
                         const std::string& fileWhy) {
  if (pumped == Pumped::LineFailed) return EndOnCartFailure(ctx, window, cart, true);
  window.DestroyWindow();
  if (pumped == Pumped::Cancelled) return ShowCancelled(ctx, cartmsg::kSendCancelled);
  return ShowFailure(ctx, fileWhy + "\n" + cartmsg::kPartial);
}

Outcome SendToSc64(CommandContext& ctx, const std::string& device, const CartImage& image,
                   const CartSendOptions& options) {
  Host& host = ctx.host;
  PortTrace* trace = options.trace;
  CartPlan plan = Plan(image, options);
  SaveDatabase db;
  Md5 md5;
  const bool hashing = plan.askDatabase && md5.Available() && db.Load(options.saveDatabase);
  if (trace) trace->Note("send " + image.path + " to the SummerCart64 on " + device);

  std::string why;
  std::unique_ptr<SerialLine> line = SerialLine::Open(device, &why);
  if (!line) {
    if (trace) trace->Note("refused: " + why);
    return ShowFailure(ctx, why);
  }

  ProgressWindow window(host, kCaptionSending);
  ShowSendWindow(window);
  Sc64 cart(*line, options.sc64);
  cart.trace = trace;
  cart.stop = [&] { return window.PollCancel() || host.StopRequested(); };
  cart.onPacket = [&](char id, const std::vector<std::uint8_t>& data) {
    if (trace) trace->Note("packet '" + std::string(1, id) + "' of " + std::to_string(data.size()) + " bytes skipped");
  };

  auto ending = [&](bool partial) { return EndOnCartFailure(ctx, window, cart, partial); };

  std::vector<std::string> notes;
  if (!cart.Connect(&notes)) return ending(false);
  host.SetStatusText(0, "SummerCart64 on " + device + ", firmware " + VersionText(cart.Version()));
  for (const std::string& note : notes) host.SetStatusText(0, note);
  if (!cart.ResetState()) return ending(false);

  host.SetStatusText(0, "Sending ROM Image...");
  const auto start = Clock::now();
  std::string fileWhy;
  const Pumped pumped = PumpImage(ctx, window, image, options.chunk, hashing ? &md5 : nullptr,
                                  [&](ChunkPipe::Chunk& chunk) {
                                    return cart.WriteMemory(
                                        sc64::kSdramBase + static_cast<std::uint32_t>(chunk.offset),
                                        chunk.data.data(), static_cast<std::uint32_t>(chunk.n));
                                  },
                                  &fileWhy);
  if (pumped != Pumped::Done) return EndOnPumpFailure(ctx, window, cart, pumped, fileWhy);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (hashing) PlanFromDatabase(&plan, db, md5.FinishHex());

  if (!cart.SetConfig(sc64::kConfigSaveType, static_cast<std::uint32_t>(plan.save)) ||
      !cart.SetConfig(sc64::kConfigBootMode, sc64::kBootThroughBootloader) ||
      (options.tv && !cart.SetConfig(sc64::kConfigTvType, static_cast<std::uint32_t>(*options.tv))) ||
      !cart.SetCicParams(plan.cic.seed, plan.cic.checksum))
    return ending(false);
  window.SetPos(100);
  window.DestroyWindow();

  if (!plan.cic.kind) host.MessageBox(cartmsg::kUnknownBootCode, MsgIcon::Exclamation, MsgButtons::Ok, Answer::Ok);
  host.SetStatusText(0, std::string("Boot chip ") + (plan.cic.kind ? plan.cic.kind->name : "unknown") +
                            ": seed " + Hex8(plan.cic.seed) + ", checksum " +
                            Hex48(plan.cic.checksum));
  host.SetStatusText(0, std::string("Save type ") + SaveTypeText(plan.save) + ", " + plan.saveFrom);
  host.SetStatusText(0, "Sent " + Rate(image.length, seconds) + "; switch the console on (or press reset)");
  if (trace) trace->Note("sent " + Rate(image.length, seconds));
  return Outcome::Done();
}

// The save type as the EverDrive reads it from the header's ED marker (bytes 0x3C to 0x3F).
std::uint8_t Ed64HeaderCode(SaveType type) {
  switch (type) {
    case SaveType::Eeprom4k: return 1;
    case SaveType::Eeprom16k: return 2;
    case SaveType::Sram256k: return 3;
    case SaveType::Sram768k: return 4;
    case SaveType::FlashRam: return 5;
    case SaveType::Sram1m: return 6;
    default: return 0;
  }
}

// The image's file name as the cart's OS names its save file: printable ASCII, under 256 bytes.
std::string SaveFileName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '_';
  return name.substr(0, ed64::kSaveNameSize - 1);
}

Outcome SendToEd64(CommandContext& ctx, const std::string& device, const CartImage& image,
                   const CartSendOptions& options) {
  Host& host = ctx.host;
  PortTrace* trace = options.trace;
  CartPlan plan = Plan(image, options);
  if (trace) trace->Note("send " + image.path + " to the EverDrive-64 on " + device);
  // The save type goes into the header of the copy sent, so the database is read first.
  if (plan.askDatabase) {
    SaveDatabase db;
    Md5 md5;
    std::string why;
    if (md5.Available() && db.Load(options.saveDatabase) &&
        StreamCartImage(ctx, image, options.chunk,
                        [&](std::uint64_t, std::vector<std::uint8_t>& data, std::size_t n) {
                          md5.Update(data.data(), n);
                          return true;
                        },
                        &why) == 0)
      PlanFromDatabase(&plan, db, md5.FinishHex());
  }
  const bool mark = plan.save != SaveType::None && !SaveTypeFromHeader(image.head);

  std::string why;
  std::unique_ptr<SerialLine> line = SerialLine::Open(device, &why);
  if (!line) return ShowFailure(ctx, why);
  ProgressWindow window(host, kCaptionSending);
  ShowSendWindow(window);
  Ed64 cart(*line, options.ed64);
  cart.trace = trace;
  cart.stop = [&] { return window.PollCancel() || host.StopRequested(); };
  auto ending = [&](bool partial) { return EndOnCartFailure(ctx, window, cart, partial); };

  line->Purge();
  if (!cart.Test()) return ending(false);
  host.SetStatusText(0, "EverDrive-64 on " + device + " answers from its menu");
  if (image.length < ed64::kChecksumArea) {
    if (!cart.Fill(ed64::kRomBase, ed64::kChecksumArea, 0) || !cart.Test()) return ending(false);
  }
  const std::uint64_t padded = (image.length + ed64::kUnit - 1) / ed64::kUnit * ed64::kUnit;
  host.SetStatusText(0, "Sending ROM Image...");
  const auto start = Clock::now();
  if (!cart.BeginWrite(ed64::kRomBase, static_cast<std::uint32_t>(padded))) return ending(false);
  std::string fileWhy;
  const Pumped pumped = PumpImage(ctx, window, image, options.chunk, nullptr, [&](ChunkPipe::Chunk& chunk) {
    if (chunk.offset == 0 && mark) {
      // Into the copy on its way, never into the file.
      chunk.data[0x3C] = 'E';
      chunk.data[0x3D] = 'D';
      chunk.data[0x3F] = static_cast<std::uint8_t>((Ed64HeaderCode(plan.save) << 4) | (chunk.data[0x3F] & 0x0F));
    }
    return cart.Data(chunk.data.data(), PadTo512(chunk, image.length, 0));
  }, &fileWhy);
  if (pumped != Pumped::Done) return EndOnPumpFailure(ctx, window, cart, pumped, fileWhy);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The round trip says the cart has taken every byte before the game is started.
  if (!cart.Test() || !cart.Start(SaveFileName(image.path))) return ending(false);
  window.SetPos(100);
  window.DestroyWindow();
  host.SetStatusText(0, "The EverDrive-64 takes no boot chip over USB: its OS works it out");
  host.SetStatusText(0, std::string("Save type ") + SaveTypeText(plan.save) + ", " + plan.saveFrom +
                            (mark ? " (written into the header of the copy sent)" : ""));
  host.SetStatusText(0, "Sent " + Rate(image.length, seconds) + "; the game starts");
  if (trace) trace->Note("sent " + Rate(image.length, seconds));
  return Outcome::Done();
}

// The 64drive's numbering of the save types; nullopt for one it cannot emulate.
std::optional<std::uint32_t> Drive64SaveType(SaveType type) {
  switch (type) {
    case SaveType::None: return 0;
    case SaveType::Eeprom4k: return 1;
    case SaveType::Eeprom16k: return 2;
    case SaveType::Sram256k: return 3;
    case SaveType::FlashRam: return 4;
    case SaveType::Sram768k: return 5;
    default: return std::nullopt;
  }
}

// The 64drive's numbering of the boot chips. A 6102-class code boots as 7101 for a PAL
// territory; chips it cannot emulate (and unknown code) fall back to the 6102's.
std::uint32_t Drive64Cic(const CicMatch& cic, std::uint8_t territory, bool* fellBack) {
  *fellBack = false;
  const std::string name = cic.kind ? cic.kind->name : "";
  static const std::string kPal = "DFIPSUXYL";
  const bool pal = kPal.find(static_cast<char>(territory)) != std::string::npos;
  if (name == "6101") return 0;
  if (name == "6102/7101") return pal ? 2 : 1;
  if (name == "7102") return 3;
  if (name == "6103/7103") return 4;
  if (name == "6105/7105") return 5;
  if (name == "6106/7106") return 6;
  *fellBack = true;
  return 1;
}

Outcome SendToDrive64(CommandContext& ctx, const std::string& serial, const CartImage& image,
                      const CartSendOptions& options) {
  Host& host = ctx.host;
  PortTrace* trace = options.trace;
  CartPlan plan = Plan(image, options);
  SaveDatabase db;
  Md5 md5;
  const bool hashing = plan.askDatabase && md5.Available() && db.Load(options.saveDatabase);
  if (trace) trace->Note("send " + image.path + " to the 64drive" + (serial.empty() ? "" : " " + serial));
  std::string why;
  auto open = options.openFtdi ? options.openFtdi : OpenLibFtdi64drive;
  std::unique_ptr<FtdiLink> link = open(serial, &why);
  if (!link) return ShowFailure(ctx, why);

  ProgressWindow window(host, kCaptionSending);
  ShowSendWindow(window);
  Drive64 cart(*link, options.drive64);
  cart.trace = trace;
  cart.stop = [&] { return window.PollCancel() || host.StopRequested(); };
  auto ending = [&](bool partial) { return EndOnCartFailure(ctx, window, cart, partial); };
  Drive64Version version;
  if (!cart.GetVersion(&version)) return ending(false);
  const bool hw2 = version.variant == drive64::kVariantHw2;
  char firmware[16];
  std::snprintf(firmware, sizeof firmware, "%u.%02u", version.firmware / 100u, version.firmware % 100u);
  host.SetStatusText(0, link->Name() + (hw2 ? ", HW2" : ", HW1") + ", firmware " + firmware);

  host.SetStatusText(0, "Sending ROM Image...");
  const auto start = Clock::now();
  std::string fileWhy;
  const Pumped pumped = PumpImage(ctx, window, image, options.chunk, hashing ? &md5 : nullptr,
                                  [&](ChunkPipe::Chunk& chunk) {
                                    const std::size_t n = PadTo512(chunk, image.length, 0xFF);
                                    return cart.Upload(static_cast<std::uint32_t>(chunk.offset),
                                                       chunk.data.data(), static_cast<std::uint32_t>(n));
                                  },
                                  &fileWhy);
  if (pumped != Pumped::Done) return EndOnPumpFailure(ctx, window, cart, pumped, fileWhy);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (hashing) PlanFromDatabase(&plan, db, md5.FinishHex());

  const auto save = Drive64SaveType(plan.save);
  if (!save) {
    window.DestroyWindow();
    return ShowFailure(ctx, std::string("The 64drive cannot emulate the save type ") + SaveTypeText(plan.save) +
                                ": the image was sent, its saves will not work.");
  }
  if (!cart.SetSaveType(*save)) return ending(false);
  bool fellBack = false;
  const std::uint32_t cic = Drive64Cic(plan.cic, image.head[0x3E], &fellBack);
  if (hw2 && !cart.SetCic(cic)) return ending(false);
  window.SetPos(100);
  window.DestroyWindow();
  if (hw2 && fellBack)
    host.MessageBox(std::string("The boot chip ") + (plan.cic.kind ? plan.cic.kind->name : "of this boot code") +
                        " is not one the 64drive emulates: it is set to 6102.",
                    MsgIcon::Exclamation, MsgButtons::Ok, Answer::Ok);
  host.SetStatusText(0, hw2 ? std::string("Boot chip ") + (plan.cic.kind && !fellBack ? plan.cic.kind->name : "6102") +
                                  " set on the 64drive"
                            : std::string("The 64drive HW1 takes no boot chip over USB: set it on the cart"));
  host.SetStatusText(0, std::string("Save type ") + SaveTypeText(plan.save) + ", " + plan.saveFrom);
  host.SetStatusText(0, "Sent " + Rate(image.length, seconds) +
                            "; switch the console on now (the 64drive has no boot command)");
  if (trace) trace->Note("sent " + Rate(image.length, seconds));
  return Outcome::Done();
}

}  // namespace

std::optional<TvType> TvTypeFromName(const std::string& name) {
  if (name == "pal") return TvType::Pal;
  if (name == "ntsc") return TvType::Ntsc;
  if (name == "mpal") return TvType::Mpal;
  return std::nullopt;
}

Outcome SendToCart(CommandContext& ctx, const std::string& port, const CartSendOptions& options) {
  CartPort cart;
  std::string why;
  if (!ParseCartPort(port, &cart, &why)) return ShowFailure(ctx, why);
  if (!ctx.HasFile()) return Outcome::Failed();
  // The file first: nothing is opened for an image that cannot go.
  CartImage image;
  if (!StudyCartImage(ctx, &image, &why)) return ShowFailure(ctx, why);
  if (image.length > sc64::kSdramSize)
    return ShowFailure(ctx, ctx.path + " " +
                                (cart.kind == CartKind::Sc64   ? cartmsg::kTooLarge
                                 : cart.kind == CartKind::Ed64 ? cartmsg::kTooLargeEd64
                                                               : cartmsg::kTooLarge64drive));
  if (cart.kind != CartKind::Sc64 && options.tv)
    return ShowFailure(ctx, std::string("The ") + CartKindName(cart.kind) +
                                " takes no TV type over USB: send without --tv.");
  // The 64drive is named by its serial and reached through libftdi, not a terminal.
  if (cart.kind == CartKind::Drive64) return SendToDrive64(ctx, cart.device, image, options);
  std::string device;
  if (!ResolveCartDevice(cart, &device, &why, options.roots)) return ShowFailure(ctx, why);
  if (cart.kind == CartKind::Ed64) return SendToEd64(ctx, device, image, options);
  return SendToSc64(ctx, device, image, options);
}

}  // namespace corvane
