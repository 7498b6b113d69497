#include "ops/Hashes.h"

#include "ops/DigestKernels.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <thread>

#ifdef CORVANE_WITH_OPENSSL
#include <openssl/evp.h>
#endif

namespace corvane {

namespace {

std::string Hex(const std::uint8_t* data, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

// Blocks a multiple of 4 bytes long, so that each one starts on a word of every order. Large
// enough that the hand-offs are few, small enough that a ring of them stays in the cache.
constexpr std::size_t kChunk = 1 << 19;
constexpr std::size_t kSlots = 8;

enum class Algorithm { Crc32, Md5, Sha1 };

}  // namespace

std::string Digests::Crc32Hex() const {
  const std::uint8_t be[4] = {static_cast<std::uint8_t>(crc32 >> 24),
                              static_cast<std::uint8_t>(crc32 >> 16),
                              static_cast<std::uint8_t>(crc32 >> 8),
                              static_cast<std::uint8_t>(crc32)};
  return Hex(be, 4);
}
std::string Digests::Md5Hex() const { return Hex(md5.data(), md5.size()); }
std::string Digests::Sha1Hex() const { return Hex(sha1.data(), sha1.size()); }

bool HashesAvailable() {
#ifdef CORVANE_WITH_OPENSSL
  // A libcrypto restricted to FIPS digests has no MD5: better no hashes than wrong ones.
  static const bool available = [] {
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    const bool both = md5 && sha1;
    EVP_MD_free(md5);
    EVP_MD_free(sha1);
    return both;
  }();
  return available;
#else
  return false;
#endif
}

// One thread per digest job: the CRC-32 of every order, and MD5 and SHA-1 of each order through
// libcrypto, or (HashSpread::LeastWork) of the orders two at a time where the pair kernels apply. The caller's
// thread fills a ring of blocks and, for every other order, a converted copy of each block, so
// that all the jobs start on a block at once and none waits for another. A block is reused only
// when every job has hashed it. The counters are atomics the threads sleep on directly: a job
// wakes only for the block it needs, and a thread that keeps up is never put to sleep.
struct ImageHasher::Impl {
  struct Job {
    Algorithm algorithm;
    std::vector<std::size_t> lanes;  // CRC-32: all of them; MD5, SHA-1: one or a pair
#ifdef CORVANE_WITH_OPENSSL
    EVP_MD_CTX* md = nullptr;  // a single lane's MD5 or SHA-1, set up before the thread starts
#endif
    std::unique_ptr<Md5Pair> md5;
    std::unique_ptr<Sha1Pair> sha1;
    std::atomic<std::uint32_t> done{0};  // blocks finished
    std::thread thread;
  };

  ByteOrder stored;
  std::vector<ByteOrder> lanes;  // stored first
  std::vector<Digests> digests;  // one per lane
  std::vector<std::unique_ptr<Job>> jobs;
  // Per lane, kSlots blocks of kChunk bytes, left uninitialised: every byte hashed was written.
  std::vector<std::unique_ptr<std::uint8_t[]>> rings;
  std::array<std::size_t, kSlots> slotBytes{};
  std::size_t fill = 0;          // bytes in the block being filled
  std::uint32_t published = 0;   // blocks handed to the jobs (the caller's copy)
  // published << 1, | 1 once the stream has ended (2^31 blocks: far past any image).
  std::atomic<std::uint32_t> state{0};
  bool finished = false;

  std::uint8_t* Slot(std::size_t lane, std::uint32_t block) {
    return rings[lane].get() + (block % kSlots) * kChunk;
  }

  void Run(Job& job) {
    std::vector<std::uint32_t> crcs(job.lanes.size(), 0);
    for (std::uint32_t next = 0;; ++next) {
      std::uint32_t s = state.load(std::memory_order_acquire);
      while ((s >> 1) <= next && !(s & 1)) {
        state.wait(s, std::memory_order_acquire);
        s = state.load(std::memory_order_acquire);
      }
      if ((s >> 1) <= next) break;
      const std::size_t n = slotBytes[next % kSlots];
      const std::uint8_t* first = Slot(job.lanes[0], next);
      if (job.algorithm == Algorithm::Crc32) {
        for (std::size_t i = 0; i < job.lanes.size(); ++i)
          crcs[i] = Crc32Update(crcs[i], Slot(job.lanes[i], next), n);
      } else if (job.md5) {
        job.md5->Update(first, Slot(job.lanes[1], next), n);
      } else if (job.sha1) {
        job.sha1->Update(first, Slot(job.lanes[1], next), n);
      } else {
#ifdef CORVANE_WITH_OPENSSL
        EVP_DigestUpdate(job.md, first, n);
#endif
      }
      job.done.store(next + 1, std::memory_order_release);
      job.done.notify_one();
    }
    Digests& a = digests[job.lanes[0]];
    if (job.algorithm == Algorithm::Crc32) {
      for (std::size_t i = 0; i < job.lanes.size(); ++i) digests[job.lanes[i]].crc32 = crcs[i];
    } else if (job.md5) {
      job.md5->Final(a.md5.data(), digests[job.lanes[1]].md5.data());
    } else if (job.sha1) {
      job.sha1->Final(a.sha1.data(), digests[job.lanes[1]].sha1.data());
    } else {
#ifdef CORVANE_WITH_OPENSSL
      unsigned int len = 0;
      EVP_DigestFinal_ex(job.md, job.algorithm == Algorithm::Md5 ? a.md5.data() : a.sha1.data(), &len);
      EVP_MD_CTX_free(job.md);
#endif
    }
  }

  // Converts the filled block for the other lanes, hands it to the jobs and waits until the
  // next slot is free.
  void Publish() {
    for (std::size_t lane = 1; lane < lanes.size(); ++lane) {
      std::uint8_t* to = Slot(lane, published);
      std::memcpy(to, Slot(0, published), fill);
      ConvertByteOrder(to, fill, stored, lanes[lane]);
    }
    slotBytes[published % kSlots] = fill;
    ++published;
    fill = 0;
    state.store(published << 1, std::memory_order_release);
    state.notify_all();
    if (published < kSlots) return;
    const std::uint32_t need = published - kSlots + 1;
    for (const std::unique_ptr<Job>& job : jobs) {
      std::uint32_t d = job->done.load(std::memory_order_acquire);
      while (d < need) {
        job->done.wait(d, std::memory_order_acquire);
        d = job->done.load(std::memory_order_acquire);
      }
    }
  }
};

ImageHasher::ImageHasher(ByteOrder stored, const std::vector<ByteOrder>& orders, HashSpread spread)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.stored = stored;
  m.lanes.push_back(stored);
  for (ByteOrder o : orders)
    if (std::find(m.lanes.begin(), m.lanes.end(), o) == m.lanes.end()) m.lanes.push_back(o);
  m.digests.resize(m.lanes.size());
  for (std::size_t lane = 0; lane < m.lanes.size(); ++lane) m.rings.emplace_back(new std::uint8_t[kSlots * kChunk]);
  auto add = [&m](Algorithm a, std::vector<std::size_t> lanes) -> Impl::Job& {
    auto job = std::make_unique<Impl::Job>();
    job->algorithm = a;
    job->lanes = std::move(lanes);
    m.jobs.push_back(std::move(job));
    return *m.jobs.back();
  };
  std::vector<std::size_t> all(m.lanes.size());
  for (std::size_t lane = 0; lane < all.size(); ++lane) all[lane] = lane;
  add(Algorithm::Crc32, all);
#ifdef CORVANE_WITH_OPENSSL
  // Fetched once here: threads that each look the digest up at once queue on libcrypto's lock.
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  for (Algorithm a : {Algorithm::Md5, Algorithm::Sha1}) {
    const bool pairs = spread == HashSpread::LeastWork && (a == Algorithm::Md5 || Sha1PairAvailable());
    std::size_t lane = 0;
    for (; pairs && lane + 1 < all.size(); lane += 2) {
      Impl::Job& job = add(a, {lane, lane + 1});
      if (a == Algorithm::Md5) job.md5 = std::make_unique<Md5Pair>();
      else job.sha1 = std::make_unique<Sha1Pair>();
    }
    for (; lane < all.size(); ++lane) {
      Impl::Job& job = add(a, {lane});
      job.md = EVP_MD_CTX_new();
      const int ok = job.md && EVP_DigestInit_ex(job.md, a == Algorithm::Md5 ? md5 : sha1, nullptr);
      assert(ok == 1);
      (void)ok;
    }
  }
  EVP_MD_free(md5);  // each context keeps its own reference
  EVP_MD_free(sha1);
#endif
  for (const std::unique_ptr<Impl::Job>& job : m.jobs) {
    Impl::Job* j = job.get();
    j->thread = std::thread([&m, j] { m.Run(*j); });
  }
}

ImageHasher::~ImageHasher() { Finish(); }

void ImageHasher::Update(const std::uint8_t* data, std::size_t n) {
  Impl& m = *impl_;
  length_ += n;
  while (n > 0) {
    const std::size_t take = std::min(n, kChunk - m.fill);
    std::memcpy(m.Slot(0, m.published) + m.fill, data, take);
    m.fill += take;
    data += take;
    n -= take;
    if (m.fill == kChunk) m.Publish();
  }
}

void ImageHasher::Finish() {
  Impl& m = *impl_;
  if (m.finished) return;
  if (m.fill > 0) m.Publish();
  m.finished = true;
  m.state.fetch_or(1, std::memory_order_release);
  m.state.notify_all();
  for (const std::unique_ptr<Impl::Job>& job : m.jobs)
    if (job->thread.joinable()) job->thread.join();
}

const Digests& ImageHasher::AsStored() const { return impl_->digests[0]; }

const Digests& ImageHasher::InOrder(ByteOrder order) const {
  for (std::size_t i = 0; i < impl_->lanes.size(); ++i)
    if (impl_->lanes[i] == order) return impl_->digests[i];
  assert(false && "an order the hasher was not asked for");
  return impl_->digests[0];
}

}  // namespace corvane
