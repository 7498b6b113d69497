// Writes the reference pairs and the 64 MiB pair for bench/patch/run.sh:
//   patch_bench_pairs OUTDIR  ->  NAME.orig, NAME.mod for small, moved, shrink, z64 and big
#include <cstdio>
#include <string>

#include "tests/support/PatchPairs.h"

namespace {

bool Write(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: patch_bench_pairs OUTDIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const char* name : {"small", "moved", "shrink", "z64", "big"}) {
    const corvane::test::PatchPair p =
        std::string(name) == "big" ? corvane::test::MakeLargePair(64 << 20, 0x5EED0064, 400)
                                   : corvane::test::MakeReferencePair(name);
    if (!Write(dir + "/" + name + ".orig", p.original) || !Write(dir + "/" + name + ".mod", p.modified)) {
      std::perror(name);
      return 1;
    }
  }
  return 0;
}
