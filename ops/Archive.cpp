#include "ops/Archive.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/FileIo.h"

#ifdef CORVANE_WITH_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace corvane {

bool ArchivesAvailable() {
#ifdef CORVANE_WITH_LIBARCHIVE
  return true;
#else
  return false;
#endif
}

bool LooksLikeArchive(const std::string& path, FileSystem* fs) {
  ReadOnlyFile file(fs ? *fs : SystemFiles());
  if (!file.Open(path)) return false;
  unsigned char m[6] = {};
  const std::size_t have = file.ReadAt(0, m, sizeof m);
  if (have >= 4 && m[0] == 'P' && m[1] == 'K' && m[2] == 3 && m[3] == 4) return true;
  if (have >= 6 && std::memcmp(m, "7z\xBC\xAF\x27\x1C", 6) == 0) return true;
  return have >= 2 && m[0] == 0x1F && m[1] == 0x8B;
}

#ifdef CORVANE_WITH_LIBARCHIVE
namespace {
std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name a bare .gz member goes by when its header names none.
std::string GzipMemberName(const std::string& archivePath) {
  std::string name = BaseName(archivePath);
  if (name.size() > 3) {
    std::string tail = name.substr(name.size() - 3);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (tail == ".gz") return name.substr(0, name.size() - 3);
  }
  return name;
}

// The archive's bytes through the file-system seam: one descriptor, read at an offset of our own
// so that 7z's seeks need no lseek.
struct SeamSource {
  FileSystem* fs;
  ReadOnlyFile file;
  std::int64_t at = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(1 << 16);
  explicit SeamSource(FileSystem& f) : fs(&f), file(f) {}

  // A failed read is an error of the archive, never its end.
  static la_ssize_t Read(archive* a, void* self, const void** out) {
    auto* s = static_cast<SeamSource*>(self);
    ssize_t n;
    do {
      n = s->fs->ReadAt(s->file.fd(), s->buffer.data(), s->buffer.size(), s->at);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int err = errno;
      archive_set_error(a, err, "reading: %s", PlainReason(err).c_str());
      return -1;
    }
    s->at += n;
    *out = s->buffer.data();
    return static_cast<la_ssize_t>(n);
  }
  static la_int64_t Seek(archive*, void* self, la_int64_t offset, int whence) {
    auto* s = static_cast<SeamSource*>(self);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->at : s->file.Size();
    if (base + offset < 0) return ARCHIVE_FATAL;
    s->at = base + offset;
    return s->at;
  }
  static la_int64_t Skip(archive*, void* self, la_int64_t request) {
    auto* s = static_cast<SeamSource*>(self);
    const std::int64_t step = std::min<std::int64_t>(request, std::max<std::int64_t>(0, s->file.Size() - s->at));
    s->at += step;
    return step;
  }
};

struct ArchiveHandle {
  archive* a = archive_read_new();
  ~ArchiveHandle() {
    if (a) archive_read_free(a);
  }
};

// "1 GiB" for the cap in use, the exact count otherwise.
std::string CapText(std::uint64_t cap) {
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30, kMiB = std::uint64_t{1} << 20;
  if (cap >= kGiB && cap % kGiB == 0) return std::to_string(cap / kGiB) + " GiB";
  if (cap >= kMiB && cap % kMiB == 0) return std::to_string(cap / kMiB) + " MiB";
  return std::to_string(cap) + " bytes";
}
}  // namespace

bool ForEachArchiveMember(const std::string& path, const MemberVisitor& visit, std::string* why,
                          const CancelCheck& cancelled, std::uint64_t cap) {
  return ForEachArchiveMember(SystemFiles(), path, visit, why, cancelled, cap);
}

bool ForEachArchiveMember(FileSystem& fs, const std::string& path, const MemberVisitor& visit,
                          std::string* why, const CancelCheck& cancelled, std::uint64_t cap) {
  SeamSource source(fs);
  if (!source.file.Open(path)) {
    *why = PlainReason(errno);
    return false;
  }
  ArchiveHandle h;
  if (!h.a) {
    *why = "out of memory";
    return false;
  }
  archive_read_support_filter_gzip(h.a);
  archive_read_support_format_zip(h.a);
  archive_read_support_format_7zip(h.a);
  // A .gz file holds one stream and no directory: read it as a single member.
  archive_read_support_format_raw(h.a);
  archive_read_set_seek_callback(h.a, SeamSource::Seek);
  if (archive_read_open2(h.a, &source, nullptr, SeamSource::Read, SeamSource::Skip, nullptr) !=
      ARCHIVE_OK) {
    *why = archive_error_string(h.a) ? archive_error_string(h.a) : "cannot be opened";
    return false;
  }
  std::vector<std::uint8_t> block(1 << 16);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(h.a, &entry);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      *why = archive_error_string(h.a) ? archive_error_string(h.a) : "damaged archive";
      return false;
    }
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    std::string member;
    if (archive_format(h.a) == ARCHIVE_FORMAT_RAW) {
      member = GzipMemberName(path);
    } else {
      const char* name = archive_entry_pathname(entry);
      member = name ? name : "";
    }
    // A raw .gz stream declares no size libarchive passes on (its trailer keeps it mod 2^32).
    const bool declares = archive_format(h.a) != ARCHIVE_FORMAT_RAW &&
                          archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0;
    const std::uint64_t declared = declares ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    bool walkEnds = false;
    const MemberReader read = [&](const ChunkSink& sink, std::string* readWhy) {
      auto refuse = [&](std::string text) {
        *readWhy = std::move(text);
        walkEnds = true;
        return false;
      };
      if (declares && declared > cap)
        return refuse("it is larger than " + CapText(cap) + " (" + std::to_string(declared) +
                      " bytes), the most read from an archive");
      const std::uint64_t bound = declares ? declared : cap;
      std::uint64_t made = 0;
      for (;;) {
        if (cancelled && cancelled()) return refuse(kArchiveCancelled);
        const la_ssize_t n = archive_read_data(h.a, block.data(), block.size());
        if (n == 0) return true;
        if (n < 0) {
          *readWhy = archive_error_string(h.a) ? archive_error_string(h.a) : "damaged data";
          return false;
        }
        if (static_cast<std::uint64_t>(n) > bound - made) {
          return refuse(declares ? "it expands past the " + std::to_string(declared) +
                                       " bytes the archive declares for it: the archive is "
                                       "damaged"
                                 : "it expands to more than " + CapText(cap) +
                                       ", the most read from an archive");
        }
        made += static_cast<std::uint64_t>(n);
        if (!sink(block.data(), static_cast<std::size_t>(n))) return true;
      }
    };
    // A cancel the sink saw first ends the walk all the same.
    if (!visit(member, read) || walkEnds || (cancelled && cancelled())) return true;
  }
}
#else
bool ForEachArchiveMember(const std::string&, const MemberVisitor&, std::string* why,
                          const CancelCheck&, std::uint64_t) {
  *why = "not available in this build: needs libarchive";
  return false;
}
bool ForEachArchiveMember(FileSystem&, const std::string&, const MemberVisitor&, std::string* why,
                          const CancelCheck&, std::uint64_t) {
  *why = "not available in this build: needs libarchive";
  return false;
}
#endif

}  // namespace corvane
