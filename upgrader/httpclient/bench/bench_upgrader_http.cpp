// bench_upgrader_http: a 256 MiB package from the update service over
// HTTPS on loopback, (a) downloaded to a file through the HTTP client and
// (b) through plain libcurl easy with the same TLS and HTTP settings; the
// sides alternate (the order turns each round), five rounds each, and the
// medians are compared. Then, at a 2048 KB/s limit, the bytes written in
// the 10 s after the first second.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "testserver/harness/TestServerHarness.h"
#include "testsupport/BenchStats.h"
#include "upgrader/httpclient/HttpClient.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/RequestThread.h"
#include "upgrader/httpclient/ResponseHandler.h"
#include "upgrader/httpclient/SpeedLimiter.h"

namespace {

using Clock = std::chrono::steady_clock;
// 256 shifted left by 20 is 268435456 bytes; the 64-bit type is also the one the publish request
// carries.
constexpr std::int64_t kPackageSize = std::int64_t{256} << 20;
constexpr int kRounds = 5;

class SilentLog : public ILogHelper {
 public:
  void Log(const std::string&) override {}
};

// Turns the client's asynchronous end into a call that blocks: success and failure both lead to
// End, and the status tells them apart.
class DoneHandler : public IResponseHandler {
 public:
  void OnResponse(RequestStatus status, const std::string&) override { End(status); }
  void OnError(RequestStatus status, const std::string&) override { End(status); }
  RequestStatus Wait() {
    std::unique_lock<std::mutex> guard(m_lock);
    // The flag covers an end that came before Wait was called, and a wake-up without cause.
    m_changed.wait(guard, [this] { return m_done; });
    return m_status;
  }

 private:
  void End(RequestStatus status) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_status = status;
    m_done = true;
    // Notified with the lock held, so the waiting thread can't leave Wait before this call is done
    // with the condition variable.
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_done = false;
  RequestStatus m_status = RequestStatus::Created;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double ThroughClient(HttpClient& client, const std::string& url, const std::string& target) {
  HttpHead head;
  head.url = url;
  head.downloadFile = target;
  // The result must not depend on a window's message handling: main blocks in Wait and runs no
  // message loop.
  head.deliverViaWindow = false;
  auto handler = std::make_shared<DoneHandler>();
  // Started before the request is queued, so the client's own preparation and hand-over count in
  // its time.
  const auto start = Clock::now();
  client.SendAsyncRequest(head, handler, 0, false);
  const RequestStatus status = handler->Wait();
  const double seconds = Seconds(start);
  // The size is checked besides the status, since a short file would make the speed look better
  // than it is.
  if (status != RequestStatus::Succeeded || std::filesystem::file_size(target) != std::uintmax_t(kPackageSize)) {
    std::fprintf(stderr, "client download failed: status %d\n", static_cast<int>(status));
    // Ends the whole benchmark, because a median with a failed round would mean nothing.
    std::exit(1);
  }
  return seconds;
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* file) {
  // With a size of 1, as libcurl passes it, the item count fwrite returns is the byte count
  // libcurl expects; a smaller one ends the transfer with a write error.
  return std::fwrite(data, size, count, static_cast<FILE*>(file));
}

double ThroughEasy(const std::string& url, const std::string& target, const std::string& caFile) {
  FILE* out = std::fopen(target.c_str(), "wb");
  // A new handle for each round means a new connection, so the TLS handshake falls into the
  // measured time.
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  // Without ALPN the server isn't offered HTTP/2, in line with the version set below.
  curl_easy_setopt(easy, CURLOPT_SSL_ENABLE_ALPN, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // libcurl unpacks a gzip reply before the write callback, so the file size is compared with the
  // unpacked length.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
  const auto start = Clock::now();
  const CURLcode code = curl_easy_perform(easy);
  // Closed before the time is taken, so that flushing the stdio buffer counts as part of the
  // download.
  std::fclose(out);
  const double seconds = Seconds(start);
  curl_easy_cleanup(easy);
  if (code != CURLE_OK || std::filesystem::file_size(target) != std::uintmax_t(kPackageSize)) {
    std::fprintf(stderr, "plain download failed: %s\n", curl_easy_strerror(code));
    std::exit(1);
  }
  return seconds;
}

using testsupport::Median;

// The package is 256 MiB, so half a second gives 512 MiB/s.
double MiBps(double seconds) { return static_cast<double>(kPackageSize) / (1 << 20) / seconds; }

}  // namespace

int main() {
  tstest::TestServer server;
  // Set before the client is created and started, so the variable is in place for whatever loads
  // certificates then; the plain side gets the same file through CURLOPT_CAINFO.
  setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);
  // The package must be published before the first round asks for its URL.
  server.Control("POST", "/control/update/publish",
                 {{"channel", "bench"}, {"package", {{"name", "big.bin"}, {"size", kPackageSize}}}});
  const std::string url = server.UpdateBase() + "/update/bench/big.bin";
  tstest::TempDir dir;
  // Separate names in one temporary directory, so both sides write to the same file system and
  // neither overwrites the other's file.
  const std::string target = dir.File("big.bin"), plain = dir.File("plain.bin");

  SilentLog log;
  // One client serves every round, so what it keeps between requests, such as pooled connections,
  // can help the later ones.
  HttpClient client(nullptr, &log);
  if (!client.Init()) {
    std::fprintf(stderr, "the client did not start\n");
    return 1;
  }
  std::vector<double> clientSeconds, easySeconds;
  for (int round = 0; round < kRounds; ++round) {
    // Neither side pays for freeing the last round's file.
    std::filesystem::remove(target);
    // Removing a file that isn't there is no error, so the first round passes here too.
    std::filesystem::remove(plain);
    // The order turns each round, so that neither side always follows the
    // other's writes.
    if (round % 2 == 0) {
      clientSeconds.push_back(ThroughClient(client, url, target));
      easySeconds.push_back(ThroughEasy(url, plain, server.CaFile()));
    } else {
      easySeconds.push_back(ThroughEasy(url, plain, server.CaFile()));
      clientSeconds.push_back(ThroughClient(client, url, target));
    }
    std::printf("round %d: client %.1f MiB/s, plain libcurl %.1f MiB/s\n", round + 1, MiBps(clientSeconds.back()),
                MiBps(easySeconds.back()));
  }
  // The median of five rounds is the third in order, so one or two outliers don't decide the
  // comparison.
  const double a = MiBps(Median(clientSeconds)), b = MiBps(Median(easySeconds));
  std::printf("download medians: client %.1f MiB/s, plain libcurl %.1f MiB/s, ratio %.3f (target >= 1.0)\n", a, b,
              a / b);

  // The limit: the working file's growth in the 10 s after the first second.
  SpeedLimiter::Instance().SetLimitKBps(2048);
  // The finished file of the last round goes away before the limited download to the same name
  // begins.
  std::filesystem::remove(target);
  HttpHead head;
  head.url = url;
  head.downloadFile = target;
  head.deliverViaWindow = false;
  auto handler = std::make_shared<DoneHandler>();
  // The request is kept this time, because it is cancelled long before the package is complete:
  // 256 MiB at 2 MiB per second would take over two minutes.
  auto request = client.SendAsyncRequest(head, handler, 0, false);
  // The growing data is read from this name beside the target while the transfer runs.
  const std::string working = target + ".tmp";
  auto sizeNow = [&] {
    // The overload with an error code doesn't throw while the file doesn't exist yet; the size
    // then counts as 0 and the loop below keeps polling.
    std::error_code error;
    const auto size = std::filesystem::file_size(working, error);
    return error ? std::int64_t{0} : static_cast<std::int64_t>(size);
  };
  while (sizeNow() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto first = Clock::now();
  std::this_thread::sleep_until(first + std::chrono::seconds(1));
  // The bucket starts full with one second's worth, which may pass at once on top of the rate.
  // Measuring from here leaves that burst out.
  const std::int64_t from = sizeNow();
  // Both deadlines are counted from the same start, so a late wake-up after the first one doesn't
  // push back the second.
  std::this_thread::sleep_until(first + std::chrono::seconds(11));
  const std::int64_t to = sizeNow();
  request->Cancel();
  // Cancel only asks for the end; waiting here lets the request report it before the client shuts
  // down.
  handler->Wait();
  // 2048 KB/s is 2097152 bytes, and ten seconds of it make 20971520, which is 20 times 1 << 20.
  const double expected = 20.0 * (1 << 20), written = static_cast<double>(to - from);
  std::printf("speed limit 2048 KB/s: %.2f MiB written in 10 s, expected 20.00 MiB, off by %.2f %% (target <= 5 %%)\n",
              written / (1 << 20), (written - expected) / expected * 100);
  client.Shutdown();
  // Five percent of that is 1048576 bytes, so from 19 to 21 MiB passes.
  const bool met = a >= b && std::abs(written - expected) <= 0.05 * expected;
  std::printf("%s\n", met ? "targets met" : "targets missed");
  // Missed targets show only in the printed text; the exit code reports whether the measurement
  // could be made.
  return 0;
}
