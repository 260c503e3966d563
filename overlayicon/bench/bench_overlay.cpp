// Six identifiers asking about each of 1,000 drive items through the
// overlay state cache, beside one raw pipe transaction per item to the same
// main-pipe server in the same run: the cache should bring the six
// questions down to about one request (ratio at most 1.2).
//   bench_overlay [items]   (default 1000)
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "OrbCommon/ModulePath.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Text/CodePage.h"
#include "overlayicon/OverlayIconData.h"
#include "pipe/OrbPipeServer.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<BYTE> Take(CMemFile& file) {
  // The length is read first because Detach takes the contents away from the file. The detached
  // buffer belongs to this function, which copies it and frees it.
  const auto size = static_cast<UINT>(file.GetLength());
  BYTE* bytes = file.Detach();
  std::vector<BYTE> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

std::vector<BYTE> AttributeBytes() {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ShellItemAttribute record;
  record.m_bLocked = 1;
  record.Serialize(ar);
  // Closing flushes the archive's buffer into the file; without it Take could miss bytes.
  ar.Close();
  return Take(file);
}

std::vector<BYTE> Query(const CString& path) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  // Written out by hand, so the raw side of the comparison does not pass through the overlay code.
  ar << INT32(108) << CString(u"OVERLAYICON_QUERY_ATTRIBUTE") << path;
  ar.Close();
  return Take(file);
}

CString ItemPath(int i) { return CString(u"W:\\bench\\item") + CString(Platform::Utf8ToUtf16(std::to_string(i)).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  const int items = argc > 1 ? std::atoi(argv[1]) : 1000;
  char runtime[] = "/tmp/kd-bench-overlay-XXXXXX";
  // mkdtemp fills in the X's in place, so the path must be a writable array. The directory is set
  // as XDG_RUNTIME_DIR before the first pipe is started.
  if (!::mkdtemp(runtime)) return 2;
  ::setenv("XDG_RUNTIME_DIR", runtime, 1);

  const std::vector<BYTE> reply = AttributeBytes();
  OrbPipe::OrbPipeServer main;
  if (main.Start(
          kMainPipeName,
          [&](UINT32 command, std::u16string_view, OrbPipe::OverlappedSession* session, std::span<const BYTE>) {
            // Frames with command 0, such as a one-way start message, get no answer. A reply
            // carries its request's command number back.
            if (command != 0) main.Send(session, reply.data(), static_cast<UINT32>(reply.size()), command);
          },
          nullptr, nullptr) != 0) {
    std::fprintf(stderr, "the main pipe could not be served\n");
    return 2;
  }

  int status = 0;
  {
    // Names the bench's own executable as the main program, so that the push sent from this
    // process is admitted.
    COverlayIconData data(OrbCommon::GetModuleFilePath());
    {
      CExplorerInformation info;
      // Without this drive in the information QueryAttribute would return before using the cache
      // or the pipe, and there would be nothing to measure.
      info.m_KelmoDriveRoots.AddTail(u"W:");
      UINT length = 0;
      BYTE* packet = info.MakePacket(u"OVERLAYICON_SET", &length);
      OrbPipe::PipeClient pusher;
      if (pusher.Connect(data.SessionName().Str(), kMainPipeName, 0, nullptr) != 0) return 2;
      pusher.m_channel.Send(packet, length, OrbPipe::kFrameKindData, 0);
      std::free(packet);
      // The push is handled on the server's side, so the timing may start only when it has been
      // counted, which is after it was applied.
      if (!data.WaitForPipeMessages(1, 10000)) return 2;
      pusher.Close();
    }

    // Interleaved item by item, so that both sides see the same load.
    double library = 0, raw = 0;
    for (int i = 0; i < items; ++i) {
      auto start = Clock::now();
      const CString path = ItemPath(i);
      // The path is new in each round: the first call asks over the pipe and the other five are
      // answered from the cache, as long as they come within its one second.
      for (int identifier = 0; identifier < 6; ++identifier) data.QueryAttribute(path);
      library += std::chrono::duration<double>(Clock::now() - start).count();

      start = Clock::now();
      // Offset by the item count so that the sides never share a path: with 1000 items the library
      // asks about item0 to item999 and the raw side about item1000 to item1999.
      const std::vector<BYTE> message = Query(ItemPath(items + i));
      OrbPipe::PipeClient client;
      if (client.Connect(kMainPipeName, u"OverlayIcon_bench", 0, nullptr) != 0) return 2;
      BYTE* answer = nullptr;
      UINT32 length = 0;
      if (client.Transact(message.data(), static_cast<UINT32>(message.size()), &answer, &length, 10000) == 0)
        ::operator delete(answer);
      client.Close();
      raw += std::chrono::duration<double>(Clock::now() - start).count();
    }

    // 0.33 s against 0.30 s gives 1.10 and exit code 0; 0.39 s against 0.30 s gives 1.30 and exit
    // code 1. Code 2 is kept for a failed setup.
    const double ratio = library / raw;
    std::printf("items %d: library (6 per item) %.3f s, raw (1 per item) %.3f s, ratio %.2f (limit 1.20)\n", items,
                library, raw, ratio);
    status = ratio <= 1.2 ? 0 : 1;
  }
  // The block above has already destroyed the drive view, so its pipe and thread have ended before
  // the main pipe stops and the directory is removed.
  main.Stop();
  std::filesystem::remove_all(runtime);
  return status;
}
