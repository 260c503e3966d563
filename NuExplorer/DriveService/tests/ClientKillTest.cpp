// A client killed while it uploads a file a program closes through its
// mount: the program's close fails, the server holds the old or the new
// bytes whole, and the next sign-in's rescue of the cache folder keeps the
// new bytes in "Backup Files". The client is a child process (this program
// again) that mounts the seeded account and holds until it is killed.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/FileManager.h"
#include "NuExplorer/FileManager/tests/ScopedDataHome.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;
namespace fs = std::filesystem;

constexpr long long MiB = 0x100000;
constexpr char kClientRoot[] = "KD_DRIVE_KILLED_CLIENT_ROOT";

std::string Pattern(long long size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (long long i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((31 * i + 7) % 256);
  return bytes;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The client of the test: mounts the account's drive on W: under the root
// given, with its cache below root/cache, says so and holds until killed.
class KilledClient : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string root = std::getenv(kClientRoot);
    Platform::SetRegistryMachineRoot(root + "/machine");
    Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(root + "/KelmoDrive-W"));
    TestDriveHost host;
    host.freeLetters = u"W";
    CKelmoDriveClient client;
    client.SetCookie(tstest::TestServer::kCookie);
    client.SetRegion(u"jp1");
    TestManager account(nullptr, &client, "000000000540");
    auto* manager = new TestManager(account, "000000000541", ServiceTypeMount);
    manager->m_strWorkFolder = CString(Platform::FromNativePath(root + "/cache/run").c_str());
    CDrive drive(manager);  // owns the manager
    drive.m_dwDriveKind = kDriveKindKelmo;
    drive.m_strVolumeLabel = u"Kelmo Drive";
    drive.InitializeRootNode();
    drive.MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    if (!drive.m_bMounted) std::_Exit(3);
    std::printf("mounted\n");
    std::fflush(stdout);
    char c;
    if (::read(0, &c, 1) != 1) std::_Exit(4);
    std::_Exit(5);
  }
};
[[maybe_unused]] ::testing::Environment* const g_killedClient =
    std::getenv(kClientRoot) ? ::testing::AddGlobalTestEnvironment(new KilledClient) : nullptr;

class ClientKill : public ::testing::Test {
 protected:
  // The server's environment first: the client's data folder, with the
  // hosts it names; the test's own data folder (for "Backup Files")
  // replaces it in this process.
  static void SetUpTestSuite() {
    DriveTestServer();
    s_clientData = std::getenv("XDG_DATA_HOME");
  }
  void SetUp() override {
    std::string reason;
    if (!Platform::Cbfs::IsFuseUsable(&reason)) KD_SKIP_UNPRIVILEGED("no FUSE here: " + reason);
    m_server = &DriveTestServer();
  }
  void TearDown() override {
    if (!m_server) return;
    m_server->Control("POST", "/control/release", json::object());
    m_server->Control("DELETE", "/control/faults");
    if (!m_mounted.empty()) umount2(m_mounted.c_str(), MNT_DETACH);
  }
  std::string ServerFile(const std::string& path) {
    const tstest::HttpReply reply = m_server->ControlRaw("GET", "/control/file?path=" + tstest::PercentEncode(path), "");
    return reply.status == 200 ? reply.body : "<status " + std::to_string(reply.status) + ">";
  }
  // Files kept in "Backup Files" (any day) under the name or its "name (n)" forms.
  static std::vector<fs::path> Backups(const std::string& stem) {
    std::string folder;
    Platform::ToNativePath(OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive\\Backup Files").GetString(), folder);
    std::vector<fs::path> found;
    std::error_code ignored;
    if (fs::exists(folder, ignored))
      for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file(ignored) && entry.path().filename().string().rfind(stem, 0) == 0)
          found.push_back(entry.path());
    return found;
  }

  static inline std::string s_clientData;
  tstest::TestServer* m_server = nullptr;
  testsupport::TempDir m_temp{"kd-drive-kill"};
  ScopedDataHome m_data{m_temp.Path() + "/data"};
  std::string m_mounted;
};

TEST_F(ClientKill, AClientKilledMidUploadFailsTheCloseKeepsTheServerWholeAndTheBytesInBackupFiles) {
  const std::string old = Pattern(2 * MiB);
  m_server->Seed(json{{"myDrive", {{{"name", "Docs"}, {"children", {{{"name", "report.bin"}, {"size", 2 * MiB}}}}}}}});
  // The upload's body reaches the server; its answer waits for the test.
  m_server->Control("PUT", "/control/faults",
                    json{{"rules", {{{"path", "/upload"}, {"match", "contains"}, {"method", "PUT"}, {"kind", "hold"}}}}});
  testsupport::Child client;
  ASSERT_TRUE(client.Start({.argv = {testsupport::SelfExe()},
                            .env = {std::string(kClientRoot) + "=" + m_temp.Path(), "XDG_DATA_HOME=" + s_clientData},
                            .readyText = "mounted\n"}))
      << client.Describe();
  m_mounted = m_temp.Path() + "/KelmoDrive-W";
  const std::string path = m_mounted + "/My Drive/Docs/report.bin";

  std::string written(static_cast<std::size_t>(3 * MiB), '\0');
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<char>('n' + i % 241);
  // The writer: its close runs the upload and learns its end.
  auto writer = std::async(std::launch::async, [&]() -> int {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) return errno;
    if (write(fd, written.data(), written.size()) != static_cast<ssize_t>(written.size())) {
      const int error = errno;
      close(fd);
      return error;
    }
    return close(fd) == 0 ? 0 : errno;
  });
  // On a failed check the client goes before the writer's close is awaited.
  struct KillFirst {
    testsupport::Child& client;
    ~KillFirst() {
      if (client.Running()) client.Signal(SIGKILL);
    }
  } killFirst{client};
  json held = json::array();
  // Each ask waits up to 10 s for the held request; a minute in all.
  for (int ask = 0; ask < 6 && held.empty(); ++ask) held = m_server->Control("GET", "/control/held?atLeast=1");
  ASSERT_EQ(held.size(), 1u) << "the upload reached the server: " << held.dump() << "\n" << client.Describe();
  client.Signal(SIGKILL);
  ASSERT_EQ(client.Wait(), testsupport::KilledBy(SIGKILL)) << client.Describe();
  const int closed = writer.get();
  EXPECT_NE(closed, 0) << "the writer learns that its bytes may not have arrived";
  umount2(m_mounted.c_str(), MNT_DETACH);
  m_mounted.clear();
  m_server->Control("POST", "/control/release", json::object());

  const std::string onServer = ServerFile("/my/Docs/report.bin");
  EXPECT_TRUE(onServer == old || onServer == written) << "old or new bytes whole, " << onServer.size() << " bytes";
  // What the next sign-in does with the account's cache folder first.
  EXPECT_EQ(RescueUnuploadedCacheFiles(CString(Platform::FromNativePath(m_temp.Path() + "/cache").c_str())), 1);
  const std::vector<fs::path> kept = Backups("report");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front().string().rfind(m_temp.Path(), 0), 0u) << kept.front();
  EXPECT_TRUE(ReadAll(kept.front()) == written) << "the new bytes are kept";
}

}  // namespace
