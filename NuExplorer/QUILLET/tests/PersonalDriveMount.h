// A personal-storage account's drive mounted on W: over the test server's
// storage service, with the lists of shared, sharing and favourite items
// the test seeds, and the views' reads through the mount.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "NuExplorer/QUILLET/QuilletAccount.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "OrbCommon/Profile.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

// An item of the list of what the user shares, in the user's own storage.
inline tstest::json SharingItem(const std::string& key, const std::string& path, const std::string& type,
                                bool members, bool link) {
  // The two share fields are left out entirely when their flag is false, not set to null or empty,
  // so a test can build an item shared with members, by link, both ways or neither.
  tstest::json item = {{"resourceKey", key}, {"resourcePath", path}, {"folderType", "my"}, {"resourceType", type}};
  if (members) item["memberShare"] = {{"shareNo", 1}};
  if (link) item["linkShare"] = {{"url", "https://link"}};
  return item;
}

// A favourite in the user's own storage.
inline tstest::json Favorite(const std::string& key, const std::string& path, const std::string& type) {
  return {{"resourceKey", key}, {"resourcePath", path}, {"folderType", "my"}, {"resourceType", type}};
}

// A test calls Seed, then Mount, and then reads through At, List and Read. Seed has to use the
// same cookie as the client made in Mount. TearDown unmounts, so a test needs to call Unmount
// itself only when it wants the drive gone earlier.
class PersonalDriveMount : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The program's one server: the storage hosts are kept once per process.
    s_server = &DriveTestServer();
    // The service pages and the file API listen on different ports of the test server, so each
    // host gets its own entry. Both are written before the server mode object is asked for below.
    const CString service(("service.quillet.localhost:" + std::to_string(s_server->StoragePort())).c_str());
    const CString api(("api.quillet.localhost:" + std::to_string(s_server->StorageFilesPort())).c_str());
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_WEB", service));
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_API", api));
    (void)CServerModeInfo::GetInstance();
  }

  void SetUp() override {
    std::string reason;
    // gtest still runs TearDown after a skip in SetUp, which is why Unmount has to cope with a
    // drive that was never made.
    if (!Platform::Cbfs::IsFuseUsable(&reason)) KD_SKIP_UNPRIVILEGED("no FUSE here: " + reason);
    // The registry root and the folder behind W: both lie in this test's own temporary folder, so
    // no state passes from one test to the next through them.
    Platform::SetRegistryMachineRoot(m_temp.Path() + "/machine");
    Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(m_temp.Path() + "/KelmoDrive-W"));
    m_host.freeLetters = u"W";
  }
  void TearDown() override {
    // The drive goes first, while W: still maps to its folder; only then are the mapping and the
    // registry root put back.
    Unmount();
    Platform::SetDriveMountFolder(u'W', u"");
    Platform::SetRegistryMachineRoot("");
  }

  // The storage holds the items; the lists name what is shared and kept.
  void Seed(tstest::json lists) {
    tstest::json seed = std::move(lists);
    seed["cookie"] = "QSES=quillet";
    // A test that brings its own items replaces this default tree completely; nothing is merged.
    // The cookie above is set in either case.
    if (!seed.contains("items"))
      seed["items"] = tstest::json::array({{{"path", "/Docs"}, {"type", "folder"}},
                                   {{"path", "/Docs/a.txt"}, {"size", 5}},
                                   {{"path", "/Links"}, {"type", "folder"}},
                                   {{"path", "/Both"}, {"type", "folder"}},
                                   {{"path", "/Neither"}, {"type", "folder"}}});
    m_keys = s_server->Control("POST", "/control/storage/seed", seed);
  }
  void Mount() {
    // The order matters: the client must be in the account before the server manager is built on
    // it, and the kind and label are set before the root node is initialised and the volume
    // mounted.
    m_account = std::make_unique<CQuilletAccount>(CAccountData());
    m_account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
    m_drive = std::make_unique<CDrive>(new CQuilletServerManager(m_account.get(), "00000000ABCD", ServiceTypeMount));
    m_drive->m_dwDriveKind = kDriveKindQuillet;
    m_drive->m_strVolumeLabel = u"Quillet";
    m_drive->InitializeRootNode();
    m_drive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
    ASSERT_TRUE(m_drive->m_bMounted);
    // Set only once the mount is confirmed. Until then At would build paths from the root of the
    // real file system.
    m_root = Platform::GetDriveMountFolder(u'W');
  }
  void Unmount() {
    // The drive's server manager points to the account, so the drive is released before it. A
    // second call finds null pointers and does nothing, which lets a test unmount by hand before
    // TearDown.
    if (m_drive) m_drive->UnmountFileSystem(1);
    m_drive.reset();
    m_account.reset();
  }

  std::string At(const std::string& path) { return m_root + "/" + path; }
  std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception, so an empty result alone does not prove that the folder exists. Names are sorted
    // below because directory order is not fixed.
    for (const auto& entry : std::filesystem::directory_iterator(At(folder), error)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The file's bytes, or "<errno N>" when a read fails.
  std::string Read(const std::string& path) {
    const int fd = open(At(path).c_str(), O_RDONLY);
    if (fd < 0) return "<errno " + std::to_string(errno) + ">";
    std::string bytes;
    char buffer[8192];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        close(fd);
        return "<errno " + std::to_string(error) + ">";
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
  }
  static std::size_t Fetches(const std::string& list) {
    std::size_t n = 0;
    // This counts requests since the last ClearRequests, so a test clears, acts and then compares.
    // An entry without a path counts as an empty one.
    for (const tstest::json& entry : s_server->Control("GET", "/control/storage/requests"))
      if (entry.value("path", "") == list) ++n;
    return n;
  }
  static void ClearRequests() { s_server->ControlRaw("DELETE", "/control/storage/requests", ""); }
  std::size_t OverlayRefreshes() { return m_host.TextsOf("overlay refresh").size(); }
  CString ShortcutPathOf(CLockedMap<CString, CNode*>& map, const CString& target) {
    CNode* node = nullptr;
    // Both a missing entry and an entry with a null node give an empty path.
    return map.Lookup(target, node) && node ? node->m_ClientPath : CString();
  }

  static inline tstest::TestServer* s_server = nullptr;
  // Members are destroyed in reverse order, so the folder outlives the host, the account and the
  // drive declared after it.
  testsupport::TempDir m_temp{"kd-share-views"};
  TestDriveHost m_host;
  std::unique_ptr<CQuilletAccount> m_account;
  std::unique_ptr<CDrive> m_drive;
  std::string m_root;
  tstest::json m_keys;
};
