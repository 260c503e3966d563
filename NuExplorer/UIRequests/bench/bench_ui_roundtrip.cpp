// Round trips of {"action":"getUploadStatus"} over the main pipe, through
// the routing, the peer check and the request dispatcher, beside a raw
// socketpair echo of the same request and reply frames measured in the same
// run. Prints latency (mean, p50, p99) and the ratios; exits 1 when the
// dispatcher's median is above eight times the echo's or its p99 above ten
// times the echo's.
//   bench_ui_roundtrip [round-trips]   (default 10000)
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

#include "NuCommon/MainWindow.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/bench/PipeBench.h"
#include "NuExplorer/UIRequests/UIRequestDispatcher.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window/Window.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both limits are multiples of the echo's figures and not times, so a slower machine raises both
// sides.
constexpr double kMedianTarget = 8.0;
constexpr double kP99Target = 10.0;
const std::string kRequest = R"({"action":"getUploadStatus"})";
// Compared byte for byte with each reply, so a change of spacing or key order, or an upload under
// way, makes the run fail.
const std::string kReply = R"({"action":"getUploadStatus","detail":false})";

using pipe_bench::Figures;
using pipe_bench::FullIo;
using pipe_bench::Print;
using pipe_bench::Summarise;

// Uses the pipe's own frame builder, so the echo moves frames with the same header and payload as
// the real request and reply.
std::vector<BYTE> Frame(const std::string& text) {
  return OrbPipe::BuildFrame(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT32>(text.size()),
                             OrbPipe::kFrameKindData, 1, 1, nullptr, false);
}

// The request frame read by the echo side, which answers with the reply frame.
Figures RawEcho(int count) {
  // Exit code 2 stands for a run that could not be measured, as elsewhere in this program; 1 is
  // kept for missed targets.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(2);
  std::vector<BYTE> request = Frame(kRequest), reply = Frame(kReply);
  // The echo side reads exactly one request and writes one reply in turn, until a read or write
  // fails; the shutdown further down is what ends it.
  std::thread echo([&] {
    std::vector<BYTE> buffer(request.size()), answer = reply;
    while (FullIo(fds[1], buffer.data(), buffer.size(), false) && FullIo(fds[1], answer.data(), answer.size(), true)) {
    }
  });
  std::vector<BYTE> received(reply.size());
  std::vector<double> samples;
  samples.reserve(count);
  for (int i = 0; i < count; ++i) {
    // The sample spans the write of the whole request and the read of the whole reply, in
    // microseconds.
    const auto t0 = Clock::now();
    FullIo(fds[0], request.data(), request.size(), true);
    FullIo(fds[0], received.data(), received.size(), false);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown has to come before this join: the echo thread is waiting in a read and would
  // otherwise never return. The descriptors are closed after the join, so the thread never uses a
  // closed one.
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return Summarise(std::move(samples));
}

Figures DispatcherRoundTrips(const std::string& programs, int count) {
  const CString folder(Platform::FromNativePath(programs).c_str());
  // A main window must exist for requests to run; nothing is posted to it.
  WNDCLASSEXW wc{};
  // RegisterClassExW requires the structure's size to be set.
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = u"KdBenchMainWindow";
  RegisterClassExW(&wc);
  // HWND_MESSAGE makes a message-only window, which is never shown but gives SetMainWindow a real
  // handle.
  HWND main = CreateWindowExW(0, u"KdBenchMainWindow", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  NuUtility::SetMainWindow(main);

  CUIManager ui(folder);
  ExplorerManagerOptions options;
  options.programFolder = folder;
  CExplorerManager hub(std::move(options));
  // The dispatcher keeps references to the hub and the UI manager, so it is declared after both
  // and destroyed before them.
  UIRequestDispatcher dispatcher(hub, ui);
  ExplorerManagerReceivers receivers;
  // Captures the dispatcher by reference, though the hub that holds this receiver is destroyed
  // after it. The pipe server is therefore stopped at the end of this function, while the
  // dispatcher still exists.
  receivers.uiRequest = [&](UINT32 command, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload) {
    dispatcher.HandleUIRequest(command, session, payload);
  };
  // Set before the pipe starts, so the first frame already finds its receiver.
  hub.SetReceivers(std::move(receivers));
  hub.SetPipe();
  // The start result is tested first; the wait then gives the pipe up to ten seconds to accept a
  // client.
  if (hub.PipeStartResult() != 0 || !WaitNamedPipeW(u"\\\\.\\pipe\\TavvoKelmoDriveMain", 10000)) {
    std::fprintf(stderr, "main pipe did not start: %u\n", hub.PipeStartResult());
    std::exit(2);
  }
  OrbPipe::PipeClient client;
  if (const UINT32 e = client.Connect(kMainPipeName, u"TAVVO_KELMO_DRIVE_UI", 2000, nullptr); e != 0) {
    std::fprintf(stderr, "connect failed: %u\n", e);
    std::exit(2);
  }
  std::vector<double> samples;
  samples.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Transact hands back a buffer that this loop owns and frees after each trip. Both variables
    // are reset for each trip.
    BYTE* reply = nullptr;
    UINT32 length = 0;
    const auto t0 = Clock::now();
    // The reply is read only when Transact returned 0, since || stops at the first failure. The
    // comparison lies inside the measured time.
    if (client.Transact(reinterpret_cast<const BYTE*>(kRequest.data()), static_cast<UINT32>(kRequest.size()), &reply,
                        &length, 5000) != 0 ||
        std::string(reinterpret_cast<const char*>(reply), length) != kReply) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(2);
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    ::operator delete(reply);
  }
  // The client goes first, then the server, and only then the main window that requests need. The
  // window is unset before it is destroyed, so no one can pick up a dead handle.
  client.Close();
  hub.PipeServer().Stop();
  NuUtility::SetMainWindow(nullptr);
  DestroyWindow(main);
  return Summarise(std::move(samples));
}

}  // namespace

int main(int argc, char** argv) {
  // At least 100 trips are run so that the p99 has samples to rest on: "50" gives 100, and so does
  // text that is no number, which atoi reads as 0.
  const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
  const pipe_bench::RunFolder run("kd-bench-ui", "KelmoDrive_UI");
  if (!run.ok) return 2;
  const std::string& programs = run.programs;

  std::printf("%d sequential getUploadStatus requests\n", count);
  // Both measurements use the same count and run one after the other, so neither disturbs the
  // other's times.
  const Figures raw = RawEcho(count);
  const Figures hub = DispatcherRoundTrips(programs, count);
  Print("raw socketpair echo", raw);
  Print("getUploadStatus", hub);
  // With an echo median of 10 us and a dispatcher median of 60 us the ratio is 6.0, within the
  // limit of 8.
  const double median = hub.p50Us / raw.p50Us, p99 = hub.p99Us / raw.p99Us;
  // Both ratios must hold, and a value exactly at its limit still passes.
  const bool met = median <= kMedianTarget && p99 <= kP99Target;
  std::printf("median ratio %.2fx (at most %.0fx), p99 ratio %.2fx (at most %.0fx): %s\n", median, kMedianTarget, p99,
              kP99Target, met ? "met" : "NOT met");
  return met ? 0 : 1;
}
