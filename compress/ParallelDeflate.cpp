#include "compress/ParallelDeflate.h"

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace corvane {

namespace {

// A worker looks at the cancel flag between slices of this size: a slice at level 9 takes a few
// milliseconds at most.
constexpr std::size_t kSlice = 32 * 1024;

struct Chunk {
  std::vector<std::uint8_t> input;  // dictionary, then the chunk
  std::size_t dictionary = 0;
  bool last = false;
  std::vector<std::uint8_t> output;
  std::uint32_t adler = 1;
  bool done = false;
  bool failed = false;
};

}  // namespace

unsigned MachineThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

struct ParallelDeflate::Shared {
  int level;
  unsigned threads;
  std::vector<z_stream> streams;  // one per worker
  std::vector<bool> started;
  std::vector<std::thread> workers;

  mutable std::mutex mutex;
  std::condition_variable work;  // a chunk waits, or stop
  std::condition_variable ready;  // a chunk is done
  std::deque<std::shared_ptr<Chunk>> waiting;    // not yet taken by a worker
  std::deque<std::shared_ptr<Chunk>> inFlight;   // in stream order, until taken back
  std::atomic<bool> stop{false};
  bool failed = false;
  std::uint32_t adler = 1;  // of the chunks taken back
  std::vector<std::vector<std::uint8_t>> spares;  // buffers to use again

  ~Shared() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    work.notify_all();
    for (auto& w : workers) w.join();
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (started[i]) deflateEnd(&streams[i]);
  }

  std::size_t Capacity() const { return 2 * static_cast<std::size_t>(threads) + 2; }

  // Deflates one chunk on `s`; false when zlib refused or a stop came.
  bool Compress(z_stream& s, Chunk& c) {
    if (deflateReset(&s) != Z_OK) return false;
    if (c.dictionary > 0 &&
        deflateSetDictionary(&s, c.input.data(), static_cast<uInt>(c.dictionary)) != Z_OK)
      return false;
    const std::size_t count = c.input.size() - c.dictionary;
    const std::uint8_t* data = c.input.data() + c.dictionary;
    c.adler = static_cast<std::uint32_t>(adler32(1, data, static_cast<uInt>(count)));
    // Room for the worst case plus the flush marker; grown should zlib still want more.
    c.output.resize(deflateBound(&s, static_cast<uLong>(count)) + 16);
    s.next_out = c.output.data();
    s.avail_out = static_cast<uInt>(c.output.size());
    std::size_t at = 0;
    for (;;) {
      if (stop) return false;
      const std::size_t take = std::min(kSlice, count - at);
      const bool final = at + take == count;
      s.next_in = const_cast<Bytef*>(data + at);
      s.avail_in = static_cast<uInt>(take);
      at += take;
      const int flush = !final ? Z_NO_FLUSH : c.last ? Z_FINISH : Z_SYNC_FLUSH;
      for (;;) {
        const int ret = deflate(&s, flush);
        if (ret == Z_STREAM_ERROR) return false;
        if (s.avail_out == 0) {
          const std::size_t used = c.output.size();
          c.output.resize(used + 4096);
          s.next_out = c.output.data() + used;
          s.avail_out = 4096;
          continue;
        }
        if (flush == Z_FINISH ? ret == Z_STREAM_END : s.avail_in == 0) break;
        if (ret == Z_BUF_ERROR) return false;
      }
      if (final) break;
    }
    c.output.resize(c.output.size() - s.avail_out);
    return true;
  }

  void Run(std::size_t index) {
    z_stream& s = streams[index];
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return stop || !waiting.empty(); });
      if (stop) return;
      std::shared_ptr<Chunk> c = waiting.front();
      waiting.pop_front();
      lock.unlock();
      const bool ok = Compress(s, *c);
      lock.lock();
      c->failed = !ok;
      c->done = true;
      if (!ok) c->input.clear();
      ready.notify_all();
    }
  }
};

ParallelDeflate::ParallelDeflate(int level, unsigned threads)
    : shared_(std::make_unique<Shared>()) {
  shared_->level = level;
  shared_->threads = threads == 0 ? MachineThreads() : threads;
}

ParallelDeflate::~ParallelDeflate() = default;

bool ParallelDeflate::Start() {
  Shared& sh = *shared_;
  if (sh.level < -1 || sh.level > 9) return false;
  sh.streams.assign(sh.threads, z_stream{});
  sh.started.assign(sh.threads, false);
  for (unsigned i = 0; i < sh.threads; ++i) {
    // Raw deflate: the zlib wrapper is written once around all chunks.
    if (deflateInit2(&sh.streams[i], sh.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return false;
    sh.started[i] = true;
  }
  for (unsigned i = 0; i < sh.threads; ++i) sh.workers.emplace_back([&sh, i] { sh.Run(i); });
  return true;
}

unsigned ParallelDeflate::Threads() const { return shared_->threads; }

std::vector<std::uint8_t> ParallelDeflate::Header() const {
  // As zlib writes it: 32 KiB window, the level's class in FLEVEL, FCHECK to a multiple of 31.
  const int level = shared_->level < 0 ? 6 : shared_->level;
  const unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned head = (0x78u << 8) | (flevel << 6);
  head += 31 - head % 31;
  return {static_cast<std::uint8_t>(head >> 8), static_cast<std::uint8_t>(head)};
}

std::vector<std::uint8_t> ParallelDeflate::Trailer() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const std::uint32_t a = shared_->adler;
  return {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
          static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)};
}

bool ParallelDeflate::HasRoom() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->inFlight.size() < shared_->Capacity();
}

void ParallelDeflate::Submit(const std::uint8_t* previous, std::size_t previousCount,
                             const std::uint8_t* data, std::size_t count, bool last) {
  auto c = std::make_shared<Chunk>();
  c->input.reserve(previousCount + count);
  c->input.insert(c->input.end(), previous, previous + previousCount);
  c->input.insert(c->input.end(), data, data + count);
  c->dictionary = previousCount;
  c->last = last;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->waiting.push_back(c);
    shared_->inFlight.push_back(c);
  }
  shared_->work.notify_one();
}

void ParallelDeflate::Submit(std::vector<std::uint8_t>&& input, std::size_t dictionary,
                             bool last) {
  auto c = std::make_shared<Chunk>();
  c->input = std::move(input);
  c->dictionary = dictionary;
  c->last = last;
  c->output = Spare();
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->waiting.push_back(c);
    shared_->inFlight.push_back(c);
  }
  shared_->work.notify_one();
}

std::vector<std::uint8_t> ParallelDeflate::Spare() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->spares.empty()) return {};
  std::vector<std::uint8_t> b = std::move(shared_->spares.back());
  shared_->spares.pop_back();
  b.clear();
  return b;
}

void ParallelDeflate::GiveBack(std::vector<std::uint8_t>&& buffer) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // No more than the chunks in flight can use: the memory bound holds.
  if (shared_->spares.size() < 2 * shared_->Capacity()) shared_->spares.push_back(std::move(buffer));
}

bool ParallelDeflate::TakeNext(int waitMs, std::vector<std::uint8_t>* out,
                               std::size_t* inputCount) {
  Shared& sh = *shared_;
  std::unique_lock<std::mutex> lock(sh.mutex);
  if (sh.inFlight.empty()) return false;
  if (!sh.ready.wait_for(lock, std::chrono::milliseconds(waitMs),
                         [&sh] { return sh.inFlight.front()->done; }))
    return false;
  std::shared_ptr<Chunk> c = sh.inFlight.front();
  sh.inFlight.pop_front();
  if (c->failed) {
    sh.failed = true;
    return false;
  }
  const std::size_t count = c->input.size() - c->dictionary;
  sh.adler = static_cast<std::uint32_t>(
      adler32_combine(sh.adler, c->adler, static_cast<z_off_t>(count)));
  *out = std::move(c->output);
  *inputCount = count;
  if (sh.spares.size() < 2 * sh.Capacity()) sh.spares.push_back(std::move(c->input));
  return true;
}

std::size_t ParallelDeflate::InFlight() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->inFlight.size();
}

bool ParallelDeflate::Failed() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->failed;
}

std::size_t ParallelDeflate::BytesPerChunk() {
  // Input with its dictionary, and the output at its worst (stored blocks).
  return 2 * (kDeflateChunk + kDeflateDictionary) + 4096;
}

}  // namespace corvane
