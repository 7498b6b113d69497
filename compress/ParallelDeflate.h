// Deflate on several cores into one standard zlib stream. The input is cut into fixed chunks;
// each is deflated on its own, primed with the 32 KiB before it as a dictionary, and ended on a
// byte boundary (a sync flush), so the pieces join into one stream that any inflate reads. The
// Adler-32 is combined from the chunks'. Chunks never depend on the thread count: the stream is
// the same bytes on one core or sixteen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

inline constexpr std::size_t kDeflateChunk = 128 * 1024;
inline constexpr std::size_t kDeflateDictionary = 32 * 1024;

// The cores of this machine (at least 1).
unsigned MachineThreads();

// Worker threads that deflate chunks for any number of streams at once: files compressed side
// by side share the cores, and the one that runs last, alone, gets all of them.
class DeflatePool {
 public:
  explicit DeflatePool(unsigned threads = 0);  // 0: MachineThreads()
  ~DeflatePool();  // every stream on the pool has ended before
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;
  unsigned Threads() const;

 private:
  friend class ParallelDeflate;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class ParallelDeflate {
 public:
  // On a pool of its own of `threads` workers (0 means MachineThreads()). Nothing runs before
  // Start.
  ParallelDeflate(int level, unsigned threads);
  // On `pool`, shared with other streams; the chunks in flight are the pool's threads shared out
  // between the streams on it.
  ParallelDeflate(int level, DeflatePool& pool);
  ~ParallelDeflate();  // abandons unfinished chunks and joins the workers
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // false when a level is outside 0..9 (or -1) or a stream cannot get its memory.
  bool Start();
  unsigned Threads() const;

  // The zlib header for the level.
  std::vector<std::uint8_t> Header() const;
  // The trailer: the Adler-32 of every chunk taken so far, big-endian.
  std::vector<std::uint8_t> Trailer() const;

  // Whether another chunk may be handed over now (a bounded number are in flight).
  bool HasRoom() const;
  // Hands over the next chunk: `previous` the up to 32 KiB of input just before it (empty for
  // the first), `data` the chunk itself; `last` ends the stream with it.
  void Submit(const std::uint8_t* previous, std::size_t previousCount, const std::uint8_t* data,
              std::size_t count, bool last);
  // The same without a copy: `input` holds the `dictionary` bytes before the chunk, then the
  // chunk. Its buffer best comes from Spare(), so that the memory of a chunk is used again.
  void Submit(std::vector<std::uint8_t>&& input, std::size_t dictionary, bool last);
  // An empty buffer, with the capacity of one used before when there is one.
  std::vector<std::uint8_t> Spare();
  // Gives a buffer back for Spare (an output taken with TakeNext, once written).
  void GiveBack(std::vector<std::uint8_t>&& buffer);
  // Waits at most `waitMs` for the oldest chunk still out. true with its compressed bytes in
  // *out (and its input length in *inputCount); false when it is not ready yet. Failed() tells
  // a chunk that could not be deflated.
  bool TakeNext(int waitMs, std::vector<std::uint8_t>* out, std::size_t* inputCount);
  // Chunks handed over and not taken back.
  std::size_t InFlight() const;
  bool Failed() const;

  // The bytes all chunks in flight hold at most, for the memory bound of the stream.
  static std::size_t BytesPerChunk();

 private:
  friend class DeflatePool;
  void Hand(const std::shared_ptr<void>& chunk);
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace corvane
