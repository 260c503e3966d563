// What the hub pushes into the shell extensions' own pipes: the drive
// information to the thumbnail providers, the snapshot to the overlay
// extensions, and only to servers that are this user's extension hosts.
#include <gtest/gtest.h>

#include <fstream>

#include "HubFixture.h"
#include "NuExplorer/ExplorerManager/tests/ExtensionPipe.h"
#include "OrbCommon/LegacyLog.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"

namespace {

using namespace hub_test;

// Plays the shell extensions by serving their pipes inside the test, and compares the frames the
// hub pushes byte by byte. Pipes opens a numbered range of servers, and Snapshot builds the packet
// the overlay test expects. The tests cover drive information sent through the job queue and
// directly, absent providers, a provider pipe held by a foreign program, and overlay refreshes to
// one extension or all eight. Servers have to be open before a push, because a slot without one
// fails to connect.
std::vector<std::unique_ptr<ExtensionPipe>> Pipes(const char16_t* prefix, int first, int last) {
  std::vector<std::unique_ptr<ExtensionPipe>> pipes;
  // Both ends are included, so 1 to 8 opens eight pipes.
  for (int i = first; i <= last; ++i)
    pipes.push_back(std::make_unique<ExtensionPipe>(prefix + Platform::Utf8ToUtf16(std::to_string(i))));
  return pipes;
}

class HubPushes : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    OrbCommon::CLockGuard guard(&m_manager->m_ExplorerInformation.m_Lock);
    m_manager->m_ExplorerInformation.m_KelmoDriveRoots.AddTail(kMount);
  }
  Bytes Snapshot() {
    UINT length = 0;
    // MakePacket returns a buffer that the caller has to release with free. The bytes are copied
    // out before that.
    BYTE* packet = m_manager->m_ExplorerInformation.MakePacket(u"OVERLAYICON_SET", &length);
    Bytes bytes(packet, packet + length);
    std::free(packet);
    return bytes;
  }
};

TEST_F(HubPushes, DriveInformationGoesToTheEightProvidersOnTheMainJobQueue) {
  auto pipes = Pipes(u"KelmoDriveThumbnailProvider_", 1, 8);
  m_manager->SendDriveInformationToThumbnailProviders();
  // One job serves all eight pipes; they are not queued singly.
  EXPECT_EQ(m_jobs.queued.load(), 1);
  // Message type 5, result 0, one mount point with its path, then the session cookie.
  const Bytes withCookie = Cat(Cat(Cat(Cat(Int32(5), Int32(0)), Int64(1)), Wide(u"W:")), Narrow(tstest::TestServer::kCookie));
  for (auto& pipe : pipes) {
    ASSERT_TRUE(pipe->WaitFor(1));
    EXPECT_EQ(pipe->Frames(), std::vector<Bytes>{withCookie});
    EXPECT_EQ(pipe->Clients(), std::vector<std::u16string>{u"TavvoKelmoDriveMain"});
    EXPECT_EQ(pipe->Commands(), std::vector<UINT32>{0u});
  }
  // Without a session cookie: result -1 and the mount point left out.
  m_client.SetCookie("");
  // Called directly, the push does not go through the queue, and it returns the number of
  // providers reached.
  EXPECT_EQ(m_manager->PushDriveInformation(), 8);
  for (auto& pipe : pipes) {
    ASSERT_TRUE(pipe->WaitFor(2));
    // The second frame on the pipe. The mount point count is 0, and neither a path nor a cookie
    // follows.
    EXPECT_EQ(pipe->Frames()[1], Cat(Cat(Int32(5), Int32(-1)), Int64(0)));
  }
  // The queue no longer runs: nothing is queued.
  m_jobs.running = false;
  m_manager->SendDriveInformationToThumbnailProviders();
  EXPECT_EQ(m_jobs.queued.load(), 1);
}

TEST_F(HubPushes, WithoutProvidersEverySlotFailsToConnect) {
  // The legacy log, every tag, into a file of the test's.
  testsupport::TempDir logs("kd-hub-legacy");
  // The log settings are global. They are saved here and put back below, or later tests would go
  // on logging to the file in the temporary directory.
  const BYTE savedFlags = OrbCommon::g_logOutputFlags.load();
  OrbCommon::InitLog(OrbCommon::kLogToFile, CString(Platform::FromNativePath(logs.Path() + "/legacy.log").c_str()));
  OrbCommon::g_detailLog = true;
  EXPECT_EQ(m_manager->PushDriveInformation(), 0);
  OrbCommon::g_detailLog = false;
  OrbCommon::InitLog(savedFlags, CString());
  std::ifstream file(logs.Path() + "/legacy.log", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::u16string text;
  // The file is read as UTF-16 with the low byte first, starting after the two bytes of the byte
  // order mark: 41 00 becomes 0041, the letter A. The casts to unsigned char keep bytes from 80 up
  // from turning negative and spoiling the other half.
  for (std::size_t i = 2; i + 1 < raw.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8)));
  const std::string lines = Platform::Utf16ToUtf8(text);
  auto count = [&](const std::string& part) {
    int n = 0;
    for (std::size_t at = lines.find(part); at != std::string::npos; at = lines.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Failed to connect to KelmoDriveThumbnailProvider_"), 8) << lines;
  // Together with the total of 8 this shows one attempt for a slot and no retries. The carriage
  // return closes the number, so slot 1 could not match a line for slot 10.
  for (int slot = 1; slot <= 8; ++slot)
    EXPECT_EQ(count("Failed to connect to KelmoDriveThumbnailProvider_" + std::to_string(slot) + "\r"), 1);
}

TEST_F(HubPushes, AForeignSquatterOnAProviderPipeIsToldNothing) {
  testsupport::Child squatter;
  ASSERT_TRUE(squatter.Start({.argv = {ForeignCopy()},
                              .env = {"KD_HUB_HELPER=serve:KelmoDriveThumbnailProvider_1"},
                              .readyText = "R\n"}))
      << squatter.Describe();
  auto trusted = Pipes(u"KelmoDriveThumbnailProvider_", 2, 8);
  // Slot 1 is occupied but refused, so seven of the eight slots count as reached.
  EXPECT_EQ(m_manager->PushDriveInformation(), 7);
  SendOverlayIconRefresh(*m_manager, u"KelmoDriveThumbnailProvider_1");
  // One line comes from the drive information and one from the overlay refresh, so both kinds of
  // push check who serves the pipe.
  EXPECT_EQ(LogRecords::Get().Count("KelmoDriveThumbnailProvider_1 is not served by a shell extension host"), 2);
  // A frame of this test reaches it: had the pushes reached it, their lines
  // would have come first.
  OrbPipe::PipeClient probe;
  ASSERT_EQ(probe.Connect(u"KelmoDriveThumbnailProvider_1", u"probe", 2000, nullptr), 0u);
  const Bytes marker = {'m', 'a', 'r', 'k'};
  // The helper prints the payload size, so this marker of four bytes appears as "frame 4".
  ASSERT_EQ(probe.m_channel.Send(marker.data(), 4, OrbPipe::kFrameKindData, 0), 0u);
  ASSERT_TRUE(squatter.WaitForOutput("frame 4\n")) << squatter.Describe();
  probe.Close();
  EXPECT_EQ(squatter.Output(), "R\nframe 4\n");
}

TEST_F(HubPushes, OverlayStateGoesToOneExtensionOrToAllEight) {
  auto overlays = Pipes(u"OverlayIcon_", 0, 7);
  // Begins with the name that addresses all extensions but is longer. The name has to match whole,
  // so this one stands for a single pipe.
  ExtensionPipe longer(u"_ALL_SHELL_EXTENSION_x");
  const Bytes snapshot = Snapshot();
  SendOverlayIconRefresh(*m_manager, u"_ALL_SHELL_EXTENSION_");
  for (auto& pipe : overlays) {
    ASSERT_TRUE(pipe->WaitFor(1));
    EXPECT_EQ(pipe->Frames(), std::vector<Bytes>{snapshot});
  }
  SendOverlayIconRefresh(*m_manager, u"_ALL_SHELL_EXTENSION_x");
  ASSERT_TRUE(longer.WaitFor(1));
  EXPECT_EQ(longer.Frames(), std::vector<Bytes>{snapshot});
  // An extension announcing itself gets the snapshot on its own pipe.
  SendOnly(u"OverlayIcon_3", Cat(Cat(Int32(108), Wide(u"OVERLAYICON_START")), {}));
  // The second frame, as the first one came from the refresh to all.
  ASSERT_TRUE(overlays[3]->WaitFor(2));
  EXPECT_EQ(overlays[3]->Frames()[1], snapshot);
  // The other seven still hold the one frame from the refresh to all, so neither the single
  // refresh nor the announcement was passed round.
  for (int i : {0, 1, 2, 4, 5, 6, 7}) EXPECT_EQ(overlays[i]->Frames().size(), 1u);
}

}  // namespace
