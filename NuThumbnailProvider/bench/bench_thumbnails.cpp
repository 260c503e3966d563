// bench_thumbnails: the 256 pictures of one shown folder asked in view order
// through the thumbnail provider (prefetch on), against curl fetching the
// same 256 thumbnail addresses with the same cookie, 16 at a time, from the
// same test server in the same run. Three runs, each over a folder of its
// own (so no run finds another's pictures in the cache); exits 1 when the
// median of the runs' ratios is above 1.5 times curl's wall time.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuThumbnailProvider/CacheThumbnailProviderStrategy.h"
#include "NuThumbnailProvider/ThumbnailProviderApp.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Gdi/Objects.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Shell/FolderViews.h"
#include "Platform/Text/CodePage.h"
#include "pipe/OrbPipeServer.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPictures = 256;
// Kept odd so that the median is a measured ratio, and below 10 because the run is a single digit
// in the item paths.
constexpr int kRuns = 3;

// Writes the header with status 0 and then the body, the layout ReadThumbnailReply expects.
// Closing the archive before taking the length flushes what it still buffers.
std::vector<BYTE> Packet(PacketType type, CObject& body) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ThumbnailProviderHeader header(type, 0);
  header.Serialize(ar);
  body.Serialize(ar);
  ar.Close();
  const auto size = static_cast<size_t>(file.GetLength());
  BYTE* raw = file.Detach();
  std::vector<BYTE> out(raw, raw + size);
  std::free(raw);
  return out;
}

// Run 1, picture 42 gives "W:\Pics1\042.png". The main pipe's handler below reads both numbers
// back from fixed positions, so the two must change together.
std::u16string ItemPath(int run, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "W:\\Pics%d\\%03d.png", run, i);
  return Platform::Utf8ToUtf16(name);
}

std::u16string FolderPath(int run) { return Platform::Utf8ToUtf16("W:\\Pics" + std::to_string(run)); }

// The provider's own account of what failed.
void PrintProblems(const std::string& logs) {
  // Log lines still held in memory have to reach the files before these are read.
  OrbLog::FlushAll();
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.find("ERROR") != std::string::npos || line.find("WARN") != std::string::npos ||
          line.find("Timeout") != std::string::npos || line.find("failed") != std::string::npos ||
          line.find("Could not") != std::string::npos)
        std::fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace

int main() {
  // Data and runtime folders are temporary and put into the environment before the provider
  // starts, so its settings, pipes and logs stay apart from the user's.
  testsupport::TempDir runtime("kd-bench-thumb-run"), data("kd-bench-thumb-data");
  ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.Path().c_str(), 1);
  std::filesystem::create_directories(data.File("Tavvo Kelmo Drive"));
  // Without this the provider would compare the test server's host with its default cookie domain
  // and refuse each download.
  std::ofstream(data.File("Tavvo Kelmo Drive/Application.ini")) << "[THUMBNAIL]\nCookieDomain=kelmo.localhost\n";
  tstest::TestServer server;
  ::setenv("SSL_CERT_FILE", server.CaFile().c_str(), 1);

  // One list of children serves all run folders; the pictures differ between runs only by their
  // folder.
  nlohmann::json pictures = nlohmann::json::array();
  for (int i = 0; i < kPictures; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%03d.png", i);
    pictures.push_back({{"name", name}, {"size", 10}, {"hasThumbnail", true}});
  }
  nlohmann::json folders = nlohmann::json::array();
  for (int run = 0; run < kRuns; ++run)
    folders.push_back({{"name", "Pics" + std::to_string(run)}, {"children", pictures}});
  const auto ids = server.Seed({{"myDrive", folders}});
  const std::string host = "api.kelmo.localhost:" + std::to_string(server.ApiPort());
  // bases[run][i]: the address of picture i of the run's folder.
  std::array<std::vector<std::string>, kRuns> bases;
  for (int run = 0; run < kRuns; ++run) {
    for (int i = 0; i < kPictures; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "/my/Pics%d/%03d.png", run, i);
      const auto reply = server.Api("GET", "/rl/7/v1/files/" + ids.at(name) + "?service=drive");
      const std::string url = reply.Json().value("downloadUrl", "");
      // Keeps the part from "/download/" on and puts the local host and port before it, so
      // provider and curl request the same addresses.
      bases[static_cast<size_t>(run)].push_back("https://" + host + url.substr(url.find("/download/")));
    }
  }

  // The main program: the drive and each item's address.
  OrbPipe::OrbPipeServer main;
  if (main.Start(
          u"TavvoKelmoDriveMain",
          [&](UINT32 command, std::u16string_view, OrbPipe::OverlappedSession* peer, std::span<const BYTE> payload) {
            // Messages with command 0 or without a payload get no answer.
            if (command == 0 || payload.empty()) return;
            std::vector<BYTE> reply;
            // Only the first byte is compared: the drive request is recognised by it, and anything
            // else is read as an item request.
            if (payload[0] == static_cast<BYTE>(PacketType::DriveInfoReq)) {
              ThumbnailProviderDriveInfo info;
              // A single drive covers all items, as each path begins with "W:\"; its cookie is the
              // one curl sends too.
              info.m_Drives = {{u"W:\\", tstest::TestServer::kCookie}};
              reply = Packet(PacketType::DriveInfoNotify, info);
            } else {
              KelmoDriveThumbnailProviderItemInfo item;
              try {
                CMemFile file(const_cast<BYTE*>(payload.data()), static_cast<UINT>(payload.size()));
                CArchive ar(&file, CArchive::load, 4096);
                ThumbnailProviderHeader header;
                header.Serialize(ar);
                ThumbnailProviderItemInfoReq request;
                request.Serialize(ar);
                item.m_strPath = request.m_strPath;
                // "W:\\Pics<run>\\<number>.png"
                const std::string path = Platform::Utf16ToUtf8(request.m_strPath.View());
                // In "W:\Pics1\042.png" index 7 holds the run digit and index 9 starts the number,
                // where atoi stops at the dot and gives 42. Shorter paths give -1, which the range
                // check below turns away.
                const int run = path.size() > 7 ? path[7] - '0' : -1;
                const int number = path.size() > 9 ? std::atoi(path.c_str() + 9) : -1;
                if (run >= 0 && run < kRuns && number >= 0 && number < kPictures)
                  item.m_strUrl = CString(Platform::Utf8ToUtf16(
                      bases[static_cast<size_t>(run)][static_cast<size_t>(number)]).c_str());
              } catch (...) {
                item.m_bHasThumbnail = 0;
              }
              reply = Packet(PacketType::ItemInfoReply, item);
            }
            // Answers under the request's own command number, which ties the reply to the waiting
            // request.
            main.Send(peer, reply.data(), static_cast<UINT32>(reply.size()), command);
          },
          nullptr, nullptr) != 0) {
    std::fprintf(stderr, "the main pipe cannot be served\n");
    return 2;
  }

  // Started only now that the main pipe is being served, since the provider gets the drive list
  // and the item addresses from there.
  TheThumbnailProviderApp().InitInstance();
  std::array<double, kRuns> ratios{};
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::u16string> items;
    for (int i = 0; i < kPictures; ++i) items.push_back(ItemPath(run, i));
    // The view is shown before the clock starts, so setting it up does not count towards the
    // provider's time.
    Platform::ShowFolderView(FolderPath(run), items);
    auto start = Clock::now();
    int got = 0;
    for (const std::u16string& item : items) {
      HBITMAP bitmap = nullptr;
      // The items are asked strictly one after another, so any parallel fetching on this side has
      // to come from the prefetch. The size 96 does not change the download, which is made at
      // width 400 as in curl's list.
      if (TheThumbnailStrategy().Initialize(item.c_str(), 0) == S_OK &&
          TheThumbnailStrategy().GetThumbnail(96, &bitmap, nullptr) == S_OK) {
        ++got;
        // Each bitmap belongs to the caller; without this, 256 of them would pile up in every run.
        DeleteObject(bitmap);
      }
    }
    const double library = std::chrono::duration<double>(Clock::now() - start).count();
    Platform::CloseFolderView(FolderPath(run));

    const std::string config = runtime.File("curl.conf");
    {
      // The enclosing block closes the stream, and so writes out the file, before curl opens it.
      std::ofstream out(config);
      for (const std::string& base : bases[static_cast<size_t>(run)])
        out << "url = \"" << base << "&resourceType=thumbnail&resourceFormat=w400\"\noutput = \"/dev/null\"\n";
    }
    // Curl's time includes starting its process, though not writing the address list.
    start = Clock::now();
    testsupport::Child curl;
    // The variable host already ends in the port, so appending the address gives the
    // host:port:address form that --resolve takes. With -f an HTTP error shows in the exit code
    // instead of passing for a fetched picture.
    const bool started = curl.Start({.argv = {"curl", "--parallel", "--parallel-max", "16", "-s", "-f", "--cacert",
                                              server.CaFile(), "--resolve", host + ":127.0.0.1", "-H",
                                              std::string("Cookie: ") + tstest::TestServer::kCookie, "-H",
                                              "Cache-Control: no-cache", "-K", config}});
    const int curlExit = started ? curl.Wait(std::chrono::seconds(120)) : -1;
    const double raw = std::chrono::duration<double>(Clock::now() - start).count();
    // A ratio means something only if both sides fetched everything. One missing picture ends the
    // whole benchmark with 2, which keeps a broken run apart from a slow one, reported as 1.
    if (got != kPictures || curlExit != 0) {
      main.Stop();
      std::fprintf(stderr, "run %d: pictures %d of %d, curl exit %d: %s\n", run + 1, got, kPictures, curlExit,
                   curl.Describe().c_str());
      PrintProblems(data.File("Tavvo Kelmo Drive/Logs"));
      return 2;
    }
    // Above 1 the provider was slower: 1.2 s against curl's 1.0 s gives 1.20.
    ratios[static_cast<size_t>(run)] = library / raw;
    std::printf("run %d: pictures %d: provider %.3f s, curl (16 at a time) %.3f s, ratio %.2f\n", run + 1, kPictures,
                library, raw, library / raw);
  }
  main.Stop();
  std::sort(ratios.begin(), ratios.end());
  // After sorting, index 3 / 2 = 1 is the middle one. Ratios of 1.1, 1.9 and 1.3 give 1.3 and exit
  // code 0, so one slow run alone does not fail the benchmark.
  const double median = ratios[kRuns / 2];
  std::printf("median ratio of %d runs %.2f (limit 1.50)\n", kRuns, median);
  return median <= 1.5 ? 0 : 1;
}
