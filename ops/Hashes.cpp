#include "ops/Hashes.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <mutex>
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

// Blocks a multiple of 4 bytes long, so that each one starts on a word of every order.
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
  return true;
#else
  return false;
#endif
}

// One thread per (order, algorithm). The reader fills a ring of blocks; a block is reused only
// when every job has hashed it.
struct ImageHasher::Impl {
  struct Job {
    std::size_t lane;
    Algorithm algorithm;
    Digests* out;
    // The lane's first job converts each block for the others of its lane (stored order: none).
    bool converts = false;
    std::uint64_t done = 0;  // blocks finished
    std::thread thread;
  };

  ByteOrder stored;
  std::vector<ByteOrder> lanes;  // stored first
  std::vector<Digests> digests;  // one per lane
  std::vector<Job> jobs;
  std::vector<std::vector<std::uint8_t>> slots;
  // Per lane in another order: the blocks converted once, and how many are ready.
  std::vector<std::vector<std::vector<std::uint8_t>>> laneSlots;
  std::vector<std::uint64_t> laneReady;
  std::vector<std::size_t> slotBytes;
  std::size_t fill = 0;            // bytes in the block being filled
  std::uint64_t published = 0;     // blocks handed to the jobs
  bool finished = false;
  std::mutex mutex;
  std::condition_variable changed;

  std::uint64_t SlowestDone() const {
    std::uint64_t least = published;
    for (const Job& j : jobs) least = std::min(least, j.done);
    return least;
  }

  void Run(Job& job) {
    std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
#ifdef CORVANE_WITH_OPENSSL
    EVP_MD_CTX* md = nullptr;
    if (job.algorithm != Algorithm::Crc32) {
      md = EVP_MD_CTX_new();
      const int ok = md && EVP_DigestInit_ex(md, job.algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha1(),
                                             nullptr);
      assert(ok == 1);
      (void)ok;
    }
#endif
    for (std::uint64_t next = 0;; ++next) {
      std::size_t n;
      const std::uint8_t* data;
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return published > next || finished; });
        if (published <= next) break;
        data = slots[next % kSlots].data();
        n = slotBytes[next % kSlots];
      }
      if (lanes[job.lane] != stored) {
        std::uint8_t* converted = laneSlots[job.lane][next % kSlots].data();
        if (job.converts) {
          std::memcpy(converted, data, n);
          ConvertByteOrder(converted, n, stored, lanes[job.lane]);
          {
            std::lock_guard<std::mutex> lock(mutex);
            laneReady[job.lane] = next + 1;
          }
          changed.notify_all();
        } else {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return laneReady[job.lane] > next; });
        }
        data = converted;
      }
      if (job.algorithm == Algorithm::Crc32) {
        crc = static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
      } else {
#ifdef CORVANE_WITH_OPENSSL
        EVP_DigestUpdate(md, data, n);
#endif
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        job.done = next + 1;
      }
      changed.notify_all();
    }
    if (job.algorithm == Algorithm::Crc32) job.out->crc32 = crc;
#ifdef CORVANE_WITH_OPENSSL
    if (md) {
      unsigned int len = 0;
      std::uint8_t* target = job.algorithm == Algorithm::Md5 ? job.out->md5.data() : job.out->sha1.data();
      EVP_DigestFinal_ex(md, target, &len);
      EVP_MD_CTX_free(md);
    }
#endif
  }

  // Hands the filled block to the jobs and waits for a free one.
  void Publish() {
    std::unique_lock<std::mutex> lock(mutex);
    slotBytes[published % kSlots] = fill;
    ++published;
    fill = 0;
    changed.notify_all();
    changed.wait(lock, [&] { return published - SlowestDone() < kSlots; });
  }
};

ImageHasher::ImageHasher(ByteOrder stored, const std::vector<ByteOrder>& orders)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.stored = stored;
  m.lanes.push_back(stored);
  for (ByteOrder o : orders)
    if (std::find(m.lanes.begin(), m.lanes.end(), o) == m.lanes.end()) m.lanes.push_back(o);
  m.digests.resize(m.lanes.size());
  m.slots.assign(kSlots, std::vector<std::uint8_t>(kChunk));
  m.slotBytes.assign(kSlots, 0);
  m.laneSlots.resize(m.lanes.size());
  m.laneReady.assign(m.lanes.size(), 0);
  for (std::size_t lane = 0; lane < m.lanes.size(); ++lane) {
    if (lane > 0) m.laneSlots[lane].assign(kSlots, std::vector<std::uint8_t>(kChunk));
    // The CRC job is the quickest: it converts the lane's blocks before hashing them.
    for (Algorithm a : {Algorithm::Crc32, Algorithm::Md5, Algorithm::Sha1}) {
#ifndef CORVANE_WITH_OPENSSL
      if (a != Algorithm::Crc32) continue;
#endif
      m.jobs.push_back(Impl::Job{lane, a, &m.digests[lane], a == Algorithm::Crc32, 0, {}});
    }
  }
  for (Impl::Job& job : m.jobs) job.thread = std::thread([&m, &job] { m.Run(job); });
}

ImageHasher::~ImageHasher() { Finish(); }

void ImageHasher::Update(const std::uint8_t* data, std::size_t n) {
  Impl& m = *impl_;
  length_ += n;
  while (n > 0) {
    const std::size_t take = std::min(n, kChunk - m.fill);
    std::memcpy(m.slots[m.published % kSlots].data() + m.fill, data, take);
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
  {
    std::lock_guard<std::mutex> lock(m.mutex);
    m.finished = true;
  }
  m.changed.notify_all();
  for (Impl::Job& job : m.jobs)
    if (job.thread.joinable()) job.thread.join();
}

const Digests& ImageHasher::AsStored() const { return impl_->digests[0]; }

const Digests& ImageHasher::InOrder(ByteOrder order) const {
  for (std::size_t i = 0; i < impl_->lanes.size(); ++i)
    if (impl_->lanes[i] == order) return impl_->digests[i];
  assert(false && "an order the hasher was not asked for");
  return impl_->digests[0];
}

}  // namespace corvane
