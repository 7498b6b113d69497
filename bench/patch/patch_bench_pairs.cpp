// Writes the pairs for bench/patch/run.sh:
//   patch_bench_pairs OUTDIR                     ->  NAME.orig, NAME.mod for small, moved,
//                                                    shrink, z64 and big
//   patch_bench_pairs OUTDIR KIND MIB SEED NAME  ->  NAME.orig, NAME.mod: one generated pair
//                                                    (KIND: scattered, moved, inserted,
//                                                    deleted, repeated or mixed)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/PatchPairs.h"

namespace {

bool Write(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

bool WritePair(const std::string& dir, const std::string& name, const corvane::test::PatchPair& p) {
  if (Write(dir + "/" + name + ".orig", p.original) && Write(dir + "/" + name + ".mod", p.modified))
    return true;
  std::perror(name.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane::test;
  if (argc == 6) {
    for (EditKind kind : kEditKinds) {
      if (std::string(argv[2]) != EditKindName(kind)) continue;
      const std::size_t size = std::strtoull(argv[3], nullptr, 10) << 20;
      return WritePair(argv[1], argv[5], MakeEditedPair(kind, size, std::strtoull(argv[4], nullptr, 10)))
                 ? 0
                 : 1;
    }
    std::fprintf(stderr, "patch_bench_pairs: no edit kind %s\n", argv[2]);
    return 2;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: patch_bench_pairs OUTDIR [KIND MIB SEED NAME]\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const char* name : {"small", "moved", "shrink", "z64", "big"}) {
    const PatchPair p = std::string(name) == "big" ? MakeLargePair(64 << 20, 0x5EED0064, 400)
                                                   : MakeReferencePair(name);
    if (!WritePair(dir, name, p)) return 1;
  }
  return 0;
}
