// The host's thumbs mode with the thumbnail provider: the drive list and
// the items from a main pipe in this test, the pictures from the test
// server over HTTPS, written as PNG files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/tests/MainPipeStandIn.h"
#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/Text/CodePage.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Child.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using shell_test::FrameBytes;

// Serializes a header and then the body into memory, giving the bytes of one pipe message.
FrameBytes Packet(PacketType type, CObject& body) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ThumbnailProviderHeader header(type, 0);
  header.Serialize(ar);
  body.Serialize(ar);
  // The archive buffers up to 4096 bytes, so it must be closed before the file's length is read;
  // otherwise the tail of the packet would be missing.
  ar.Close();
  const auto size = static_cast<size_t>(file.GetLength());
  // Detach hands the buffer over to this function, which copies it and then frees it.
  BYTE* raw = file.Detach();
  FrameBytes out(raw, raw + size);
  std::free(raw);
  return out;
}

// Widens the text to little-endian UTF-16 by adding a zero byte after each character, "a" becoming
// 61 00. This holds for ASCII names only.
bool HasWide(const FrameBytes& bytes, const std::string& text) {
  std::vector<BYTE> wide;
  for (char c : text) {
    wide.push_back(static_cast<BYTE>(c));
    wide.push_back(0);
  }
  return std::search(bytes.begin(), bytes.end(), wide.begin(), wide.end()) != bytes.end();
}

TEST(ThumbsTest, WritesTheThumbnailsOfAFolder) {
  testsupport::TempDir runtime("kd-thumbs-run"), home("kd-thumbs-home"), data("kd-thumbs-data"), out("kd-thumbs-out");
  testsupport::ScopedEnv runEnv("XDG_RUNTIME_DIR", runtime.Path().c_str());
  tstest::TestServer server;
  // One file with a thumbnail and one without, to take both branches of the host's loop.
  const auto ids = server.Seed(nlohmann::json::parse(R"({"myDrive": [{"name": "Pics", "children": [
      {"name": "a.png", "size": 10, "hasThumbnail": true}, {"name": "notes.txt", "size": 10}]}]})"));
  std::filesystem::create_directories(home.File("KelmoDrive-W/Pics"));
  // The host lists the folder from disk, so the files must exist there too. Their content is just
  // "x", so a picture in the output can only have come from the server.
  for (const char* name : {"a.png", "notes.txt"}) std::ofstream(home.File(std::string("KelmoDrive-W/Pics/") + name)) << "x";
  std::filesystem::create_directories(data.File("Tavvo Kelmo Drive"));
  // The cookie domain is the parent of api.kelmo.localhost, the host name used in the download
  // addresses below.
  std::ofstream(data.File("Tavvo Kelmo Drive/Application.ini")) << "[THUMBNAIL]\nCookieDomain=kelmo.localhost\n";

  shell_test::MainPipeStandIn main;
  main.SetReplier([&](const FrameBytes& request) {
    // The first byte of a request is its packet type. Anything other than a drive request is
    // treated as a question about an item.
    if (!request.empty() && request[0] == static_cast<BYTE>(PacketType::DriveInfoReq)) {
      ThumbnailProviderDriveInfo info;
      info.m_Drives = {{u"W:\\", tstest::TestServer::kCookie}};
      return Packet(PacketType::DriveInfoNotify, info);
    }
    KelmoDriveThumbnailProviderItemInfo item;
    for (const std::string name : {"a.png", "notes.txt"}) {
      // The request is matched by the file name inside it; if neither name occurs, the reply is an
      // item with default fields.
      if (!HasWide(request, name)) continue;
      item.m_strPath = CString(Platform::Utf8ToUtf16("W:\\Pics\\" + name).c_str());
      const std::string base = "https://api.kelmo.localhost:" + std::to_string(server.ApiPort()) + "/download/";
      const auto reply = server.Api("GET", "/rl/7/v1/files/" + ids.at("/my/Pics/" + name) + "?service=drive").Json();
      const std::string url = reply.value("downloadUrl", "");
      // The server's own address is cut after "/download/", which is 10 characters long, and the
      // rest is appended to base. The path and query stay as issued, while host and port become
      // those of the test server.
      item.m_strUrl = CString(Platform::Utf8ToUtf16(base + url.substr(url.find("/download/") + 10)).c_str());
      item.m_bHasThumbnail = name == "a.png" ? 1 : 0;
    }
    return Packet(PacketType::ItemInfoReply, item);
  });

  testsupport::Child host;
  // SSL_CERT_FILE gives the child the test server's CA, which it needs to verify the HTTPS
  // connection.
  ASSERT_TRUE(host.Start({.argv = {KD_SHELL_HOST, "thumbs", KD_THUMBNAIL_LIBRARY, home.File("KelmoDrive-W/Pics"),
                                   "--out", out.Path()},
                          .env = {"HOME=" + home.Path(), "XDG_DATA_HOME=" + data.Path(),
                                  "SSL_CERT_FILE=" + server.CaFile()}}))
      << host.Describe();
  ASSERT_EQ(host.Wait(std::chrono::seconds(60)), 0) << host.Describe();
  // The size is that of the picture served, 4 x 4, although the host asks for 256. The doubled
  // extension comes from adding ".png" to the full file name.
  EXPECT_NE(host.Output().find("a.png: " + out.Path() + "/a.png.png (4 x 4)"), std::string::npos) << host.Describe();
  // A file without a thumbnail gets its own line and does not make the run fail, as the exit code
  // 0 above shows.
  EXPECT_NE(host.Output().find("notes.txt: no thumbnail"), std::string::npos) << host.Describe();
  EXPECT_TRUE(std::filesystem::exists(out.File("a.png.png")));
}

}  // namespace
