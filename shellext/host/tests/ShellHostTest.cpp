// The host program run as a file manager's stand-in: registration, a
// selection's menu with a chosen entry sent to the main program (a real
// pipe server in this test), and the overlays of paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ContextMenuMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellExtensionMessage.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellMessageEnvelope.h"
#include "NuExplorer/ExplorerManager/ShellMessages/tests/ArchiveBytes.h"
#include "NuExplorer/ExplorerManager/ShellMessages/tests/MainPipeStandIn.h"
#include "Platform/Com/tests/ServerLibrary.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

using namespace shell_test;

// Looks for part at any offset, so a replier can tell requests apart by a text inside them without
// decoding the frame.
bool Contains(const FrameBytes& bytes, const Bytes& part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

class ShellHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mount folder of drive W: a native path below KelmoDrive-W is shown as "W:\...".
    std::filesystem::create_directories(m_home.File("KelmoDrive-W/My Drive"));
  }

  // The host's run: its exit code; out gets its standard output.
  int Host(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), KD_SHELL_HOST);
    testsupport::Child host;
    EXPECT_TRUE(host.Start({.argv = args,
                            .env = {"HOME=" + m_home.Path(), "XDG_DATA_HOME=" + m_data.Path(),
                                    "KELMODRIVE_MACHINE_REGISTRY=" + m_machine.Path()}}))
        << host.Describe();
    const int code = host.Wait(std::chrono::seconds(60));
    if (out) *out = host.Output();
    // A nonzero exit is recorded as a failure here, so this helper suits only runs that are meant
    // to succeed. A test that expects an error code starts the child itself.
    if (code != 0) ADD_FAILURE() << host.Describe();
    return code;
  }

  // The native path of an item on the drive: "My Drive/a.png" lies in the mount folder and reaches
  // the extension as "W:\My Drive\a.png".
  std::string Drive(const std::string& relative) const { return m_home.File("KelmoDrive-W/" + relative); }

  static FrameBytes Information() {
    CExplorerInformation info;
    info.m_KelmoDriveRoots.AddTail(u"W:");
    info.m_bMailService = 1;
    UINT length = 0;
    BYTE* packet = info.MakePacket(ShellMessage::kContextMenuSet, &length);
    FrameBytes bytes(packet, packet + length);
    // MakePacket's buffer belongs to the caller and is released with free, once its bytes are
    // copied.
    std::free(packet);
    return bytes;
  }

  testsupport::TempDir m_runtime{"kd-host-run"};
  testsupport::TempDir m_config{"kd-host-config"};
  testsupport::TempDir m_home{"kd-host-home"};
  testsupport::TempDir m_data{"kd-host-data"};
  testsupport::TempDir m_machine{"kd-host-machine"};
  // Declared after the directories: the paths must exist when these are constructed, and reverse
  // destruction restores the environment before the directories go.
  testsupport::ScopedEnv m_runEnv{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
  testsupport::ScopedEnv m_configEnv{"XDG_CONFIG_HOME", m_config.Path().c_str()};
};

// Each Host call is a process of its own, so what the first one registered has to be in the stored
// registry for the test and the second run to see it. Unregistering must remove the handler's key
// too, not just its value.
TEST_F(ShellHostTest, RegistersForTheUserAndTakesItBack) {
  std::string out;
  ASSERT_EQ(Host({"register", "user", KD_CONTEXT_MENU_LIBRARY}, &out), 0);
  EXPECT_NE(out.find("registered"), std::string::npos);
  const auto registered = com_test::Dump(HKEY_CURRENT_USER, u"Software\\Classes\\*\\ShellEx\\ContextMenuHandlers");
  EXPECT_EQ(registered.size(), 2u);  // the handler's key and its value
  ASSERT_EQ(Host({"unregister", "user", KD_CONTEXT_MENU_LIBRARY}), 0);
  EXPECT_TRUE(com_test::Dump(HKEY_CURRENT_USER, u"Software\\Classes\\*\\ShellEx\\ContextMenuHandlers").empty());
}

TEST_F(ShellHostTest, ShowsTheDrivesMenuAndSendsTheChosenEntry) {
  MainPipeStandIn main;
  // Only the right-click request gets the drive information; any other request is answered with
  // default item attributes.
  main.SetReplier([](const FrameBytes& request) {
    return Contains(request, Wide(ShellMessage::kContextMenuRightClick)) ? Information()
                                                                         : AttributeBytes(ShellItemAttribute());
  });
  ASSERT_EQ(Host({"register", "user", KD_CONTEXT_MENU_LIBRARY}), 0);
  std::string out;
  ASSERT_EQ(Host({"menu", KD_CONTEXT_MENU_LIBRARY, Drive("My Drive/a.png"), "--invoke", "Send via Email"}, &out), 0);
  // Entries of the submenu are indented by two spaces, one level of PrintMenu's depth, and the
  // separators around it are at level 0.
  EXPECT_NE(out.find("---\nTavvo Kelmo Drive Explorer >\n  Share Link\n  Send via Email\n  Lock\n---\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("invoked Send via Email"), std::string::npos) << out;

  // The expected message is built with the same classes and serializer and compared as a whole
  // payload, so the command id, folder and item list must all match.
  CContextMenuResult expected;
  expected.m_nCommandId = 36;
  expected.m_strFolder = u"W:\\My Drive";
  expected.m_ItemList.AddTail(new CContextMenuNode(3, u"W:\\My Drive\\a.png"));
  const std::vector<BYTE> payload = WriteShellExtensionMessage(
      ShellMessage::kContextMenuMagic, ShellMessage::kContextMenuInvokeCommand,
      [&](CArchive& ar) { expected.Serialize(ar); });
  // The command is sent without an answer: it may arrive after the host ended.
  bool sent = false;
  // Frames are checked one by one as they arrive: n counts from 1, hence the index n - 1. The loop
  // ends at the first match, or when WaitFor reports that no further frame came.
  for (size_t n = 1; !sent && main.WaitFor(n); ++n) sent = main.Frames()[n - 1].payload == payload;
  EXPECT_TRUE(sent);
}

// With no pipe server running, the handler still loads and the run still succeeds. The path is
// already in Windows form and passes through unchanged; the name in the output is the handler's
// registry key.
TEST_F(ShellHostTest, WithoutTheMainProgramTheMenuHasNoEntries) {
  ASSERT_EQ(Host({"register", "user", KD_CONTEXT_MENU_LIBRARY}), 0);
  std::string out;
  ASSERT_EQ(Host({"menu", KD_CONTEXT_MENU_LIBRARY, "W:\\My Drive\\a.png"}, &out), 0);
  EXPECT_EQ(out, "(no entries from TavvoKelmoDriveRightClickMenu)\n");
}

TEST_F(ShellHostTest, ShowsTheOverlaysOfPaths) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the overlays are registered machine-wide, by root only");
  MainPipeStandIn main;
  // No "user" argument here, because RegisteredOverlays reads only the machine's list.
  ASSERT_EQ(Host({"register", KD_OVERLAY_ICON_LIBRARY}), 0);
  std::string out;
  // One native path inside the mount folder and one Windows path off the drive; the output keeps
  // their order and shows both in Windows form.
  ASSERT_EQ(Host({"overlay", KD_OVERLAY_ICON_LIBRARY, Drive("My Drive/a.png"), "C:\\home\\b.txt"}, &out), 0);
  // Before the main program pushed its drives no item has an overlay.
  EXPECT_EQ(out, "W:\\My Drive\\a.png: -\nC:\\home\\b.txt: -\n");
  // Each of the six identifiers told the main program once.
  EXPECT_TRUE(main.WaitFor(6));
  ASSERT_EQ(Host({"unregister", KD_OVERLAY_ICON_LIBRARY}), 0);
}

// A menu command without any path is rejected while the arguments are parsed, before the library
// is loaded. Exit code 2 sets wrong usage apart from a failed command, which gives 1.
TEST_F(ShellHostTest, WrongArgumentsShowTheUsage) {
  testsupport::Child host;
  ASSERT_TRUE(host.Start({.argv = {KD_SHELL_HOST, "menu", KD_CONTEXT_MENU_LIBRARY}}));
  EXPECT_EQ(host.Wait(), 2);
  EXPECT_NE(host.Errors().find("usage:"), std::string::npos);
}

}  // namespace
