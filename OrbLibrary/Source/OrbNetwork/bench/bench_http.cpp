// HTTP throughput and CPU cost of the network manager beside libcurl's multi
// interface, measured in the same run against the same loopback server
// (plain and TLS, in a child process so that this process's CPU time is the
// client's alone): requests per second for small bodies and MB/s for 1 MiB
// bodies with 1 and 16 requests at once, back to back over kept-alive
// connections with TLS verification on; then paced rows, one request every
// 1 ms and every 100 us for 3 s, as a desktop client talks. Each side's CPU
// time is shown per request (per GiB for 1 MiB bodies), and so are its
// context switches (a thread blocked and woken, or put off its core). Each
// figure is the median of rounds that the two sides take in turn.
//   bench_http [seconds per round] [--loaded]
// --loaded keeps a CPU-bound process running on every core meanwhile.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CurlClient.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/tests/TlsTestSupport.h"
#include "OrbNetwork/tests/support/LoopbackHttpServer.h"
#include "testsupport/BenchStats.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace OrbNetwork;
using OrbNetworkTest::LoopbackHttpServer;
using OrbNetworkTest::TestPki;
using Figures = BenchHttp::Figures;

constexpr size_t kSmallBody = 13;
constexpr size_t kLargeBody = 1048576;
constexpr double kWarmUpSeconds = 0.3;
constexpr int kRounds = 7;  // per side and row; the median is shown
constexpr DWORD kRequestTimeoutMs = 30000;
constexpr double kPacedSeconds = 3.0;

// CPU time of this process (every thread), in seconds.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s failed: %s\n", what, detail.c_str());
  std::exit(1);
}

// ---- the network manager ----------------------------------------------------------

// One request through the pool and the manager; false unless it answered 200
// with `size` bytes.
bool EngineFetch(CNetworkManager& manager, CHTTPSessionPool& pool, const CStringA& url, size_t size) {
  auto* s = static_cast<CHTTPSession*>(pool.GetAvailableSession(url));
  if (!s) return false;
  // Each caller keeps its result between requests, as the libcurl side keeps
  // its body buffers.
  thread_local CHTTPSessionResult result;
  s->m_pResult = &result;
  s->SetURL(url);
  if (DWORD flags = manager.Request(s)) {
    std::fprintf(stderr, "Request: flags 0x%X\n", static_cast<unsigned>(flags));
    return false;
  }
  // From here on the session belongs to the pool again.
  DWORD status = result.Wait(kRequestTimeoutMs);
  if (status == 200 && result.m_dwFlags == 0 && result.m_llBodyLength == static_cast<INT64>(size)) return true;
  std::fprintf(stderr, "status %u, flags 0x%X, last error %u, %lld bytes\n", static_cast<unsigned>(status),
               static_cast<unsigned>(result.m_dwFlags), static_cast<unsigned>(result.m_dwLastError),
               static_cast<long long>(result.m_llBodyLength));
  return false;
}

// `callers` threads, each doing Request and Wait in a loop for `seconds`.
Figures EngineRun(CNetworkManager& manager, CHTTPSessionPool& pool, const std::string& url, size_t size,
                  int callers, double seconds) {
  const CStringA target(url.c_str());
  std::atomic<long> done{0};
  std::atomic<bool> failed{false};
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < callers; ++i) {
    threads.emplace_back([&] {
      while (!failed && Clock::now() < end) {
        if (!EngineFetch(manager, pool, target, size)) {
          failed = true;
          break;
        }
        ++done;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.requests = done;
  f.ok = !failed;
  return f;
}

// One request every `interval` for `seconds` (a late one goes at once).
template <class Fetch>
Figures Paced(std::chrono::microseconds interval, double seconds, Fetch fetch) {
  Figures f;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  const double cpu = CpuSeconds();
  for (auto next = start; next < end; next += interval) {
    std::this_thread::sleep_until(next);
    if (!fetch()) {
      f.ok = false;
      break;
    }
    ++f.requests;
  }
  f.cpu = CpuSeconds() - cpu;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

// Context switches of this process (every thread), voluntary and not: each
// time a thread blocks and is woken, or is put off its core.
long ContextSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Runs `run` and notes the CPU time and the context switches it took.
template <class Run>
Figures Timed(Run run) {
  const double cpu = CpuSeconds();
  const long switches = ContextSwitches();
  Figures f = run();
  f.cpu = CpuSeconds() - cpu;
  f.switches = ContextSwitches() - switches;
  return f;
}

// The loopback servers in a child process, which ends with this one.
struct ServerProcess {
  pid_t pid = -1;
  int plainPort = 0, tlsPort = 0;
};

ServerProcess StartServers(TestPki& pki) {
  int ports[2], life[2];
  if (::pipe(ports) != 0 || ::pipe(life) != 0) Fail("pipe", std::strerror(errno));
  ServerProcess p;
  p.pid = ::fork();
  if (p.pid < 0) Fail("fork", std::strerror(errno));
  if (p.pid == 0) {
    ::close(ports[0]);
    ::close(life[1]);
    LoopbackHttpServer plain;
    LoopbackHttpServer tls(pki.Cert("good"), pki.Key("good"));
    int both[2] = {plain.started() ? plain.port() : 0, tls.started() ? tls.port() : 0};
    if (::write(ports[1], both, sizeof both) != sizeof both) ::_exit(1);
    char c;
    while (::read(life[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ports[1]);
  ::close(life[0]);  // life[1] stays open until this process ends
  int both[2] = {0, 0};
  if (::read(ports[0], both, sizeof both) != sizeof both || !both[0] || !both[1]) Fail("loopback server", "start");
  ::close(ports[0]);
  p.plainPort = both[0];
  p.tlsPort = both[1];
  return p;
}

// A CPU-bound process on every core, for the loaded rows.
std::vector<pid_t> LoadEveryCore() {
  std::vector<pid_t> load;
  for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      volatile unsigned long spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) load.push_back(pid);
  }
  return load;
}

// ---- the table ------------------------------------------------------------------------

double Rate(const Figures& f, size_t size) {
  double perSecond = f.requests / f.seconds;
  return size >= kLargeBody ? perSecond * size / 1e6 : perSecond;
}

using testsupport::Median;

}  // namespace

int main(int argc, char** argv) {
  double seconds = 1.0;
  bool loaded = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--loaded") == 0) loaded = true;
    else seconds = std::atof(argv[i]);
  }
  seconds = std::clamp(seconds, 0.2, 30.0);

  // The test CA is trusted (SSL_CERT_FILE) before the first TLS context.
  TestPki& pki = TestPki::Get();
  if (!pki.ok()) Fail("test certificates", "openssl");
  // Before any thread of this process: the servers' child is forked.
  const ServerProcess servers = StartServers(pki);
  const std::vector<pid_t> load = loaded ? LoadEveryCore() : std::vector<pid_t>{};
  auto url = [&](bool tls, size_t size) {
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(tls ? servers.tlsPort : servers.plainPort) + "/bytes/" + std::to_string(size);
  };

  CNetworkManager manager;
  CHTTPSessionPool pool;
  manager.AddPool(&pool);
  manager.Start();
  {
    BenchHttp::CurlClient curl(pki.Cert("ca"));
    std::printf("loopback server in a child process, median of %d rounds of %.1f s per side after a %.1f s warm-up, "
                "%u cores%s\n",
                kRounds, seconds, kWarmUpSeconds, std::thread::hardware_concurrency(),
                loaded ? ", a CPU-bound process on every core" : "");
    std::printf("%-6s %-9s %-9s %14s %14s %8s   %s   %s\n", "scheme", "body", "at once", "engine", "libcurl", "ratio",
                "CPU engine / libcurl", "context switches engine / libcurl");
    for (bool tls : {false, true}) {
      const char* scheme = tls ? "https" : "http";
      // The one-at-once rows first: after 16 at once the pool's choice (the
      // least recently used kept connection) spreads single requests over
      // all 16 connections, and libcurl's cache would not.
      for (int parallel : {1, 16}) {
        for (size_t size : {kSmallBody, kLargeBody}) {
          const std::string target = url(tls, size);
          const char* unit = size >= kLargeBody ? "MB/s" : "req/s";
          // Warm-ups open and keep the connections each side needs.
          if (!EngineRun(manager, pool, target, size, parallel, kWarmUpSeconds).ok) Fail("engine request", target);
          if (!curl.Run(target, size, parallel, kWarmUpSeconds).ok) Fail("libcurl request", target);
          // Rounds taken in turn, so that a machine's drift weighs on both sides alike.
          std::vector<double> engineRates, libraryRates, engineCpu, libraryCpu, engineSwitches, librarySwitches;
          for (int round = 0; round < kRounds; ++round) {
            const Figures engine = Timed([&] { return EngineRun(manager, pool, target, size, parallel, seconds); });
            if (!engine.ok) Fail("engine request", target);
            const Figures library = Timed([&] { return curl.Run(target, size, parallel, seconds); });
            if (!library.ok) Fail("libcurl request", target);
            engineRates.push_back(Rate(engine, size));
            libraryRates.push_back(Rate(library, size));
            // CPU per request in us, or CPU seconds per GiB.
            const double per = size >= kLargeBody ? static_cast<double>(1u << 30) / size : 1e6;
            engineCpu.push_back(engine.cpu / engine.requests * per);
            libraryCpu.push_back(library.cpu / library.requests * per);
            engineSwitches.push_back(static_cast<double>(engine.switches) / engine.requests);
            librarySwitches.push_back(static_cast<double>(library.switches) / library.requests);
          }
          const double ours = Median(engineRates), theirs = Median(libraryRates);
          const double oursCpu = Median(engineCpu), theirsCpu = Median(libraryCpu);
          std::printf("%-6s %-9s %-9d %8.0f %-5s %8.0f %-5s %7.2fx   %.3g / %.3g %s (%.2fx)   %.2f / %.2f cs/req\n",
                      scheme, size >= kLargeBody ? "1 MiB" : "13 B", parallel, ours, unit, theirs, unit, ours / theirs,
                      oursCpu, theirsCpu, size >= kLargeBody ? "s/GiB" : "us/req", oursCpu / theirsCpu,
                      Median(engineSwitches), Median(librarySwitches));
          std::fflush(stdout);
        }
      }
    }
    // Paced: what a desktop client does. Three rounds per side, in turn.
    for (bool tls : {false, true}) {
      const std::string target = url(tls, kSmallBody);
      const CStringA engineTarget(target.c_str());
      for (auto interval : {std::chrono::microseconds(1000), std::chrono::microseconds(100)}) {
        std::vector<double> engineCpu, libraryCpu, engineDone, libraryDone;
        for (int round = 0; round < 3; ++round) {
          const Figures engine = Paced(interval, kPacedSeconds, [&] { return EngineFetch(manager, pool, engineTarget, kSmallBody); });
          if (!engine.ok) Fail("engine request", target);
          const Figures library = Paced(interval, kPacedSeconds, [&] { return curl.Run(target, kSmallBody, 1, 0).requests == 1; });
          if (!library.ok) Fail("libcurl request", target);
          engineCpu.push_back(engine.cpu / engine.requests * 1e6);
          libraryCpu.push_back(library.cpu / library.requests * 1e6);
          engineDone.push_back(static_cast<double>(engine.requests));
          libraryDone.push_back(static_cast<double>(library.requests));
        }
        const double ours = Median(engineCpu), theirs = Median(libraryCpu);
        std::printf("%-6s paced, one every %4lld us for %.0f s: %6.0f / %6.0f requests, CPU %.1f / %.1f us/req (%.2fx)\n",
                    tls ? "https" : "http", static_cast<long long>(interval.count()), kPacedSeconds, Median(engineDone),
                    Median(libraryDone), ours, theirs, ours / theirs);
        std::fflush(stdout);
      }
    }
  }
  manager.Stop();
  for (pid_t pid : load) ::kill(pid, SIGKILL);
  for (pid_t pid : load) ::waitpid(pid, nullptr, 0);
  ::kill(servers.pid, SIGTERM);
  ::waitpid(servers.pid, nullptr, 0);
  return 0;
}
