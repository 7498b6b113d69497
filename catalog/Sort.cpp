#include "catalog/Sort.h"

#include <zlib.h>

#include <cerrno>
#include <vector>

#include "core/ImageLock.h"
#include "ops/Convert.h"
#include "ops/ScanCommands.h"

namespace corvane::catalog {

namespace {

constexpr std::size_t kBlock = 1 << 20;  // a multiple of 4: every block starts on a word

std::uint32_t Crc(const std::vector<std::uint8_t>& data, std::size_t n, std::uint32_t crc) {
  return static_cast<std::uint32_t>(::crc32(crc, data.data(), static_cast<uInt>(n)));
}

// The CRC-32 of `fd`'s contents (kept in `order`) as they are on disk now, taken in z64 order;
// false on a read error.
bool CrcOnDisk(FileSystem& fs, int fd, ByteOrder order, std::uint32_t* crc) {
  std::vector<std::uint8_t> block(kBlock);
  *crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
  for (std::int64_t at = 0;;) {
    ssize_t n;
    do {
      n = fs.ReadAt(fd, block.data(), block.size(), at);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    if (n == 0) return true;
    ConvertByteOrder(block.data(), static_cast<std::size_t>(n), order, ByteOrder::Z64);
    *crc = Crc(block, static_cast<std::size_t>(n), *crc);
    at += n;
  }
}

// Copies `from` (stored in `stored` order) into the open `out` in `to` order; the CRC-32 of
// what was read, in z64 order, in *crc. An empty string when done, else why not.
std::string CopyConverted(FileSystem& fs, const std::string& from, ByteOrder stored, ByteOrder to,
                          int out, std::uint32_t* crc) {
  ReadOnlyFile in(fs);
  if (!in.Open(from)) return "cannot be opened: " + PlainReason(errno);
  std::vector<std::uint8_t> block(kBlock);
  *crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
  std::int64_t at = 0;
  while (at < in.Size()) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(kBlock, in.Size() - at));
    errno = 0;
    const std::size_t n = in.ReadAt(at, block.data(), want);
    if (n != want) return "reading: " + PlainReason(errno ? errno : EIO);
    // Reads fill whole blocks, so each starts on a word of every order.
    ConvertByteOrder(block.data(), n, stored, ByteOrder::Z64);
    *crc = Crc(block, n, *crc);
    ConvertByteOrder(block.data(), n, ByteOrder::Z64, to);
    if (!WriteFully(fs, out, block.data(), n)) return "writing: " + PlainReason(errno);
    at += static_cast<std::int64_t>(n);
  }
  return "";
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string SortOne(const Entry& e, const SortOptions& options, FileSystem& fs, std::string* to) {
  const ImageRecord& r = e.image;
  if (!r.member.empty()) return "inside an archive; not sorted";
  if (r.compressed) return "a compressed image; not sorted";
  if (!IsPlainFileName(e.rom->name)) return "the database name is not a plain file name";
  const ByteOrder order = options.order ? *options.order : e.setOrder;
  const std::string name = options.order ? PathForOrder(e.rom->name, order) : e.rom->name;
  const std::string target = options.dir + "/" + name;
  // The target's lock: no other run makes the same file, or takes our temporary for stale.
  ImageLock lock;
  std::string why;
  if (!lock.Acquire(target, &why)) return why;
  struct stat st;
  if (fs.Lstat(target, &st) == 0) return name + " exists in the folder; it was not replaced";
  std::string pattern = options.dir + "/CV." + name + ".XXXXXX.TMP";
  const int out = fs.MakeTemp(&pattern, 4);
  if (out < 0) return "cannot make a file in the folder: " + PlainReason(errno);
  std::uint32_t written = 0, onDisk = 0;
  std::string failed = CopyConverted(fs, e.file, r.order, order, out, &written);
  // Checked in z64 order, which every record holds, whatever order the copy is in.
  const std::uint32_t expected = r.z64.crc32;
  if (failed.empty() && fs.Fsync(out) != 0) failed = "writing: " + PlainReason(errno);
  if (failed.empty() && (!CrcOnDisk(fs, out, order, &onDisk) || onDisk != expected || written != expected))
    failed = "the copy does not match the database; the source was kept";
  if (fs.Close(out) != 0 && failed.empty()) failed = "writing: " + PlainReason(errno);
  // The target's lock is held; the temporary's name is ours alone.
  if (failed.empty() && !MoveNoReplace(fs, pattern, target))
    failed = errno == EEXIST ? name + " exists in the folder; it was not replaced"
                             : "cannot name the copy: " + PlainReason(errno);
  if (!failed.empty()) {
    fs.Unlink(pattern);
    return failed;
  }
  if (fs.SyncDirectory(options.dir) != 0)
    return name + " was written, but the folder could not be synced: " + PlainReason(errno) +
           "; the source was kept";
  *to = target;
  if (!options.move) return "";
  ImageLock source;
  if (!source.Acquire(e.file, &why)) return "copied to " + name + ", but the source was kept: " + why;
  if (fs.Unlink(e.file) != 0)
    return "copied to " + name + ", but the source cannot be deleted: " + PlainReason(errno);
  if (fs.SyncDirectory(FolderOf(e.file)) != 0)
    return "moved to " + name + ", but the source's folder could not be synced: " + PlainReason(errno);
  return "";
}

}  // namespace

std::vector<SortStep> SortVerified(const Result& result, const SortOptions& options) {
  FileSystem& fs = options.files ? *options.files : SystemFiles();
  std::vector<SortStep> steps;
  for (const Entry& e : result.entries) {
    if (e.status != Status::Verified) continue;
    SortStep step;
    step.entry = &e;
    step.why = SortOne(e, options, fs, &step.to);
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace corvane::catalog
