/*
 * Moves one save between a file and the SummerCart64's save memory, in two passes over the memory
 * either way: receiving reads it twice and compares the readings, sending writes it and reads it
 * back. Sc64AreaOf turns a save type into the code, address and length that drive a transfer, and
 * InBlocks runs a pass in steps the user can cancel. Receiving touches the output file only after
 * both readings agree. Sending has PlanConversion put the file's bytes into cart order in memory,
 * and sets the cart's save type before the first write.
 */
#include "saves/CartSave.h"

#include <sys/stat.h>

#include "core/ImageLock.h"
#include "core/ProgressWindow.h"
#include "core/SafeRewrite.h"
#include "saves/SaveTexts.h"

namespace corvane::saves {

namespace {

constexpr std::uint32_t kBlock = 32768;
// A 1 Mbit save fills this area exactly: 0x03FE0000 + 0x20000 = 0x04000000. Smaller SRAM saves
// start at the same address, so saves of different types overlay one another.
constexpr std::uint32_t kSaveMemory = 0x03FE0000;
constexpr std::uint32_t kEepromMemory = 0x05002000;

// Config 6's values, from the SummerCart64's documentation.
struct Code {
  std::uint32_t code;
  SaveType type;
};
// The numbering is not that of the homebrew header in GameSave.cpp: here 4 is FlashRAM and 5 is
// SRAM 768 Kbit, there the two are swapped. The table is searched in both directions, so a code or
// a type must not appear twice. The Controller Pak has no row, which is how Sc64AreaOf comes to
// return nothing for it.
constexpr Code kCodes[] = {
    {1, SaveType::Eeprom4k}, {2, SaveType::Eeprom16k}, {3, SaveType::Sram256k},
    {4, SaveType::Flash1m},  {5, SaveType::Sram768k},  {6, SaveType::Sram1m},
};

std::string FileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads or writes `n` bytes at `address` in blocks, the progress window moving and Cancel
// looked at between them. false with *cancelled or the link's error.
template <typename Step>
bool InBlocks(ProgressWindow& progress, std::uint32_t n, int pass, bool* cancelled, Step step) {
  // Rounds up, so a 512-byte EEPROM still gets one block; 98,304 bytes give 3.
  const int blocks = static_cast<int>((n + kBlock - 1) / kBlock);
  for (int b = 0; b < blocks; ++b) {
    // Looked at before a block starts, so a block under way is finished and a Cancel after the
    // last one no longer counts.
    if (progress.CheckCancelButton()) {
      *cancelled = true;
      return false;
    }
    const std::uint32_t at = static_cast<std::uint32_t>(b) * kBlock;
    // The last block may be short: 512 bytes go as min(32768, 512). When the step fails,
    // *cancelled stays as it was, which lets the caller tell a link error from a Cancel.
    if (!step(at, std::min(kBlock, n - at))) return false;
    // The second pass goes on where the first ended: with 4 blocks, pass 0 sets 1 to 4 and pass 1
    // sets 5 to 8. Callers must therefore set the range to twice the block count.
    progress.SetPos(pass * blocks + b + 1);
  }
  return true;
}

}  // namespace

std::optional<Sc64SaveArea> Sc64AreaOf(SaveType type) {
  for (const Code& c : kCodes)
    if (c.type == type)
      return Sc64SaveArea{c.code, Facts(type).eeprom ? kEepromMemory : kSaveMemory,
                          static_cast<std::uint32_t>(Facts(type).size)};
  return std::nullopt;
}

std::optional<SaveType> Sc64TypeOf(std::uint32_t code) {
  for (const Code& c : kCodes)
    if (c.code == code) return c.type;
  return std::nullopt;
}

Outcome ReceiveSave(CommandContext& ctx, SaveMemoryLink& link, std::optional<SaveType> type,
                    const std::string& out, std::vector<std::string>* report) {
  if (!type) {
    std::uint32_t code = 0;
    if (!link.GetConfig(kSc64ConfigSaveType, &code))
      return ShowFailure(ctx, link.Error() + savemsg::kNothingWritten);
    // Code 0 and an unknown code both give no type; the message below tells them apart by the code
    // itself.
    type = Sc64TypeOf(code);
    if (!type)
      return ShowFailure(ctx, code == 0 ? std::string("the cart is set to no save type: give --type TYPE")
                                        : "the cart's save type " + std::to_string(code) +
                                              " is not known here: give --type TYPE");
  }
  const std::optional<Sc64SaveArea> area = Sc64AreaOf(*type);
  if (!area)
    return ShowFailure(ctx, std::string("a ") + Facts(*type).label +
                                savemsg::kPakNotOnCart);
  struct stat there {};
  const bool exists = ctx.files.Lstat(out, &there) == 0;
  if (exists && S_ISDIR(there.st_mode))
    return ShowFailure(ctx, FileName(out) + " is a folder" + savemsg::kNothingWritten);
  // A folder has been refused by now, so the question is about something that can be replaced.
  // Anything but Yes ends here, before the cart's memory is read.
  if (exists &&
      ctx.host.MessageBox(FileName(out) + savemsg::kReplaceQuestion,
                          MsgIcon::Question, MsgButtons::YesNo, Answer::No) != Answer::Yes)
    return Outcome::AnsweredNo(FileName(out) + " was not replaced");
  // Declared at function level so that it outlives both readings and the Commit.
  ImageLock lock;
  if (Outcome locked = LockImage(ctx, lock, out); !locked.IsDone()) return locked;

  SaveBytes first(area->length), second(area->length);
  ProgressWindow progress(ctx.host, kCaptionReceiving);
  progress.Create();
  const int blocks = static_cast<int>((area->length + kBlock - 1) / kBlock);
  progress.SetRange(0, 2 * blocks);
  bool cancelled = false;
  for (int pass = 0; pass < 2; ++pass) {
    SaveBytes& into = pass == 0 ? first : second;
    // Both buffers are area->length long and InBlocks keeps at + n within that, so the step needs
    // no bounds check of its own.
    if (!InBlocks(progress, area->length, pass, &cancelled, [&](std::uint32_t at, std::uint32_t n) {
          return link.ReadMemory(area->address + at, into.data() + at, n);
        })) {
      progress.DestroyWindow();
      // There are two ways to stop: the window's Cancel sets the flag, while a stop on the console
      // makes the link call fail with Stopped() true. Both must end as a cancel, not as an error.
      if (cancelled || link.Stopped())
        return ShowCancelled(ctx, std::string("The receive was cancelled.") + savemsg::kNothingWritten);
      return ShowFailure(ctx, link.Error() + savemsg::kNothingWritten);
    }
  }
  progress.DestroyWindow();
  // The transfer has no checksum to test here, so the second reading is the only thing the first
  // can be held against.
  if (first != second)
    return ShowFailure(ctx, "the cart's save memory read differently twice: the link is not "
                            "reliable" + std::string(savemsg::kNothingWritten));
  Replacement next(ctx);
  if (Outcome made = next.Create(out); !made.IsDone()) return made;
  if (!WriteFully(ctx.files, next.fd(), first.data(), first.size()))
    return ShowFailure(ctx, std::string(kErrorWritingOutput) + FileName(out) + ": " +
                                PlainReason(errno) + savemsg::kNothingWritten);
  // A backup is asked for only when there was an old file and the setting wants one.
  if (Outcome done = next.Commit(out, exists && ctx.settings.CreateBackups != 0); !done.IsDone())
    return done;
  report->push_back("received " + out + ": " + Facts(*type).label + ", cart");
  return Outcome::Done();
}

Outcome SendSave(CommandContext& ctx, SaveMemoryLink& link, const std::string& file,
                 const SaveOptions& o, std::vector<std::string>* report) {
  SaveInputFile in;
  std::string why;
  if (!ReadSaveFile(ctx.files, file, &in, &why)) return ShowFailure(ctx, why);
  GameSaveType game;
  if (!o.image.empty()) game = o.lookup(ctx.files, o.image);
  SaveConvertOptions convert;
  // Copies only the SaveOptions part; the fields SaveConvertOptions adds keep their defaults,
  // apart from the layout set next.
  static_cast<SaveOptions&>(convert) = o;
  convert.to = SaveLayout::Cart;
  // Only the bytes, type and notes of the plan are used. The output path it works out is ignored,
  // as no file is written.
  const SavePlan plan = PlanConversion({in}, convert, o.image.empty() ? nullptr : &game, false);
  if (!plan.ok()) return ShowFailure(ctx, plan.error);
  // A combined file may hold, say, EEPROM and SRAM, but the cart is set to one type at a time, so
  // the user has to choose.
  if (plan.outputs.size() != 1) {
    std::string parts;
    for (const PlannedOutput& p : plan.outputs)
      parts += (parts.empty() ? "" : ", ") + std::string(Facts(*p.type).label);
    return ShowFailure(ctx, "it holds several saves (" + parts + "): give --type TYPE");
  }
  // The type is set here: PlanConversion leaves it empty only for a combined output, and the
  // target is the cart layout.
  const PlannedOutput& save = plan.outputs[0];
  const std::optional<Sc64SaveArea> area = Sc64AreaOf(*save.type);
  if (!area)
    return ShowFailure(ctx, std::string("a ") + Facts(*save.type).label +
                                savemsg::kPakNotOnCart);
  // This changes the cart before any save byte is sent; a later cancel or failure does not set the
  // old type back.
  if (!link.SetConfig(kSc64ConfigSaveType, area->code)) return ShowFailure(ctx, link.Error());

  ProgressWindow progress(ctx.host, kCaptionSending);
  progress.Create();
  const int blocks = static_cast<int>((area->length + kBlock - 1) / kBlock);
  progress.SetRange(0, 2 * blocks);
  bool cancelled = false;
  const char* partly = "\nThe cart's save memory may hold part of it.";
  // Reads area->length bytes from save.bytes, so the planned file must be that long; the
  // comparison at the end needs the same length too.
  if (!InBlocks(progress, area->length, 0, &cancelled, [&](std::uint32_t at, std::uint32_t n) {
        return link.WriteMemory(area->address + at, save.bytes.data() + at, n);
      })) {
    progress.DestroyWindow();
    if (cancelled || link.Stopped()) return ShowCancelled(ctx, std::string("The send was cancelled.") + partly);
    return ShowFailure(ctx, link.Error() + partly);
  }
  SaveBytes back(area->length);
  // The writing is complete by now, so a Cancel or an error in this pass gets its own message
  // instead of the one about a partly written memory.
  if (!InBlocks(progress, area->length, 1, &cancelled, [&](std::uint32_t at, std::uint32_t n) {
        return link.ReadMemory(area->address + at, back.data() + at, n);
      })) {
    progress.DestroyWindow();
    if (cancelled || link.Stopped())
      return ShowCancelled(ctx, "The check was cancelled: the save was sent, but not read back.");
    return ShowFailure(ctx, link.Error() + "\nThe save was sent, but not read back.");
  }
  progress.DestroyWindow();
  if (back != save.bytes)
    return ShowFailure(ctx, "the cart's save memory does not read back as it was sent");
  report->push_back("sent " + FileName(file) + ": " + Facts(*save.type).label +
                    " (the cart set to emulate it)");
  for (const std::string& note : plan.notes) report->push_back(note);
  return Outcome::Done();
}

}  // namespace corvane::saves
