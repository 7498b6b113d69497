#include "ops/Vcdiff.h"

#include <zlib.h>

#include <array>
#include <cstring>

#include "ops/Bps.h"
#include "ops/Lzma.h"

namespace corvane {

namespace {

constexpr unsigned char kMagic[3] = {0xD6, 0xC3, 0xC4};
// Header indicator bits.
constexpr unsigned kDecompress = 0x01, kCodeTable = 0x02, kAppHeader = 0x04;
// Window indicator bits; the checksum one is xdelta3's.
constexpr unsigned kWinSource = 0x01, kWinTarget = 0x02, kWinAdler32 = 0x04;
// Delta indicator bits: which sections are compressed.
constexpr unsigned kDataComp = 0x01, kInstComp = 0x02, kAddrComp = 0x04;
// xdelta3's secondary compressor ids.
constexpr unsigned kDjw = 1, kLzma = 2, kFgk = 16;
// Decoded sections and windows stay below this (a hostile size cannot ask for more).
constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 31;

class Reader {
 public:
  Reader(const unsigned char* p, std::size_t n, std::size_t base = 0) : p_(p), n_(n), base_(base) {}
  std::size_t Pos() const { return base_ + pos_; }
  std::size_t Left() const { return n_ - pos_; }
  bool Byte(unsigned* v) {
    if (pos_ >= n_) return false;
    *v = p_[pos_++];
    return true;
  }
  // The RFC's integers: seven bits a byte, most significant first, the top bit continues.
  bool Number(std::uint64_t* v) {
    std::uint64_t x = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= n_) return false;
      const unsigned char b = p_[pos_++];
      if (x >> 57) return false;  // would not fit
      x = (x << 7) | (b & 0x7F);
      if (!(b & 0x80)) {
        *v = x;
        return true;
      }
    }
    return false;
  }
  bool Bytes(std::size_t n, const unsigned char** at) {
    if (n > n_ - pos_) return false;
    *at = p_ + pos_;
    pos_ += n;
    return true;
  }

 private:
  const unsigned char* p_;
  std::size_t n_;
  std::size_t base_;
  std::size_t pos_ = 0;
};

enum Type : unsigned char { kNoop = 0, kAdd = 1, kRun = 2, kCopy = 3 };
struct Half {
  unsigned char type, size, mode;
};
struct Code {
  Half a, b;
};

// The default code table of RFC 3284, section 5.6.
const std::array<Code, 256>& DefaultCodeTable() {
  static const std::array<Code, 256> table = [] {
    std::array<Code, 256> t{};
    std::size_t i = 0;
    t[i++] = {{kRun, 0, 0}, {kNoop, 0, 0}};
    for (unsigned size = 0; size <= 17; ++size)
      t[i++] = {{kAdd, static_cast<unsigned char>(size), 0}, {kNoop, 0, 0}};
    for (unsigned mode = 0; mode <= 8; ++mode) {
      t[i++] = {{kCopy, 0, static_cast<unsigned char>(mode)}, {kNoop, 0, 0}};
      for (unsigned size = 4; size <= 18; ++size)
        t[i++] = {{kCopy, static_cast<unsigned char>(size), static_cast<unsigned char>(mode)},
                  {kNoop, 0, 0}};
    }
    for (unsigned mode = 0; mode <= 5; ++mode)
      for (unsigned add = 1; add <= 4; ++add)
        for (unsigned copy = 4; copy <= 6; ++copy)
          t[i++] = {{kAdd, static_cast<unsigned char>(add), 0},
                    {kCopy, static_cast<unsigned char>(copy), static_cast<unsigned char>(mode)}};
    for (unsigned mode = 6; mode <= 8; ++mode)
      for (unsigned add = 1; add <= 4; ++add)
        t[i++] = {{kAdd, static_cast<unsigned char>(add), 0},
                  {kCopy, 4, static_cast<unsigned char>(mode)}};
    for (unsigned mode = 0; mode <= 8; ++mode)
      t[i++] = {{kCopy, 4, static_cast<unsigned char>(mode)}, {kAdd, 1, 0}};
    return t;
  }();
  return table;
}

std::string At(std::size_t offset) { return " at byte " + std::to_string(offset); }

VcdiffRead Cut(std::string* detail, const ByteVec& patch) {
  *detail = "ends at byte " + std::to_string(patch.size());
  return VcdiffRead::CutShort;
}

// "1 GiB" for the limits in use, the exact count otherwise.
std::string LimitText(std::uint64_t limit) {
  if (limit >= (std::uint64_t{1} << 30) && limit % (std::uint64_t{1} << 30) == 0)
    return std::to_string(limit >> 30) + " GiB";
  if (limit >= (std::uint64_t{1} << 20) && limit % (std::uint64_t{1} << 20) == 0)
    return std::to_string(limit >> 20) + " MiB";
  return std::to_string(limit) + " bytes";
}

}  // namespace

VcdiffRead ReadVcdiff(const ByteVec& patch, VcdiffPatch* out, std::string* detail,
                      std::uint64_t limit) {
  *out = VcdiffPatch{};
  detail->clear();
  if (patch.size() < 3 || std::memcmp(patch.data(), kMagic, 3) != 0) return VcdiffRead::NotVcdiff;
  Reader r(patch.data(), patch.size());
  const unsigned char* skip = nullptr;
  r.Bytes(3, &skip);
  unsigned version = 0, hdr = 0, secondary = 0;
  if (!r.Byte(&version) || !r.Byte(&hdr)) return Cut(detail, patch);
  if (version != 0) {
    *detail = "its version byte is " + std::to_string(version) + ", not 0";
    return VcdiffRead::Unsupported;
  }
  if (hdr & ~(kDecompress | kCodeTable | kAppHeader)) {
    *detail = "its header has unknown flags";
    return VcdiffRead::Malformed;
  }
  if (hdr & kDecompress) {
    if (!r.Byte(&secondary)) return Cut(detail, patch);
    if (secondary == kDjw || secondary == kFgk) {
      *detail = std::string("xdelta3's ") + (secondary == kDjw ? "DJW" : "FGK") +
                " secondary compression";
      return VcdiffRead::Unsupported;
    }
    if (secondary != kLzma) {
      *detail = "secondary compressor " + std::to_string(secondary);
      return VcdiffRead::Unsupported;
    }
    if (!LzmaAvailable()) {
      *detail = "liblzma";
      return VcdiffRead::Unsupported;
    }
  }
  if (hdr & kCodeTable) {
    *detail = "an application-defined code table";
    return VcdiffRead::Unsupported;
  }
  if (hdr & kAppHeader) {
    std::uint64_t n = 0;
    const unsigned char* app = nullptr;
    if (!r.Number(&n) || !r.Bytes(n, &app)) return Cut(detail, patch);
  }
  bool allChecked = true;
  LzmaStream streams[3];  // data, instructions, addresses: each goes on across the windows
  std::uint64_t decodedTotal = 0;  // what the compressed sections decoded to so far
  while (r.Left() > 0) {
    VcdiffWindow w;
    w.offset = r.Pos();
    unsigned win = 0, delta = 0;
    r.Byte(&win);
    if (win & ~(kWinSource | kWinTarget | kWinAdler32) ||
        (win & (kWinSource | kWinTarget)) == (kWinSource | kWinTarget)) {
      *detail = "window" + At(w.offset) + " has unknown flags";
      return VcdiffRead::Malformed;
    }
    w.fromSource = win & kWinSource;
    w.fromTarget = win & kWinTarget;
    if (w.fromSource || w.fromTarget) {
      if (!r.Number(&w.segmentLength) || !r.Number(&w.segmentPosition)) return Cut(detail, patch);
      if (w.segmentLength > kMaxLength || w.segmentPosition > kMaxLength) {
        *detail = "window" + At(w.offset) + " names a segment past 2 GiB";
        return VcdiffRead::Malformed;
      }
    }
    std::uint64_t encodingLength = 0, dataLen = 0, instLen = 0, addrLen = 0;
    if (!r.Number(&encodingLength)) return Cut(detail, patch);
    const std::size_t encodingStart = r.Pos();
    if (encodingLength > r.Left()) return Cut(detail, patch);
    if (!r.Number(&w.targetLength) || !r.Byte(&delta) || !r.Number(&dataLen) ||
        !r.Number(&instLen) || !r.Number(&addrLen))
      return Cut(detail, patch);
    if (w.targetLength > limit || out->targetSize + w.targetLength > limit) {
      *detail = "would make an image of more than " + LimitText(limit);
      return VcdiffRead::TooLarge;
    }
    if ((delta & ~(kDataComp | kInstComp | kAddrComp)) || (delta != 0 && secondary == 0)) {
      *detail = "window" + At(w.offset) + " marks sections compressed without a compressor";
      return VcdiffRead::Malformed;
    }
    if (win & kWinAdler32) {
      const unsigned char* c = nullptr;
      if (!r.Bytes(4, &c)) return Cut(detail, patch);
      w.hasChecksum = true;
      w.checksum = static_cast<std::uint32_t>(c[0]) << 24 | c[1] << 16 | c[2] << 8 | c[3];
    } else {
      allChecked = false;
    }
    struct Section {
      std::uint64_t length;
      unsigned flag;
      ByteVec* into;
      LzmaStream* stream;
    } sections[] = {{dataLen, kDataComp, &w.data, &streams[0]},
                    {instLen, kInstComp, &w.instructions, &streams[1]},
                    {addrLen, kAddrComp, &w.addresses, &streams[2]}};
    // What a window can use: every byte added or run makes at least one byte of target, so
    // the data is at most its length; and no encoder spends more than two bytes of sections on
    // a byte of target (an ADD of one byte is its opcode and the byte, an ADD of the whole
    // window little more than the window), so its compressed sections are at most twice it.
    std::uint64_t windowDecoded = 0;
    for (const Section& s : sections) {
      const unsigned char* bytes = nullptr;
      const std::size_t at = r.Pos();
      if (!r.Bytes(s.length, &bytes)) return Cut(detail, patch);
      if (!(delta & s.flag)) {
        s.into->assign(bytes, bytes + s.length);
        continue;
      }
      // A compressed section: its decoded length, then the compressor's stream.
      Reader inner(bytes, s.length, at);
      std::uint64_t decoded = 0;
      const std::string section = "its LZMA-compressed section" + At(at);
      if (!inner.Number(&decoded)) {
        *detail = section + " is damaged";
        return VcdiffRead::Malformed;
      }
      if (s.flag == kDataComp && decoded > w.targetLength) {
        *detail = section + " declares " + std::to_string(decoded) +
                  " bytes of data, more than its window of " + std::to_string(w.targetLength) +
                  " bytes can use";
        return VcdiffRead::Malformed;
      }
      if (decoded > 2 * w.targetLength - windowDecoded) {
        *detail = section + " declares " + std::to_string(decoded) +
                  " bytes: with the window's other sections, more than twice its " +
                  std::to_string(w.targetLength) + " bytes of target";
        return VcdiffRead::Malformed;
      }
      if (decoded > limit - decodedTotal) {
        *detail = "decodes its LZMA-compressed sections to more than " + LimitText(limit);
        return VcdiffRead::TooLarge;
      }
      windowDecoded += decoded;
      decodedTotal += decoded;
      switch (s.stream->Next(bytes + (inner.Pos() - at), inner.Left(), decoded, s.into)) {
        case LzmaNext::Ok: break;
        case LzmaNext::Damaged:
          *detail = section + " is damaged";
          return VcdiffRead::Malformed;
        case LzmaNext::Longer:
          *detail = section + " holds more than the " + std::to_string(decoded) +
                    " bytes it declares";
          return VcdiffRead::Malformed;
      }
    }
    if (r.Pos() - encodingStart != encodingLength) {
      *detail = "window" + At(w.offset) + " has sections that do not add up to its length";
      return VcdiffRead::Malformed;
    }
    if (w.fromSource && w.segmentPosition + w.segmentLength > out->sourceNeeded)
      out->sourceNeeded = w.segmentPosition + w.segmentLength;
    out->targetSize += w.targetLength;
    out->windows.push_back(std::move(w));
  }
  out->checked = allChecked && !out->windows.empty();
  return VcdiffRead::Ok;
}

VcdiffApply ApplyVcdiff(const VcdiffPatch& patch, const unsigned char* source,
                        std::size_t sourceSize, ByteVec* target, std::size_t* window,
                        std::string* detail) {
  SizeLargeBuffer(*target, patch.targetSize);
  const auto& table = DefaultCodeTable();
  std::size_t made = 0;  // bytes of the target before this window
  for (std::size_t wi = 0; wi < patch.windows.size(); ++wi) {
    const VcdiffWindow& w = patch.windows[wi];
    *window = wi;
    auto bad = [&](const char* what) {
      *detail = std::string(what) + " in the window" + At(w.offset);
      return VcdiffApply::Malformed;
    };
    const unsigned char* segment = nullptr;
    const std::uint64_t segLen = w.segmentLength;
    if (w.fromSource) {
      if (w.segmentPosition + segLen > sourceSize) return VcdiffApply::SourceShort;
      segment = source + w.segmentPosition;
    } else if (w.fromTarget) {
      if (w.segmentPosition + segLen > made) return bad("a segment of the target not yet made");
      segment = target->data() + w.segmentPosition;
    }
    unsigned char* out = target->data() + made;
    const std::uint64_t tLen = w.targetLength;
    Reader inst(w.instructions.data(), w.instructions.size());
    Reader data(w.data.data(), w.data.size());
    Reader addr(w.addresses.data(), w.addresses.size());
    std::uint64_t near[4] = {0, 0, 0, 0};
    std::uint64_t same[3 * 256] = {};
    unsigned nextNear = 0;
    std::uint64_t pos = 0;
    while (inst.Left() > 0) {
      unsigned index = 0;
      inst.Byte(&index);
      const Code& code = table[index];
      for (const Half& h : {code.a, code.b}) {
        if (h.type == kNoop) continue;
        std::uint64_t size = h.size;
        if (size == 0 && !inst.Number(&size)) return bad("an instruction is cut short");
        if (size > tLen - pos) return bad("an instruction writes past the end");
        if (h.type == kAdd) {
          const unsigned char* bytes = nullptr;
          if (!data.Bytes(size, &bytes)) return bad("an ADD runs past the data");
          if (size > 0) std::memcpy(out + pos, bytes, size);  // an empty target has no buffer
        } else if (h.type == kRun) {
          unsigned b = 0;
          if (!data.Byte(&b)) return bad("a RUN runs past the data");
          if (size > 0) std::memset(out + pos, static_cast<int>(b), size);
        } else {
          const std::uint64_t here = segLen + pos;
          std::uint64_t a = 0;
          if (h.mode == 0) {
            if (!addr.Number(&a)) return bad("an address is cut short");
          } else if (h.mode == 1) {
            std::uint64_t back = 0;
            if (!addr.Number(&back) || back > here) return bad("an address is wrong");
            a = here - back;
          } else if (h.mode < 6) {
            std::uint64_t off = 0;
            if (!addr.Number(&off)) return bad("an address is cut short");
            a = near[h.mode - 2] + off;
          } else {
            unsigned b = 0;
            if (!addr.Byte(&b)) return bad("an address is cut short");
            a = same[(h.mode - 6) * 256 + b];
          }
          if (a >= here) return bad("a COPY reads what is not yet made");
          near[nextNear] = a;
          nextNear = (nextNear + 1) % 4;
          same[a % (3 * 256)] = a;
          // From the segment, then from this window's own bytes, one at a time where they
          // overlap what is being written.
          for (std::uint64_t i = 0; i < size; ++i) {
            const std::uint64_t from = a + i;
            out[pos + i] = from < segLen ? segment[from] : out[from - segLen];
          }
        }
        pos += size;
      }
    }
    if (pos != tLen) return bad("the instructions make fewer bytes than the window holds");
    if (w.hasChecksum) {
      uLong sum = adler32(0L, Z_NULL, 0);
      std::uint64_t left = tLen;
      const unsigned char* p = out;
      while (left > 0) {
        const uInt step = static_cast<uInt>(left < (1u << 30) ? left : (1u << 30));
        sum = adler32(sum, p, step);
        p += step;
        left -= step;
      }
      if (static_cast<std::uint32_t>(sum) != w.checksum) return VcdiffApply::Checksum;
    }
    made += tLen;
  }
  return VcdiffApply::Ok;
}

}  // namespace corvane
