// HTTP throughput of the network manager beside libcurl's multi interface,
// measured in the same run against the same loopback server (plain and TLS):
// requests per second for small bodies and MB/s for 1 MiB bodies, with 1 and
// 16 requests at once, over kept-alive connections with TLS verification on.
// Each figure is the median of rounds that the two sides take in turn.
//   bench_http [seconds per round]   (default 1.0, at most 30)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "CurlClient.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/tests/TlsTestSupport.h"
#include "OrbNetwork/tests/support/LoopbackHttpServer.h"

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

// ---- the table ------------------------------------------------------------------------

double Rate(const Figures& f, size_t size) {
  double perSecond = f.requests / f.seconds;
  return size >= kLargeBody ? perSecond * size / 1e6 : perSecond;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  seconds = std::clamp(seconds, 0.2, 30.0);

  // The test CA is trusted (SSL_CERT_FILE) before the first TLS context.
  TestPki& pki = TestPki::Get();
  if (!pki.ok()) Fail("test certificates", "openssl");
  LoopbackHttpServer plain;
  LoopbackHttpServer tls(pki.Cert("good"), pki.Key("good"));
  if (!plain.started() || !tls.started()) Fail("loopback server", "start");

  CNetworkManager manager;
  CHTTPSessionPool pool;
  manager.AddPool(&pool);
  manager.Start();
  {
    BenchHttp::CurlClient curl(pki.Cert("ca"));
    std::printf("loopback server, median of %d rounds of %.1f s per side after a %.1f s warm-up, %u cores\n",
                kRounds, seconds, kWarmUpSeconds, std::thread::hardware_concurrency());
    std::printf("%-6s %-9s %-9s %14s %14s %8s\n", "scheme", "body", "at once", "engine", "libcurl", "ratio");
    for (LoopbackHttpServer* server : {&plain, &tls}) {
      const char* scheme = server == &plain ? "http" : "https";
      // The one-at-once rows first: after 16 at once the pool's choice (the
      // least recently used kept connection) spreads single requests over
      // all 16 connections, and libcurl's cache would not.
      for (int parallel : {1, 16}) {
        for (size_t size : {kSmallBody, kLargeBody}) {
          const std::string url = server->Url("/bytes/" + std::to_string(size));
          const char* unit = size >= kLargeBody ? "MB/s" : "req/s";
          // Warm-ups open and keep the connections each side needs.
          if (!EngineRun(manager, pool, url, size, parallel, kWarmUpSeconds).ok) Fail("engine request", url);
          if (!curl.Run(url, size, parallel, kWarmUpSeconds).ok) Fail("libcurl request", url);
          // Rounds taken in turn, so that a machine's drift weighs on both sides alike.
          std::vector<double> engineRates, libraryRates;
          for (int round = 0; round < kRounds; ++round) {
            const Figures engine = EngineRun(manager, pool, url, size, parallel, seconds);
            if (!engine.ok) Fail("engine request", url);
            const Figures library = curl.Run(url, size, parallel, seconds);
            if (!library.ok) Fail("libcurl request", url);
            engineRates.push_back(Rate(engine, size));
            libraryRates.push_back(Rate(library, size));
          }
          const double ours = Median(engineRates), theirs = Median(libraryRates);
          std::printf("%-6s %-9s %-9d %8.0f %-5s %8.0f %-5s %7.2fx\n", scheme,
                      size >= kLargeBody ? "1 MiB" : "13 B", parallel, ours, unit, theirs, unit, ours / theirs);
          std::fflush(stdout);
        }
      }
    }
  }
  manager.Stop();
  return 0;
}
