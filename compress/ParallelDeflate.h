// Deflate on several cores into one standard zlib stream. The input is cut into fixed chunks;
// each is deflated on its own, primed with the 32 KiB before it as a dictionary, and ended on a
// byte boundary (a sync flush), so the pieces join into one stream that any inflate reads. The
// Adler-32 is combined from the chunks'. Chunks never depend on the thread count: the stream is
// the same bytes on one core or sixteen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
  // On `pool`, shared with other streams; the chunks the pool keeps in flight are shared out
  // between the streams on it.
  ParallelDeflate(int level, DeflatePool& pool);
  ~ParallelDeflate();  // abandons unfinished chunks and joins the workers
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // Reads exactly `count` bytes at `offset` of the input into `to`; false when it cannot. The
  // pool's threads call it, several at once.
  using Source = std::function<bool(std::int64_t offset, std::uint8_t* to, std::size_t count)>;

  // Chunks are read through `source`. false when a level is outside 0..9 (or -1) or a stream
  // cannot get its memory.
  bool Start(Source source);
  unsigned Threads() const;

  // The zlib header for the level.
  std::vector<std::uint8_t> Header() const;
  // The trailer: the Adler-32 of every chunk taken so far, big-endian.
  std::vector<std::uint8_t> Trailer() const;

  // Whether another chunk may be handed over now (a bounded number are in flight).
  bool HasRoom() const;
  // Hands over the next chunk: the `count` bytes at `offset` of the source, primed with the
  // `dictionary` bytes (up to 32 KiB) just before them; `last` ends the stream with it. A worker
  // reads it when it begins the chunk.
  void Submit(std::int64_t offset, std::size_t count, std::size_t dictionary, bool last);
  // Waits at most `waitMs` until the oldest chunks in flight, as many as the stream has threads
  // (or all there are), have been read from the source. true once they have, or once a read
  // failed (ReadFailed()).
  bool FirstRead(int waitMs);
  // Gives a buffer back to take the output of a later chunk (one taken with TakeNext, once
  // written).
  void GiveBack(std::vector<std::uint8_t>&& buffer);
  // Waits at most `waitMs` for the oldest chunk still out. true with its compressed bytes in
  // *out (and its input length in *inputCount); false when it is not ready yet. Failed() tells
  // a chunk that could not be read or deflated.
  bool TakeNext(int waitMs, std::vector<std::uint8_t>* out, std::size_t* inputCount);
  // Chunks handed over and not taken back.
  std::size_t InFlight() const;
  bool Failed() const;
  // A chunk failed because the source could not be read.
  bool ReadFailed() const;

  // The bytes a chunk in flight holds at most (its output), for the memory bound of the stream;
  // each thread also holds one chunk's input with its dictionary.
  static std::size_t BytesPerChunk();

 private:
  friend class DeflatePool;
  void Hand(const std::shared_ptr<void>& chunk);
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace corvane
