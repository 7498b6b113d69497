// Sending 64 MiB to the SummerCart64 model: corvane-cli send (its whole run, as a user starts
// it) against cat writing the same file into a pseudo-terminal whose reader drains it as fast
// as it can and keeps the bytes, as the model does. Best of several runs each; CPU is the child's
// user + system time per MiB.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "compress/PxCodec.h"
#include "core/QuietHost.h"
#include "tests/support/Sc64Sim.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kSize = 64u << 20;

struct Run {
  double seconds = 0;
  double cpu = 0;  // child's user + system seconds
};

double Cpu(const rusage& before, const rusage& after) {
  auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return s(after.ru_utime) - s(before.ru_utime) + s(after.ru_stime) - s(before.ru_stime);
}

// Runs argv to its end; wall and CPU time.
Run Spawn(const std::vector<std::string>& argv, const std::string& env) {
  rusage before{}, after{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (!env.empty()) setenv("XDG_CONFIG_HOME", env.c_str(), 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Run r;
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  getrusage(RUSAGE_CHILDREN, &after);
  r.cpu = Cpu(before, after);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", argv[0].c_str(), status);
    std::exit(1);
  }
  return r;
}

// The peer's reader: the model's read loop (1 MiB reads) keeping the bytes in 64 MiB.
Run CatIntoPty(const std::string& image) {
  int master, slave;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) std::exit(1);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  std::vector<std::uint8_t> keep(kSize);
  std::atomic<std::size_t> got{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> in(1u << 20);
    std::size_t have = 0;
    while (have < kSize) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = read(master, in.data(), in.size());
      if (n <= 0) continue;
      std::memcpy(keep.data() + have, in.data(), std::min<std::size_t>(n, kSize - have));
      have += static_cast<std::size_t>(n);
    }
    got = have;
  });
  const auto start = Clock::now();
  Run r = Spawn({"sh", "-c", std::string("cat '") + image + "' > " + name}, "");
  reader.join();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(master);
  close(slave);
  if (got != kSize) {
    std::fprintf(stderr, "the reader got %zu bytes\n", got.load());
    std::exit(1);
  }
  return r;
}

Run SendToModel(const std::string& image, const std::string& config) {
  corvane::test::Sc64Sim sim;
  sim.TouchMemory();  // as the peer's reader keeps its bytes in memory touched beforehand
  std::string why;
  if (!sim.Start(&why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
  }
  Run r = Spawn({CORVANE_CLI_PATH, "send", "--port", "sc64:" + sim.Device(), image}, config);
  sim.Stop();
  if (sim.SdramHigh() != kSize) {
    std::fprintf(stderr, "the model holds %llu bytes\n", static_cast<unsigned long long>(sim.SdramHigh()));
    std::exit(1);
  }
  return r;
}

void Line(const char* what, const Run& r) {
  std::printf("  %-44s %7.3f s  %7.1f MiB/s  %6.2f ms CPU/MiB\n", what, r.seconds,
              64.0 / r.seconds, r.cpu * 1000.0 / 64.0);
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("cartbench." + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::create_directories(dir / "config");
  // A z64 image whose body compresses as game data do, somewhat.
  std::vector<std::uint8_t> z(kSize);
  std::mt19937 gen(1);
  for (std::size_t i = 0; i < kSize; i += 4) {
    const std::uint32_t v = gen();
    const std::uint32_t w = (v & 0x8000) ? v : v & 0x0F0F00FF;
    std::memcpy(&z[i], &w, 4);
  }
  const std::uint8_t head[4] = {0x80, 0x37, 0x12, 0x40};
  std::memcpy(z.data(), head, 4);
  std::memcpy(z.data() + 0x20, "CARTBENCH           ", 20);
  auto write = [&](const fs::path& p, const std::vector<std::uint8_t>& d) {
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(d.data(), 1, d.size(), f);
    std::fclose(f);
  };
  write(dir / "game.z64", z);
  std::vector<std::uint8_t> v = z;
  for (std::size_t i = 0; i + 1 < v.size(); i += 2) std::swap(v[i], v[i + 1]);
  write(dir / "game.v64", v);
  corvane::QuietHost host;
  corvane::PxCodec codec(host);
  if (codec.CompressFile((dir / "game.v64").string(), (dir / "game.px").string(), 6, false) !=
      corvane::PxResult::Done) {
    std::fprintf(stderr, "cannot make the PX file\n");
    return 1;
  }
  const std::string config = (dir / "config").string();
  // The runs take turns, so that a load that comes and goes on the machine hits all alike.
  const int times = 15;
  struct Case {
    const char* what;
    const char* file;
    double floor;  // of the ratio to cat; 0 for cat itself
    Run best;
    std::vector<Run> all;
  } cases[] = {
      {"cat IMAGE > PTY", "game.z64", 0, {1e9, 0}, {}},
      {"corvane-cli send, z64", "game.z64", 0.9, {1e9, 0}, {}},
      {"corvane-cli send, v64 (converted)", "game.v64", 0.8, {1e9, 0}, {}},
      {"corvane-cli send, PX (unpacked)", "game.px", 0.8, {1e9, 0}, {}},
  };
  for (int i = 0; i < times; ++i) {
    for (Case& c : cases) {
      const std::string file = (dir / c.file).string();
      const Run r = c.floor == 0 ? CatIntoPty(file) : SendToModel(file, config);
      if (r.seconds < c.best.seconds) c.best = r;
      c.all.push_back(r);
    }
  }
  // The median says what a run usually gets on a machine shared with other work; the best
  // what the code can do when nothing else is in the way.
  auto median = [](std::vector<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    return runs[runs.size() / 2];
  };
  std::printf("64 MiB over a pseudo-terminal, %d runs each, interleaved\n", times);
  int below = 0;
  const Run catMedian = median(cases[0].all);
  for (const Case& c : cases) {
    Line((std::string(c.what) + ", best").c_str(), c.best);
    Line((std::string(c.what) + ", median").c_str(), median(c.all));
    if (c.floor == 0) continue;
    const double ratio = cases[0].best.seconds / c.best.seconds;
    const double ratioMedian = catMedian.seconds / median(c.all).seconds;
    std::printf("    ratio to cat: best %.2f, median %.2f (target %.1f)%s\n", ratio, ratioMedian,
                c.floor, ratio < c.floor ? "  BELOW" : "");
    below += ratio < c.floor;
  }
  fs::remove_all(dir);
  if (below) std::printf("%d case(s) below target\n", below);
  return 0;
}
