/* Preloaded into a black-box run so that a test can reach a moment inside it for certain: the
 * first write to a file whose path holds $CORVANE_HOLD_PATH waits, after creating
 * $CORVANE_HOLD_MARK, until the run's own SIGINT handler has run $CORVANE_HOLD_SIGNALS times
 * (default 1), or 30 s at most; each press handled is announced as $CORVANE_HOLD_MARK.N. The test
 * waits for the mark, signals, and the run goes on with the signals known to have landed
 * mid-write, on a fast machine or a slow one alike. */
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

static std::atomic<int> g_handled{0};
static std::atomic<int> g_held{0};
static void (*g_handler)(int);
static void (*g_action)(int, siginfo_t*, void*);
static int g_siginfo;

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

static void Counting(int sig, siginfo_t* info, void* context) {
  if (g_siginfo) {
    if (g_action) g_action(sig, info, context);
  } else if (g_handler) {
    g_handler(sig);
  }
  g_handled.fetch_add(1);
}

extern "C" int sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
  static auto real =
      Next<int (*)(int, const struct sigaction*, struct sigaction*)>("sigaction");
  if (sig != SIGINT || !act || !getenv("CORVANE_HOLD_PATH")) return real(sig, act, old);
  const int withInfo = (act->sa_flags & SA_SIGINFO) != 0;
  if ((!withInfo && (act->sa_handler == SIG_DFL || act->sa_handler == SIG_IGN)) ||
      (withInfo && act->sa_sigaction == Counting))
    return real(sig, act, old);
  struct sigaction mine = *act;
  g_siginfo = withInfo;
  if (withInfo) g_action = act->sa_sigaction;
  else g_handler = act->sa_handler;
  mine.sa_flags |= SA_SIGINFO;
  mine.sa_sigaction = Counting;
  return real(sig, &mine, old);
}

static void MaybeHold(int fd) {
  const char* want = getenv("CORVANE_HOLD_PATH");
  if (!want || g_held.load()) return;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return;
  path[n] = '\0';
  if (!strstr(path, want)) return;
  int expected = 0;
  if (!g_held.compare_exchange_strong(expected, 1)) return;
  const char* count = getenv("CORVANE_HOLD_SIGNALS");
  const int wanted = count ? atoi(count) : 1;
  const char* mark = getenv("CORVANE_HOLD_MARK");
  if (mark) {
    const int m = open(mark, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (m >= 0) close(m);
  }
  // Each press that lands is announced as MARK.N, so that the test sends the next one only then:
  // a second SIGINT sent while the first is still pending would merge with it.
  int announced = 0;
  for (int i = 0; i < 30000 && announced < wanted; ++i) {
    const int handled = g_handled.load();
    while (mark && announced < handled) {
      char name[PATH_MAX];
      snprintf(name, sizeof name, "%s.%d", mark, ++announced);
      const int m = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (m >= 0) close(m);
    }
    if (!mark) announced = handled;
    if (announced >= wanted) break;
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
  MaybeHold(fd);
  return real(fd, buf, n);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  MaybeHold(fd);
  return real(fd, buf, n, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t offset) {
  static auto real = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  MaybeHold(fd);
  return real(fd, buf, n, offset);
}

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                                   size_t n, unsigned flags) {
  static auto real =
      Next<ssize_t (*)(int, off64_t*, int, off64_t*, size_t, unsigned)>("copy_file_range");
  MaybeHold(out);
  return real(in, inOffset, out, outOffset, n, flags);
}
