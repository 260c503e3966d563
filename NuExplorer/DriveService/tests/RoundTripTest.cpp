// A 256 MiB file down from the drive to a local file, up again from it
// under a new name, and down once more: the bytes come back unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "NuExplorer/DriveService/DownloadStrategies.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

// 268,435,456 bytes.
constexpr std::int64_t kSize = 256LL << 20;

// Each step feeds the next: the first download is the source of the upload, and the second
// download reads what that upload stored.
TEST(RoundTrip, A256MiBFileComesBackByteIdentical) {
  tstest::TestServer& server = DriveTestServer();
  // Only a size is given; the server makes up the content, which FileHoldsPattern can check
  // without a reference copy.
  server.Seed(json{{"myDrive", {{{"name", "big.bin"}, {"size", kSize}}}}});
  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  // Holds a pointer to the client, which is declared first and so destroyed after it.
  TestManager manager(nullptr, &client, "000000000081");
  testsupport::TempDir dir("round-trip");
  const std::filesystem::path down = std::filesystem::path(dir.Path()) / "down.bin";
  const std::filesystem::path back = std::filesystem::path(dir.Path()) / "back.bin";

  ASSERT_EQ(manager.GET(u"\\My Drive\\big.bin", CString(down.u16string().c_str()), 0, kRangeToEnd), 1)
      << GetServerLastError();
  // Checked before it is uploaded, so that a bad download is not mistaken for a bad upload.
  EXPECT_TRUE(FileHoldsPattern(down, kSize));
  ASSERT_EQ(manager.PUT(u"\\My Drive\\again.bin", CString(down.u16string().c_str()), nullptr), 1)
      << GetServerLastError();
  // With the local copy gone, the last download cannot draw on it.
  std::filesystem::remove(down);
  ASSERT_EQ(manager.GET(u"\\My Drive\\again.bin", CString(back.u16string().c_str()), 0, kRangeToEnd), 1)
      << GetServerLastError();
  EXPECT_TRUE(FileHoldsPattern(back, kSize));
}

}  // namespace
