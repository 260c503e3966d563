// Round trips of "OVERLAYICON_QUERY_ATTRIBUTE" over the main pipe, answered
// by the hub from a drive node, beside a raw socketpair echo of the same
// request frame measured in the same run. Prints latency (mean, p50, p99)
// and the ratio of the medians; exits 1 when the hub's median is above
// eight times the echo's.
//   bench_attribute_query [round-trips]   (default 10000)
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

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/bench/PipeBench.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Win32/PathMap.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetRatio = 8.0;

using pipe_bench::Figures;
using pipe_bench::FullIo;
using pipe_bench::Print;
using pipe_bench::Summarise;

// Stores the integer 101, the command name and then the path through an archive into a memory
// file, and returns just those bytes. The pipe frame around them is added later, by RawEcho for
// the echo and by the client for the hub.
std::vector<BYTE> Request(const CString& path) {
  CMemFile file(256);
  CArchive ar(&file, CArchive::store, 1024);
  ar << INT32(101) << CString(u"OVERLAYICON_QUERY_ATTRIBUTE") << path;
  // Closing flushes what the archive still buffers; the length read next would otherwise miss
  // those bytes.
  ar.Close();
  const auto length = static_cast<std::size_t>(file.GetLength());
  // Detach hands the buffer to the caller, so it is copied into the vector and then freed here.
  // The length is taken beforehand because the file no longer holds the data afterwards.
  BYTE* data = file.Detach();
  std::vector<BYTE> bytes(data, data + length);
  std::free(data);
  return bytes;
}

// The request frame written and read back whole through a socketpair.
Figures RawEcho(const std::vector<BYTE>& payload, int count) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(2);
  std::vector<BYTE> frame = OrbPipe::BuildFrame(payload.data(), static_cast<UINT32>(payload.size()),
                                                OrbPipe::kFrameKindData, 1, 1, nullptr, false);
  const std::size_t size = frame.size();
  // Both ends know the frame size beforehand, so the echo thread reads exactly that many bytes and
  // writes them back without parsing a header. Its loop ends when a read or write fails or meets
  // the end of the stream.
  std::thread echo([&] {
    std::vector<BYTE> buffer(size);
    while (FullIo(fds[1], buffer.data(), size, false) && FullIo(fds[1], buffer.data(), size, true)) {
    }
  });
  std::vector<double> samples;
  samples.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    FullIo(fds[0], frame.data(), size, true);
    FullIo(fds[0], frame.data(), size, false);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::shutdown(fds[0], SHUT_RDWR);
  // The shutdown above wakes the echo thread from its blocking read, which lets the join return.
  // The descriptors are closed only after it, when the thread can no longer use them.
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  // Summarise indexes the sorted samples, so there must be at least one. With 10000 samples the
  // median is element 5000 and p99 is element 9900.
  return Summarise(std::move(samples));
}

// An account that only holds its drive.
class BenchAccount : public CAccount {
 public:
  // The overrides below return constants, so no login or server takes part in the measurement.
  explicit BenchAccount(CDrive* drive) : CAccount(CAccountData()) { m_pDrive = drive; }
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(11); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return false; }
  CServerManager* CreateServerManager() override { return nullptr; }
};

// Builds one drive with one node in memory, starts the manager on it and times requests sent one
// after another from a client in this process. A failed start, connection or round trip exits with
// 2, distinct from the 1 that main returns for a missed target.
Figures HubRoundTrips(const std::string& programs, const std::vector<BYTE>& payload, int count) {
  auto* drive = new CDrive(nullptr);
  drive->m_dwDriveKind = kDriveKindKelmo;
  drive->m_strDriveLetter = u"W:";
  drive->m_strMountingPoint = u"W:";
  const CString inDrive = u"\\My Drive\\Docs\\report.txt";
  CNode* node = new CNode(inDrive, drive);
  node->m_Type = 1;
  auto* data = new CKelmoDriveNodeData(node);
  data->m_bShared = 1;
  data->m_strFileType = u"DOC";
  node->m_pNodeData = data;
  // The key is the path without the drive letter: main asks for "W:\My Drive\Docs\report.txt", and
  // the node is filed under "\My Drive\Docs\report.txt". The two literals must be changed
  // together.
  drive->m_NodeMap.SetAt(inDrive, node);
  BenchAccount account(drive);

  ExplorerManagerOptions options;
  options.programFolder = CString(Platform::FromNativePath(programs).c_str());
  // The lambda refers to the local account, which is declared before the manager and therefore
  // outlives it.
  options.activeDrive = [&account] { return CDriveHold(&account); };
  CExplorerManager manager(std::move(options));
  manager.SetPipe();
  if (manager.PipeStartResult() != 0 || !WaitNamedPipeW(u"\\\\.\\pipe\\TavvoKelmoDriveMain", 10000)) {
    std::fprintf(stderr, "main pipe did not start: %u\n", manager.PipeStartResult());
    std::exit(2);
  }
  OrbPipe::PipeClient client;
  if (const UINT32 e = client.Connect(kMainPipeName, u"OverlayIcon_1", 2000, nullptr); e != 0) {
    std::fprintf(stderr, "connect failed: %u\n", e);
    std::exit(2);
  }
  std::vector<double> samples;
  samples.reserve(count);
  for (int i = 0; i < count; ++i) {
    BYTE* reply = nullptr;
    UINT32 length = 0;
    const auto t0 = Clock::now();
    if (client.Transact(payload.data(), static_cast<UINT32>(payload.size()), &reply, &length, 5000) != 0 ||
        length == 0) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      std::exit(2);
    }
    // The sample is taken before the reply is freed, so the release is not timed. Each round trip
    // yields its own buffer, which this loop must delete.
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    ::operator delete(reply);
  }
  client.Close();
  manager.PipeServer().Stop();
  return Summarise(std::move(samples));
}

}  // namespace

int main(int argc, char** argv) {
  // At least 100 round trips are run: "50" becomes 100, and so does text that atoi reads as 0.
  const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 10000;
  // The pipes, the settings and the companions of this run in a folder of
  // its own.
  const pipe_bench::RunFolder run("kd-bench-hub", "KelmoDriveShellHost");
  if (!run.ok) return 2;
  const std::string& programs = run.programs;

  const std::vector<BYTE> request = Request(u"W:\\My Drive\\Docs\\report.txt");
  std::printf("%d round trips of a %zu-byte attribute query\n", count, request.size());
  const Figures raw = RawEcho(request, count);
  const Figures hub = HubRoundTrips(programs, request, count);
  Print("raw socketpair echo", raw);
  Print("OVERLAYICON_QUERY_ATTRIBUTE", hub);
  // Comparing medians keeps a few slow round trips from deciding the result. A hub median of 60 us
  // over an echo of 10 us gives 6.00x and exit code 0; 81 us gives 8.1 and exit code 1.
  const double ratio = hub.p50Us / raw.p50Us;
  std::printf("median ratio: %.2fx (target at most %.0fx): %s\n", ratio, kTargetRatio,
              ratio <= kTargetRatio ? "met" : "NOT met");
  return ratio <= kTargetRatio ? 0 : 1;
}
