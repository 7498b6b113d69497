/*
 * Turns a list of paths into a verdict for each image found under them. The walk runs first on the
 * calling thread and fixes the list of files; workers then claim indexes from that list, take a
 * file's records from the hash cache or hash it, and match them against the database. Each worker
 * writes only to the slots of the file it claimed. Duplicates and missing games depend on the
 * whole set, so they are settled after all workers have joined. A file left unfinished by a stop
 * makes the result incomplete.
 */
#include "catalog/Collection.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "catalog/HashCache.h"
#include "core/Layout.h"
#include "ops/ImageSource.h"

namespace corvane::catalog {

namespace fs = std::filesystem;

namespace {

// An empty folder adds no slash, which would turn a relative name into one under the root; "/" and
// "a" give "/a", not "//a".
std::string Joined(const std::string& dir, const std::string& name) {
  return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Path decides what to do with one path and Folder lists a folder and hands each name back to
// Path, so the two recurse together. Fail records what could not be reached; a link left alone or
// a loop is only noted and does not set `failed`.
struct Walker {
  const Options& options;
  FileSystem& files;
  std::vector<std::string>* notes;
  std::vector<std::string> found;
  bool failed = false;
  void Fail(std::string note) {
    notes->push_back(std::move(note));
    failed = true;
  }
  // The folders on the way down (device, inode): a link back to one of them is a loop.
  std::vector<std::pair<dev_t, ino_t>> trail;

  void Folder(const std::string& dir, int depth) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
      Fail(dir + ": cannot be read: " + PlainReason(ec.value()));
      return;
    }
    // Directory listings come in no fixed order, so the names are collected and sorted before any
    // is visited.
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) {
        Fail(dir + ": cannot be read to its end: " + PlainReason(ec.value()));
        break;
      }
      names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) Path(Joined(dir, name), depth + 1, false);
  }

  // `given` is true for a path the caller named: its link is followed without `follow` and its
  // folder entered without `recursive`.
  void Path(const std::string& path, int depth, bool given) {
    struct stat st;
    // Lstat sees the link itself. Once a link is accepted, Stat overwrites `st` with its target,
    // so the tests further down judge the target.
    if (files.Lstat(path, &st) != 0) {
      Fail(path + ": " + PlainReason(errno));
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link named on the command line is the user's choice; one found inside is not.
      if (!given && !options.follow) {
        notes->push_back(path + ": symbolic link, not followed (give --follow)");
        return;
      }
      if (files.Stat(path, &st) != 0) {
        Fail(path + ": broken symbolic link");
        return;
      }
    }
    if (S_ISREG(st.st_mode)) {
      found.push_back(path);
      return;
    }
    if (!S_ISDIR(st.st_mode)) return;  // devices, pipes, sockets: never read
    // Without `recursive` a given folder still yields the files directly in it; folders inside are
    // passed over without a note.
    if (!given && !options.recursive) return;
    // Only folders still open above this one are compared, by device as well as inode because
    // inode numbers repeat across file systems. If /a/b links to /a, the pair of /a is already on
    // the trail and b is not entered.
    for (const auto& [d, i] : trail)
      if (d == st.st_dev && i == st.st_ino) {
        notes->push_back(path + ": symbolic link loop, not entered");
        return;
      }
    trail.emplace_back(st.st_dev, st.st_ino);
    Folder(path, depth);
    // Popped on the way back, so that a second link to the same folder from elsewhere is walked
    // again and not taken for a loop.
    trail.pop_back();
  }
};

ImageRecord RecordOf(const std::string& path, const ScannedImage& s, bool withV64) {
  ImageRecord r;
  // The label is expected to begin with the path: "a.zip" and "a.zip:b.z64" leave ":b.z64", and
  // equal lengths leave "".
  r.member = s.label.size() > path.size() ? s.label.substr(path.size()) : "";
  r.kind = s.id.kind;
  r.compressed = s.id.info.Compressed;
  r.order = s.order;
  r.length = s.imageLength;
  r.error = s.error;
  if (s.IsImage()) {
    r.title = s.id.info.Title;
    r.cartridgeId = s.id.info.CartridgeId;
    if (s.head.size() >= header::kBootCodeEnd) r.chip = BootChipOfHead(s.head.data(), s.order);
    // The checksum is worked out on a copy turned to V64 order, so the scanned head keeps its
    // stored order.
    std::vector<std::uint8_t> v64 = s.head;
    ConvertByteOrder(v64.data(), v64.size(), s.order, ByteOrder::V64);
    BootChecksum sum;
    // When this fails, checksumValid stays at -1; otherwise it becomes 1 only if both halves of
    // the pair agree.
    if (sum.CalculateFromImage(v64.data(), v64.size()))
      r.checksumValid = sum.stored[0] == sum.calculated[0] && sum.stored[1] == sum.calculated[1];
  }
  if (s.hashes && s.error.empty()) {
    r.hashed = true;
    r.stored = s.hashes->AsStored();
    r.z64 = s.hashes->InOrder(ByteOrder::Z64);
    // A V64 digest is kept for an image stored in that order even when this run did not ask for
    // it, so the cached record can later serve a run that does.
    if (s.order == ByteOrder::V64 || withV64) {
      r.v64 = s.hashes->InOrder(ByteOrder::V64);
      r.hasV64 = true;
    }
  }
  return r;
}

// What the boot checksum covers, from the image's start.
constexpr std::size_t kChecksummedBytes =
    static_cast<std::size_t>(header::kChecksumRangeStart + header::kChecksumRangeLength);

// Null means the digest in that order is not at hand. An order other than Z64 and V64 can be
// answered only when the image is stored in it.
const Digests* DigestsIn(const ImageRecord& r, ByteOrder o) {
  if (o == ByteOrder::Z64) return &r.z64;
  if (o == ByteOrder::V64) return r.hasV64 ? &r.v64 : nullptr;
  return o == r.order ? &r.stored : nullptr;
}

// Makes the cache key independent of the working directory: "./a/../b.z64" in /roms becomes
// "/roms/b.z64". Links are not resolved, and on failure the path is used as given.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

}  // namespace

const char* StatusName(Status status) {
  switch (status) {
    case Status::Verified: return "verified";
    case Status::BadDump: return "bad dump";
    case Status::NotInDat: return "not in the database";
    case Status::Duplicate: return "duplicate";
    case Status::NotAnImage: return "not an image";
    case Status::Unreadable: return "unreadable";
  }
  return "";
}

std::vector<std::string> WalkPaths(const std::vector<std::string>& paths, const Options& options,
                                   std::vector<std::string>* notes, bool* failed) {
  // The initialisers follow the order in which Walker declares its members; the two must change
  // together.
  Walker walker{options, options.files ? *options.files : SystemFiles(), notes, {}, false, {}};
  for (const std::string& path : paths) walker.Path(path, 0, true);
  if (failed) *failed = walker.failed;
  return walker.found;
}

Result CheckCollection(const DatFile& dat, const std::vector<std::string>& paths,
                       const Options& options) {
  Result result;
  FileSystem& files = options.files ? *options.files : SystemFiles();
  const std::vector<std::string> found = WalkPaths(paths, options, &result.notes, &result.walkFailed);
  result.files = found.size();

  // Every image is hashed as stored and in z64 order (the report's two); in v64 order too
  // unless the set is known to keep z64: each order hashed costs a full pass of MD5 and SHA-1.
  const bool needV64 = dat.variant != DatVariant::BigEndian;
  // If the cache cannot be opened, IsOpen stays false and each file is simply hashed.
  HashCache cache;
  if (!options.cachePath.empty()) cache.Open(options.cachePath, &result.cacheNote);

  // One slot per file, sized before the workers start, so that they can fill different slots
  // without a lock.
  std::vector<std::vector<Entry>> perFile(found.size());
  // Chars and not vector<bool>, whose neighbouring elements share a byte and would race between
  // workers.
  std::vector<char> done(found.size(), 0);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> filesDone{0};
  std::atomic<std::uint64_t> bytesRead{0};
  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  auto seconds = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Once true it stays true. The workers call it, so options.stopRequested must bear calls from
  // several threads at once.
  auto stopped = [&] {
    if (stop.load(std::memory_order_relaxed)) return true;
    if (options.stopRequested && options.stopRequested()) stop = true;
    return stop.load(std::memory_order_relaxed);
  };
  std::mutex mutex;
  std::condition_variable finished;
  unsigned running = 0;
  // Between one worker and one per file: 8 jobs for 3 files start 3, and no files or 0 jobs still
  // start 1.
  const unsigned jobs = std::max(1u, std::min<unsigned>(options.jobs, static_cast<unsigned>(
                                                                          std::max<std::size_t>(1, found.size()))));

  auto work = [&] {
    for (;;) {
      // The atomic step gives each index to one worker. An index claimed but given up on a stop
      // keeps done at 0.
      const std::size_t i = next.fetch_add(1);
      if (i >= found.size() || stopped()) return;
      const std::string& path = found[i];
      std::vector<ImageRecord> images;
      bool cached = false;
      FileKey key;
      struct stat st;
      // Taken before reading, so the key describes the file as it was when hashing began; a second
      // Stat afterwards shows whether it changed.
      const bool statted = files.Stat(path, &st) == 0;
      if (statted && cache.IsOpen()) {
        key.path = AbsolutePath(path);
        key.device = st.st_dev;
        key.inode = st.st_ino;
        key.size = static_cast<std::uint64_t>(st.st_size);
        // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
        key.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        key.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        if (auto hit = cache.Find(key)) {
          // Kept by a run against a set of the other order: not enough for this one.
          bool enough = true;
          for (const ImageRecord& r : *hit) enough = enough && (!r.hashed || r.hasV64 || !needV64);
          if (enough) {
            images = std::move(*hit);
            cached = true;
          }
        }
      }
      if (!cached) {
        ScanRequest request;
        request.hash = true;
        request.orders = {ByteOrder::Z64};
        if (needV64) request.orders.push_back(ByteOrder::V64);
        if (jobs > 1) request.spread = HashSpread::LeastWork;
        request.files = &files;
        // RecordOf needs this much of the image's start to recompute the boot checksum.
        request.headBytes = kChecksummedBytes;
        request.cancelled = stopped;
        request.onRead = [&](std::size_t n) {
          bytesRead.fetch_add(n, std::memory_order_relaxed);
        };
        for (const ScannedImage& s : ScanImages(path, request))
          images.push_back(RecordOf(path, s, needV64));
        // A scan cut short reports itself through the error of a record. Returning here, before
        // done is set, drops the file's partial records.
        bool cancelled = false;
        for (const ImageRecord& r : images) cancelled = cancelled || r.error == kScanCancelled;
        if (cancelled) return;  // the file counts as not read
        // The file changed while it was read: keep nothing of it.
        struct stat after;
        // The key was filled only under the first two conditions, so they are repeated before it
        // is stored.
        if (statted && cache.IsOpen() && files.Stat(path, &after) == 0 &&
            after.st_mtim.tv_nsec == st.st_mtim.tv_nsec && after.st_mtim.tv_sec == st.st_mtim.tv_sec &&
            after.st_size == st.st_size)
          cache.Store(key, images);
      }
      for (ImageRecord& r : images) {
        Entry e;
        e.file = path;
        e.label = path + r.member;
        e.fromCache = cached;
        if (!r.error.empty()) {
          e.status = Status::Unreadable;
        } else if (r.kind != ImageKind::Image || !r.hashed) {
          e.status = Status::NotAnImage;
        } else {
          const DatMatch m =
              MatchImage(dat, r.length, [&](ByteOrder o) { return DigestsIn(r, o); });
          e.rom = m.rom;
          e.setOrder = m.order;
          e.status = m.verdict == DatVerdict::Verified ? Status::Verified
                     : m.verdict == DatVerdict::BadDump ? Status::BadDump
                                                        : Status::NotInDat;
        }
        // The move comes after matching, because the digest callback still reads `r`.
        e.image = std::move(r);
        perFile[i].push_back(std::move(e));
      }
      done[i] = 1;
      filesDone.fetch_add(1);
    }
  };
  std::vector<std::thread> threads;
  // Set before any thread starts, so that a worker finishing early counts down from the full
  // number.
  running = jobs;
  for (unsigned t = 0; t < jobs; ++t)
    threads.emplace_back([&] {
      work();
      // The count changes under the mutex the waiting thread holds while testing it, so the last
      // worker's wake-up cannot be lost.
      std::lock_guard<std::mutex> lock(mutex);
      --running;
      finished.notify_all();
    });
  // The calling thread shows the progress (a window's events must run on it) and waits.
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (running > 0) {
      finished.wait_for(lock, std::chrono::milliseconds(100));
      if (running == 0 || !options.tick) continue;
      // Released during the tick, which may run a window's events, so that finishing workers are
      // not held up.
      lock.unlock();
      if (!options.tick(Progress{filesDone.load(), found.size(), bytesRead.load(), seconds()}))
        stop = true;
      lock.lock();
    }
  }
  // After the joins, perFile and done can be read without a lock.
  for (std::thread& t : threads) t.join();

  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!done[i]) result.complete = false;
    for (Entry& e : perFile[i]) result.entries.push_back(std::move(e));
  }
  // Files in path order; the first file of a database entry is the verified one, the others
  // its duplicates.
  std::stable_sort(result.entries.begin(), result.entries.end(),
                   [](const Entry& a, const Entry& b) { return a.label < b.label; });
  // Keyed by the address of the database entry. The results keep such pointers too, so `dat` must
  // outlive them.
  std::map<const DatRom*, std::string> first;
  std::set<std::size_t> matchedGames;
  for (Entry& e : result.entries) {
    if (e.status != Status::Verified) continue;
    matchedGames.insert(e.rom->gameIndex);
    // emplace keeps an existing label. If a.z64 and b.z64 match the same entry, a.z64 stays
    // Verified and b.z64 becomes its Duplicate.
    auto [it, fresh] = first.emplace(e.rom, e.label);
    if (!fresh) {
      e.status = Status::Duplicate;
      e.duplicateOf = it->second;
    }
  }
  // A bad dump does not count as a match, so its game is still listed. After a stop, games whose
  // files were not read are listed as well.
  for (std::size_t g = 0; g < dat.games.size(); ++g)
    if (!dat.games[g].noDump && !matchedGames.count(g)) result.missing.push_back(g);
  // Shows the final counts; the answer no longer matters.
  if (options.tick) options.tick(Progress{filesDone.load(), found.size(), bytesRead.load(), seconds()});
  return result;
}

// 419430400 bytes in 4 seconds are 400 MiB, shown as "100 MiB/s". Zero elapsed time shows 0 and
// avoids the division.
std::string ProgressText(const Progress& p) {
  const double mib = static_cast<double>(p.bytesRead) / (1024.0 * 1024.0);
  char text[96];
  std::snprintf(text, sizeof text, "%zu/%zu files, %.0f MiB/s", p.filesDone, p.files,
                p.seconds > 0 ? mib / p.seconds : 0.0);
  return text;
}

Outcome CheckCollectionCommand(CommandContext& ctx, const DatFile& dat,
                               const std::vector<std::string>& paths, Options options,
                               Result* result) {
  // The context's file system replaces whatever `options` brought, unlike the stop check and the
  // tick, which are filled in only when absent.
  options.files = &ctx.files;
  Host& host = ctx.host;
  if (!options.stopRequested) options.stopRequested = [&host] { return host.StopRequested(); };
  if (!options.tick)
    options.tick = [&host](const Progress& p) {
      host.SetStatusText(0, "Verifying: " + ProgressText(p));
      host.DrainMessageQueue();
      return !host.StopRequested();
    };
  *result = CheckCollection(dat, paths, options);
  // A stop outranks failures: the verdicts of a partial run do not decide the outcome.
  if (!result->complete) return Outcome::Cancelled();
  bool all = !result->walkFailed;
  // With no entries and no walk failure the outcome is Done.
  for (const Entry& e : result->entries)
    all = all && (e.status == Status::Verified || e.status == Status::Duplicate);
  return all ? Outcome::Done() : Outcome::Failed();
}

}  // namespace corvane::catalog
