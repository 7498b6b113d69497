/*
 * Keeps the records of files hashed earlier in a SQLite database, so that an unchanged file need
 * not be read again. Each file has one row, found by path, with the stat fields it was hashed
 * under, its records encoded as a blob, and a CRC-32 over both. Open must succeed first: it has
 * Prepare check the database and make the two statements that Find and Store reuse. Without an
 * open database Find misses and Store does nothing. One mutex guards the connection and its
 * statements, which the worker threads share.
 */
#include "catalog/HashCache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace corvane::catalog {

namespace {

// The INSERT in Prepare spells the same text, and the two must change together, or a newly made
// database would fail its own format test.
constexpr const char* kFormat = "corvane hash cache 2";

// --- one file's records as a blob: fixed fields little-endian, strings with a 32-bit length ---
class Writer {
 public:
  void U8(std::uint8_t v) { out.push_back(v); }
  void U32(std::uint32_t v) {
    // Low byte first whatever the machine: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Bytes(const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); }
  void Str(const std::string& s) {
    // The length goes first, so a string may hold any byte, zero included.
    U32(static_cast<std::uint32_t>(s.size()));
    Bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // Digests have fixed sizes and carry no length; Reader::Dig must take the three parts in this
  // order.
  void Dig(const Digests& d) {
    U32(d.crc32);
    Bytes(d.md5.data(), d.md5.size());
    Bytes(d.sha1.data(), d.sha1.size());
  }
  std::vector<std::uint8_t> out;
};

// Reads what Writer wrote; any overrun makes `ok` false and every later value zero.
class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool ok = true;
  bool Take(void* to, std::size_t n) {
    // Compared with what is left, since at_ + n could wrap around. With 10 bytes and at_ at 8,
    // asking for 4 fails because only 2 remain. at_ never passes n_, so the subtraction cannot go
    // below zero.
    if (!ok || n > n_ - at_) {
      ok = false;
      std::memset(to, 0, n);
      return false;
    }
    std::memcpy(to, p_ + at_, n);
    at_ += n;
    return true;
  }
  std::uint8_t U8() {
    std::uint8_t v = 0;
    Take(&v, 1);
    return v;
  }
  std::uint32_t U32() {
    std::uint8_t b[4];
    Take(b, 4);
    // The top byte is widened to unsigned before the shift, because as an int it could reach the
    // sign bit.
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::uint64_t U64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(U8()) << (8 * i);
    return v;
  }
  std::string Str() {
    const std::uint32_t n = U32();
    // Checked before the string is built, so a damaged length cannot ask for a huge allocation.
    if (!ok || n > n_ - at_) {
      ok = false;
      return "";
    }
    std::string s(reinterpret_cast<const char*>(p_ + at_), n);
    at_ += n;
    return s;
  }
  Digests Dig() {
    Digests d;
    d.crc32 = U32();
    Take(d.md5.data(), d.md5.size());
    Take(d.sha1.data(), d.sha1.size());
    return d;
  }
  // Bytes left over count as damage just as an overrun does.
  bool AtEnd() const { return ok && at_ == n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// The order of these calls is the stored format, and Decode must mirror it; a change needs a new
// kFormat, or old rows would be read with the wrong layout. The error text is not written, since
// Store refuses records that have one. An empty list still gives a four-byte count, so a file
// without images can be a hit too.
std::vector<std::uint8_t> Encode(const std::vector<ImageRecord>& images) {
  Writer w;
  w.U32(static_cast<std::uint32_t>(images.size()));
  for (const ImageRecord& r : images) {
    w.Str(r.member);
    // Shifted by 8 so that a value below zero fits an unsigned byte: -1 is kept as 7, and Decode
    // takes the 8 off again.
    w.U8(static_cast<std::uint8_t>(static_cast<int>(r.kind) + 8));
    w.U8(r.compressed);
    w.U8(static_cast<std::uint8_t>(r.order));
    w.U64(r.length);
    // Bit 0 is hashed and bit 1 is hasV64, so an image with both gives 3.
    w.U8(static_cast<std::uint8_t>((r.hashed ? 1 : 0) | (r.hasV64 ? 2 : 0)));
    w.Dig(r.stored);
    w.Dig(r.z64);
    w.Dig(r.v64);
    w.Str(r.title);
    w.Str(r.cartridgeId);
    w.U8(static_cast<std::uint8_t>(r.chip));
    // -1, 0 and 1 are kept as 0, 1 and 2.
    w.U8(static_cast<std::uint8_t>(r.checksumValid + 1));
  }
  return w.out;
}

// True only when each record was read whole and nothing is left over. On false `images` may hold
// some records already, and the caller must drop them.
bool Decode(const std::uint8_t* p, std::size_t n, std::vector<ImageRecord>* images) {
  Reader r(p, n);
  const std::uint32_t count = r.U32();
  if (count > n) return false;  // each record takes far more than a byte
  for (std::uint32_t i = 0; i < count && r.ok; ++i) {
    ImageRecord rec;
    rec.member = r.Str();
    rec.kind = static_cast<ImageKind>(static_cast<int>(r.U8()) - 8);
    rec.compressed = r.U8() != 0;
    const std::uint8_t order = r.U8();
    // Tested before the cast, with N64 taken as the highest value; an order added after it must
    // move this limit. The chip test below works the same way.
    if (order > static_cast<std::uint8_t>(ByteOrder::N64)) return false;
    rec.order = static_cast<ByteOrder>(order);
    rec.length = r.U64();
    const std::uint8_t hashed = r.U8();
    rec.hashed = (hashed & 1) != 0;
    rec.hasV64 = (hashed & 2) != 0;
    rec.stored = r.Dig();
    rec.z64 = r.Dig();
    rec.v64 = r.Dig();
    rec.title = r.Str();
    rec.cartridgeId = r.Str();
    const std::uint8_t chip = r.U8();
    if (chip > static_cast<std::uint8_t>(BootChip::Cic7102)) return false;
    rec.chip = static_cast<BootChip>(chip);
    const std::uint8_t valid = r.U8();
    if (valid > 2) return false;
    rec.checksumValid = valid - 1;
    images->push_back(std::move(rec));
  }
  return r.AtEnd();
}

// The check kept beside each row: a CRC-32 over the key and the blob, so that a row damaged
// inside an intact database file is taken as absent rather than believed.
std::uint32_t RowCheck(const FileKey& key, const std::uint8_t* blob, std::size_t n) {
  Writer w;
  w.Str(key.path);
  w.U64(key.device);
  w.U64(key.inode);
  w.U64(key.size);
  w.U64(static_cast<std::uint64_t>(key.mtimeNs));
  w.U64(static_cast<std::uint64_t>(key.ctimeNs));
  // zlib's starting value. Feeding the key and then the blob gives the same CRC as one run over
  // both joined.
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, w.out.data(), static_cast<uInt>(w.out.size()));
  crc = crc32(crc, blob, static_cast<uInt>(n));
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

struct HashCache::Impl {
  sqlite3* db = nullptr;
  sqlite3_stmt* find = nullptr;
  sqlite3_stmt* store = nullptr;
  // Statements go before the connection, because sqlite3_close refuses while any is still open.
  // Finalizing null does nothing, so Close may be called repeatedly or after a half-finished Open.
  void Close() {
    sqlite3_finalize(find);
    sqlite3_finalize(store);
    find = store = nullptr;
    if (db) sqlite3_close(db);
    db = nullptr;
  }
  bool Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
};

// Only absolute values are accepted; an unset or relative one falls through to the next choice. ""
// means there is no place for a cache.
std::string DefaultCachePath() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/corvane/hashes.sqlite";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/corvane/hashes.sqlite";
  return "";
}

HashCache::HashCache() : impl_(std::make_unique<Impl>()) {}
// Takes no lock, so no other thread may still be using the cache.
HashCache::~HashCache() { impl_->Close(); }

// Reads the handle without the mutex, so Open must have returned before other threads ask, as it
// has in CheckCollection.
bool HashCache::IsOpen() const { return impl_->db != nullptr; }

// Runs with the mutex held by Open. Any false makes Open close the database, which also frees a
// statement already prepared.
bool HashCache::Prepare() {
  Impl& m = *impl_;
  // The timeout comes first, so that the statements after it wait up to 5 seconds for another
  // process's lock.
  if (!m.Exec("PRAGMA busy_timeout=5000") || !m.Exec("PRAGMA journal_mode=WAL") ||
      !m.Exec("PRAGMA synchronous=NORMAL"))
    return false;
  // IF NOT EXISTS and OR IGNORE leave an existing database's format value as it is, so the test
  // that follows sees what was really there.
  if (!m.Exec("CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
              "CREATE TABLE IF NOT EXISTS files(path TEXT PRIMARY KEY, dev INTEGER, ino INTEGER,"
              " size INTEGER, mtime INTEGER, ctime INTEGER, images BLOB, rowcheck INTEGER);"
              "INSERT OR IGNORE INTO meta VALUES('format', 'corvane hash cache 2');"))
    return false;
  // A database of someone else's that happens to have tables of these names is not ours.
  sqlite3_stmt* st = nullptr;
  bool ours = false;
  if (sqlite3_prepare_v2(m.db, "SELECT value FROM meta WHERE key='format'", -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* v = sqlite3_column_text(st, 0);
    ours = v && std::strcmp(reinterpret_cast<const char*>(v), kFormat) == 0;
  }
  sqlite3_finalize(st);
  if (!ours) return false;
  if (sqlite3_prepare_v2(m.db, "PRAGMA quick_check", -1, &st, nullptr) != SQLITE_OK) return false;
  // A sound database answers with the single row "ok"; otherwise the first row describes a
  // problem.
  const bool sound = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) &&
                     std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") == 0;
  sqlite3_finalize(st);
  if (!sound) return false;
  // Find reads these columns by position, 0 to 6, and Store binds its eight values in the table's
  // column order, so the table and both statements must change together.
  return sqlite3_prepare_v2(m.db,
                            "SELECT dev, ino, size, mtime, ctime, images, rowcheck FROM files "
                            "WHERE path=?",
                            -1, &m.find, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(m.db, "INSERT OR REPLACE INTO files VALUES(?,?,?,?,?,?,?,?)", -1,
                            &m.store, nullptr) == SQLITE_OK;
}

bool HashCache::Open(const std::string& path, std::string* note) {
  std::lock_guard<std::mutex> lock(mutex_);
  Impl& m = *impl_;
  m.Close();
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::filesystem::create_directories(folder, ec);
  if (!ec) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
  // The second try starts from an empty place once the first has removed the old files; if that
  // fails too, the cache is given up.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &m.db, flags, nullptr) == SQLITE_OK && Prepare()) return true;
    // SQLite can hand back a connection even when opening fails, so it is closed on this path as
    // well.
    m.Close();
    if (attempt == 1) break;
    // Damaged or foreign: made anew. A link or anything not a regular file is left alone.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) break;
    // The side files go with the database, since a leftover log or journal could be applied to the
    // new one.
    for (const char* tail : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + tail, ec);
    *note = "the hash cache " + path + " was damaged or not ours; it was made anew";
  }
  *note = "the hash cache " + path + " cannot be used; going on without it";
  // The database is closed here, so later calls to Find and Store fall through harmlessly.
  return false;
}

std::optional<std::vector<ImageRecord>> HashCache::Find(const FileKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Impl& m = *impl_;
  if (!m.db) return std::nullopt;
  sqlite3_stmt* st = m.find;
  // A statement that has been stepped must be reset before it takes new bindings.
  sqlite3_reset(st);
  sqlite3_bind_text(st, 1, key.path.c_str(), static_cast<int>(key.path.size()), SQLITE_TRANSIENT);
  std::optional<std::vector<ImageRecord>> found;
  // The path finds the row, and the other fields must all agree, so a file replaced or altered in
  // place is a miss. SQLite keeps signed 64-bit integers; the casts bring back the unsigned values
  // Store put in.
  if (sqlite3_step(st) == SQLITE_ROW &&
      static_cast<std::uint64_t>(sqlite3_column_int64(st, 0)) == key.device &&
      static_cast<std::uint64_t>(sqlite3_column_int64(st, 1)) == key.inode &&
      static_cast<std::uint64_t>(sqlite3_column_int64(st, 2)) == key.size &&
      sqlite3_column_int64(st, 3) == key.mtimeNs && sqlite3_column_int64(st, 4) == key.ctimeNs) {
    // This memory belongs to the statement's current row, so it is checked and decoded before the
    // reset.
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 5));
    const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(st, 5));
    const auto check = static_cast<std::uint32_t>(sqlite3_column_int64(st, 6));
    std::vector<ImageRecord> images;
    if (blob && RowCheck(key, blob, n) == check && Decode(blob, n, &images)) found = std::move(images);
  }
  // Ends the read, which would otherwise stay open until the next lookup.
  sqlite3_reset(st);
  return found;
}

void HashCache::Store(const FileKey& key, const std::vector<ImageRecord>& images) {
  // One unreadable image keeps the whole file out: the error is not encoded, so the record would
  // come back looking sound.
  for (const ImageRecord& r : images)
    if (!r.error.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Impl& m = *impl_;
  if (!m.db) return;
  const std::vector<std::uint8_t> blob = Encode(images);
  sqlite3_stmt* st = m.store;
  sqlite3_reset(st);
  // Parameters count from 1, while the columns in Find count from 0. SQLITE_TRANSIENT makes SQLite
  // take its own copy.
  sqlite3_bind_text(st, 1, key.path.c_str(), static_cast<int>(key.path.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(key.device));
  sqlite3_bind_int64(st, 3, static_cast<sqlite3_int64>(key.inode));
  sqlite3_bind_int64(st, 4, static_cast<sqlite3_int64>(key.size));
  sqlite3_bind_int64(st, 5, key.mtimeNs);
  sqlite3_bind_int64(st, 6, key.ctimeNs);
  sqlite3_bind_blob(st, 7, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
  // Covers the same key and blob that Find checks, so a row whose fields and blob do not belong
  // together is refused.
  sqlite3_bind_int64(st, 8, RowCheck(key, blob.data(), blob.size()));
  sqlite3_step(st);  // a cache that cannot take a row only costs a read next time
  sqlite3_reset(st);
}

}  // namespace corvane::catalog
