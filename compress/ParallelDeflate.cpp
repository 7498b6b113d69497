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
// Chunks in flight per thread of the pool.
constexpr std::size_t kAhead = 8;

struct Chunk {
  std::int64_t offset = 0;  // of the chunk in the source
  std::size_t count = 0;
  std::size_t dictionary = 0;  // the bytes before it that prime it
  bool last = false;
  int level = 6;
  std::vector<std::uint8_t> output;
  std::uint32_t adler = 1;
  bool read = false;  // its input has been read, or failed to
  bool done = false;
  bool failed = false;
};

// Deflates one chunk on `s` from `input`, its dictionary then the chunk; false when zlib refused
// or `stop` came.
bool Compress(z_stream& s, Chunk& c, const std::uint8_t* input, const std::atomic<bool>& stop) {
  if (deflateReset(&s) != Z_OK) return false;
  if (c.dictionary > 0 &&
      deflateSetDictionary(&s, input, static_cast<uInt>(c.dictionary)) != Z_OK)
    return false;
  const std::size_t count = c.count;
  const std::uint8_t* data = input + c.dictionary;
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

}  // namespace

unsigned MachineThreads() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

// One stream's side: its chunks in order, its check value, its buffers.
struct ParallelDeflate::Shared {
  int level;
  unsigned threads;  // of its own pool
  std::unique_ptr<DeflatePool> own;
  DeflatePool* pool = nullptr;
  bool registered = false;
  ParallelDeflate::Source source;  // called by the workers, without the lock

  mutable std::mutex mutex;
  std::condition_variable ready;  // a chunk is done, or read while awaitingRead
  std::deque<std::shared_ptr<Chunk>> inFlight;  // in stream order, until taken back
  std::size_t pending = 0;  // handed to the pool, not yet done or withdrawn
  std::atomic<bool> stop{false};
  bool failed = false;
  bool readFailed = false;
  bool awaitingRead = false;  // FirstRead waits
  std::uint32_t adler = 1;  // of the chunks taken back
  // Output buffers to use again: a new one for every chunk would mean fresh pages every time.
  std::vector<std::vector<std::uint8_t>> outputSpares;

  ~Shared();
  // The streams on the pool now (1 on a pool of its own), and the pool's threads this stream
  // may count on.
  std::size_t Streams() const;
  std::size_t Share() const;
  std::size_t Capacity() const;
};

struct DeflatePool::Impl {
  struct Job {
    std::shared_ptr<Chunk> chunk;
    ParallelDeflate::Shared* owner;
  };
  unsigned threads;
  std::mutex mutex;
  std::condition_variable work;  // a job waits, or stop
  std::deque<Job> queue;
  std::size_t streams = 0;  // on the pool now
  bool stop = false;
  std::vector<std::thread> workers;

  void Run() {
    // A deflate state per level, made when a chunk first needs it.
    z_stream states[10]{};
    bool started[10]{};
    // The input of the chunk at hand, dictionary first: the worker reads it itself, so that
    // no one thread reads the whole source in turn.
    std::vector<std::uint8_t> input;
    input.reserve(kDeflateDictionary + kDeflateChunk);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      work.wait(lock, [this] { return stop || !queue.empty(); });
      if (stop) break;
      Job job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      Chunk& c = *job.chunk;
      auto& owner = *job.owner;
      const std::size_t need = c.dictionary + c.count;
      if (input.size() < need) input.resize(need);
      const bool read =
          !owner.stop && owner.source(c.offset - static_cast<std::int64_t>(c.dictionary),
                                      input.data(), need);
      {
        std::lock_guard<std::mutex> own(owner.mutex);
        c.read = true;
        if (!read && !owner.stop) owner.readFailed = true;
        if (owner.awaitingRead) owner.ready.notify_all();
      }
      const int level = c.level < 0 ? 6 : c.level;
      bool ok = read;
      if (ok && !started[level]) {
        ok = started[level] =
            deflateInit2(&states[level], level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
      }
      ok = ok && Compress(states[level], c, input.data(), owner.stop);
      {
        // The owner waits for its pending count under its lock: once that is released here,
        // the owner may be gone.
        std::lock_guard<std::mutex> own(owner.mutex);
        c.failed = !ok;
        c.done = true;
        --owner.pending;
        // Only the oldest chunk, or the last one a closing stream waits for, is worth a wake-up:
        // the writer takes chunks in order.
        if (owner.pending == 0 || (!owner.inFlight.empty() && owner.inFlight.front() == job.chunk))
          owner.ready.notify_all();
      }
      lock.lock();
    }
    for (int i = 0; i < 10; ++i)
      if (started[i]) deflateEnd(&states[i]);
  }
};

DeflatePool::DeflatePool(unsigned threads) : impl_(std::make_unique<Impl>()) {
  impl_->threads = threads == 0 ? MachineThreads() : threads;
  for (unsigned i = 0; i < impl_->threads; ++i) impl_->workers.emplace_back([this] { impl_->Run(); });
}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stop = true;
  }
  impl_->work.notify_all();
  for (auto& w : impl_->workers) w.join();
}

unsigned DeflatePool::Threads() const { return impl_->threads; }

ParallelDeflate::Shared::~Shared() {
  if (!pool) return;
  // Chunks not begun are withdrawn; those being deflated stop at their next slice.
  stop = true;
  {
    std::lock_guard<std::mutex> lock(pool->impl_->mutex);
    auto& queue = pool->impl_->queue;
    std::size_t withdrawn = 0;
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->owner == this) {
        it = queue.erase(it);
        ++withdrawn;
      } else {
        ++it;
      }
    }
    std::lock_guard<std::mutex> own(mutex);
    pending -= withdrawn;
    if (registered) --pool->impl_->streams;
  }
  {
    std::unique_lock<std::mutex> held(mutex);
    ready.wait(held, [this] { return pending == 0; });
  }
  // A pool of its own ends first: the buffers freed after it interrupt no worker.
  own.reset();
}

std::size_t ParallelDeflate::Shared::Streams() const {
  if (own) return 1;
  std::lock_guard<std::mutex> lock(pool->impl_->mutex);
  return std::max<std::size_t>(1, pool->impl_->streams);
}

std::size_t ParallelDeflate::Shared::Share() const {
  const std::size_t streams = Streams();
  return (pool->impl_->threads + streams - 1) / streams;
}

std::size_t ParallelDeflate::Shared::Capacity() const {
  // A chunk in flight holds only its output, so many can be: the workers go on while the writer
  // waits for a slow oldest chunk, or for the destination to be emptied at the start. The
  // pool's chunks are shared out between its streams, so that a batch takes no more memory.
  const std::size_t streams = Streams();
  return (kAhead * (pool->impl_->threads + 1) + streams - 1) / streams;
}

ParallelDeflate::ParallelDeflate(int level, unsigned threads)
    : shared_(std::make_unique<Shared>()) {
  shared_->level = level;
  shared_->threads = threads == 0 ? MachineThreads() : threads;
}

ParallelDeflate::ParallelDeflate(int level, DeflatePool& pool)
    : shared_(std::make_unique<Shared>()) {
  shared_->level = level;
  shared_->threads = pool.Threads();
  shared_->pool = &pool;
}

ParallelDeflate::~ParallelDeflate() = default;

bool ParallelDeflate::Start(Source source) {
  Shared& sh = *shared_;
  if (sh.level < -1 || sh.level > 9 || !source) return false;
  sh.source = std::move(source);
  if (!sh.pool) {
    sh.own = std::make_unique<DeflatePool>(sh.threads);
    sh.pool = sh.own.get();
  }
  {
    std::lock_guard<std::mutex> lock(sh.pool->impl_->mutex);
    ++sh.pool->impl_->streams;
    sh.registered = true;
  }
  // The output buffers are reserved now, all at once: blocks this large are mapped one by one,
  // and each mapping made while the workers fault in their pages stalls them all. Their pages
  // are touched only as chunks fill them.
  const std::size_t capacity = sh.Capacity();
  std::lock_guard<std::mutex> lock(sh.mutex);
  sh.outputSpares.resize(capacity);
  for (auto& b : sh.outputSpares) b.reserve(BytesPerChunk());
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
  const std::size_t capacity = shared_->Capacity();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->inFlight.size() < capacity;
}

void ParallelDeflate::Hand(const std::shared_ptr<void>& chunk) {
  auto c = std::static_pointer_cast<Chunk>(chunk);
  c->level = shared_->level;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->inFlight.push_back(c);
    ++shared_->pending;
  }
  DeflatePool::Impl& pool = *shared_->pool->impl_;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.queue.push_back({c, shared_.get()});
  }
  pool.work.notify_one();
}

void ParallelDeflate::Submit(std::int64_t offset, std::size_t count, std::size_t dictionary,
                             bool last) {
  auto c = std::make_shared<Chunk>();
  c->offset = offset;
  c->count = count;
  c->dictionary = std::min(dictionary, kDeflateDictionary);
  c->last = last;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->outputSpares.empty()) {
      c->output = std::move(shared_->outputSpares.back());
      shared_->outputSpares.pop_back();
      c->output.clear();
    }
  }
  Hand(c);
}

bool ParallelDeflate::FirstRead(int waitMs) {
  Shared& sh = *shared_;
  const std::size_t share = sh.Share();
  std::unique_lock<std::mutex> lock(sh.mutex);
  sh.awaitingRead = true;
  const bool read = sh.ready.wait_for(lock, std::chrono::milliseconds(waitMs), [&sh, share] {
    if (sh.readFailed) return true;
    const std::size_t n = std::min(share, sh.inFlight.size());
    for (std::size_t i = 0; i < n; ++i)
      if (!sh.inFlight[i]->read) return false;
    return true;
  });
  sh.awaitingRead = false;
  return read;
}

void ParallelDeflate::GiveBack(std::vector<std::uint8_t>&& buffer) {
  const std::size_t capacity = shared_->Capacity();
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Kept to the end rather than freed as the stream drains (each unmapping interrupts every
  // worker); no more than the chunks that may be in flight, so the memory bound holds.
  if (shared_->outputSpares.size() < capacity) shared_->outputSpares.push_back(std::move(buffer));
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
  const std::size_t count = c->count;
  sh.adler = static_cast<std::uint32_t>(
      adler32_combine(sh.adler, c->adler, static_cast<z_off_t>(count)));
  *out = std::move(c->output);
  *inputCount = count;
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

bool ParallelDeflate::ReadFailed() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->readFailed;
}

std::size_t ParallelDeflate::BytesPerChunk() {
  // The output at its worst (stored blocks).
  return kDeflateChunk + 4096;
}

}  // namespace corvane
