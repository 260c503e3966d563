// Round trips of 1 KiB request/reply frames through PipeClient and
// OrbPipeServer, beside a raw socketpair echo of the same frame size measured
// in the same run. Prints latency (mean, p50, p99) and messages per second.
//   bench_pipe [round-trips]   (default 20000)
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "pipe/OrbPipeServer.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"
#include "Platform/Win32/Error.h"

namespace {

using Clock = std::chrono::steady_clock;
// Shared by both measurements: RawEcho adds kFrameHeaderSize to it so that it moves as many bytes
// as a pipe frame, and PipeRoundTrips accepts only replies of exactly this length.
constexpr std::size_t kPayload = 1024;

struct Figures {
  double meanUs, p50Us, p99Us, perSecond;
};

// Takes the samples by value because it sorts them, then picks percentiles by index: of 200
// samples, p50 is index 100 and p99 index 198. At least one sample is needed for the indexing and
// divisions. The rate uses the time of the whole loop, not the sum of the samples.
Figures Summarise(std::vector<double> samples, double totalSeconds) {
  std::sort(samples.begin(), samples.end());
  double sum = 0;
  for (double s : samples) sum += s;
  return {sum / samples.size(), samples[samples.size() / 2], samples[samples.size() * 99 / 100],
          samples.size() / totalSeconds};
}

// Loops because one call on a stream socket may move fewer bytes than asked. False means end of
// stream (a read of 0) or an error, and part of the data may have moved by then.
bool FullIo(int fd, char* data, std::size_t size, bool write) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = write ? ::write(fd, data + done, size - done) : ::read(fd, data + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Figures RawEcho(int count) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
  const std::size_t size = OrbPipe::kFrameHeaderSize + kPayload;
  // Captures the descriptors and the size by reference, so it must be joined before RawEcho
  // returns.
  std::thread echo([&] {
    std::vector<char> buffer(size);
    while (FullIo(fds[1], buffer.data(), size, false) && FullIo(fds[1], buffer.data(), size, true)) {
    }
  });
  std::vector<char> message(size, 'r');
  std::vector<double> samples;
  // Room for every sample up front keeps vector growth out of the total time.
  samples.reserve(count);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    FullIo(fds[0], message.data(), size, true);
    FullIo(fds[0], message.data(), size, false);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown before it makes the echo thread's blocked read return 0, which ends its loop; a
  // join without it would hang. The descriptors are closed only once the thread no longer uses
  // them.
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return Summarise(std::move(samples), total);
}

Figures PipeRoundTrips(int count) {
  OrbPipe::OrbPipeServer server;
  // Process 4213 gets the name "kd-bench-pipe-3".
  const std::u16string name = u"kd-bench-pipe-" + std::u16string(1, u'0' + static_cast<char16_t>(::getpid() % 10));
  const UINT32 started = server.Start(
      name,
      [&server](UINT32 command, std::u16string_view, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload) {
        server.Send(session, payload.data(), static_cast<UINT32>(payload.size()), command);
      },
      nullptr, nullptr);
  if (started != 0) {
    std::fprintf(stderr, "server start failed: %u\n", started);
    std::exit(1);
  }
  OrbPipe::PipeClient client;
  // The listening instances come up on the server's workers after Start.
  UINT32 e = 0;
  // Only ERROR_FILE_NOT_FOUND is retried, for about a second of pauses; any other result, success
  // included, ends the loop. When the attempts run out, e still holds the error and the check
  // below exits.
  for (int i = 0; i < 500 && (e = client.Connect(name, u"bench", 1000, nullptr)) == ERROR_FILE_NOT_FOUND; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (e) {
    std::fprintf(stderr, "connect failed: %u\n", e);
    std::exit(1);
  }
  std::vector<BYTE> request(kPayload, 'p');
  std::vector<double> samples;
  samples.reserve(count);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    BYTE* reply = nullptr;
    UINT32 length = 0;
    const auto t0 = Clock::now();
    // On success the reply buffer belongs to the caller and is released with operator delete.
    if (client.Transact(request.data(), kPayload, &reply, &length, 5000) != 0 || length != kPayload) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(1);
    }
    // Taken before the reply is freed, so the release counts in the total but not in the latency.
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    ::operator delete(reply);
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  client.Close();
  server.Stop();
  return Summarise(std::move(samples), total);
}

void Print(const char* what, const Figures& f) {
  std::printf("%-28s mean %8.1f us  p50 %8.1f us  p99 %8.1f us  %10.0f msg/s\n", what, f.meanUs, f.p50Us, f.p99Us,
              f.perSecond);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 100, as "50" would be, so Summarise gets
  // no empty set.
  const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  // Pipes of this run in a folder of its own unless one is set.
  std::string folder;
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    // mkdtemp writes the final name into this array, so it cannot be a literal.
    char dir[] = "/tmp/kd-bench-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    folder = dir;
    ::setenv("XDG_RUNTIME_DIR", dir, 1);
  }
  std::printf("%d round trips of %zu-byte payloads (%zu-byte frames)\n", count, kPayload,
              kPayload + OrbPipe::kFrameHeaderSize);
  const Figures raw = RawEcho(count);
  const Figures pipe = PipeRoundTrips(count);
  Print("raw socketpair echo", raw);
  Print("PipeClient / OrbPipeServer", pipe);
  std::printf("latency ratio (mean): %.2fx\n", pipe.meanUs / raw.meanUs);
  // The name is empty when the variable was already set, so a folder that was there before is left
  // alone.
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return 0;
}
