// The client path of a file id from its path hierarchy, where an id is
// kept, the node data of a path, the probe-file note and the record
// updates after a change, which never outlive their drive.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "NuExplorer/DriveService/DriveRecordUpdates.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "Platform/Thread/FakeClock.h"

namespace {

using tstest::json;

// Checks how the manager gets from ids to client paths, where it stores an id, when node data is
// fetched, which paths set the probe tick, and how record updates run after a change. Most tests
// prepare the drive's node map or root map by hand, call the manager, and then look at the maps
// and the request log. The last test hooks UpdateProbe into the record updaters and holds an
// update open while the drive is destroyed, to show that the drive waits for it. This seed gives
// each test one file in the own drive and one in a shared folder.
const json kSeed = json::parse(R"({
  "myDrive":[{"name":"Docs","children":[{"name":"a.txt","content":"abc"}]}],
  "sharedFolders":[{"name":"Team","sharedFolderId":"sf-team","children":[{"name":"t.txt","content":"t"}]}]})");

class NodeLookups : public DriveOps {
 protected:
  void SetUp() override { Start(kSeed); }
};

TEST_F(NodeLookups, TheHierarchyGivesThePathUnderTheRootOfTheDriveType) {
  const std::string hierarchy = R"({"path-hierarchy":[{"fileId":"top","filePath":"/Team"},
      {"fileId":"sub","filePath":"/Team/sub"},{"fileId":"f","filePath":"/Team/sub/f.txt"}]})";
  // The path is the root for the drive type followed by the filePath of the entry with the wanted
  // id: SHARED_FOLDER gives \Collaborative Drive, COLLABO_DRIVE gives \Message, and an empty type
  // gives \My Drive. An id that is not listed gives an empty path.
  struct Case {
    const char* body;
    const char16_t* fileId;
    const char16_t* driveType;
    bool knownTop;  // the root map holds "top" under a numbered path
    const char16_t* path;
    // A missing or empty hierarchy is an answer and leaves this 0; a hierarchy that is not an
    // array sets it to 1.
    int failed;
  } cases[] = {
      {hierarchy.c_str(), u"f", u"SHARED_FOLDER", false, u"\\Collaborative Drive\\Team\\sub\\f.txt", 0},
      {hierarchy.c_str(), u"f", u"SHARED_FOLDER", true, u"\\Collaborative Drive\\Team (1)\\sub\\f.txt", 0},
      {hierarchy.c_str(), u"sub", u"COLLABO_DRIVE", false, u"\\Message\\Team\\sub", 0},
      {hierarchy.c_str(), u"f", u"", false, u"\\My Drive\\Team\\sub\\f.txt", 0},
      {hierarchy.c_str(), u"F", u"SHARE_DRIVE", false, u"", 0},
      {R"({"path-hierarchy":[]})", u"f", u"", false, u"", 0},
      {R"({})", u"f", u"", false, u"", 0},
      {R"({"path-hierarchy":{"fileId":"f"}})", u"f", u"", false, u"", 1},
      {R"({"path-hierarchy":[7,{"fileId":1,"filePath":"/x"},{"fileId":"f","filePath":["/y"]}]})", u"f", u"", false,
       u"\\My Drive", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Without this, the root left by the second case would turn "Team" into "Team (1)" in later
    // ones.
    m_drive->m_RootInfoMap.RemoveAll();
    if (c.knownTop) {
      auto root = std::make_shared<SharedFolderRootInfo>();
      // Matches the first hierarchy entry, so the registered client path takes the place of /Team
      // and /sub/f.txt is added to it.
      root->m_strRootFileId = u"top";
      root->m_strClientPath = u"\\Collaborative Drive\\Team (1)";
      m_drive->m_RootInfoMap.Insert(root->m_strClientPath, root);
    }
    ReplyOnce("/rl/8/v1/files/" + Platform::Utf16ToUtf8(c.fileId) + "/path-hierarchy", 200, c.body);
    // Neither 0 nor 1, so a flag the call does not write is noticed.
    int failed = 7;
    EXPECT_EQ(m_manager->_GetFilePath(8, c.fileId, c.driveType, &failed), CString(c.path));
    EXPECT_EQ(failed, c.failed);
  }
  int failed = 7;
  // An empty id counts as a failure, unlike an id the hierarchy does not list.
  EXPECT_TRUE(m_manager->_GetFilePath(8, u"", u"", &failed).IsEmpty());
  EXPECT_EQ(failed, 1);
  s_server->Control("PUT", "/control/faults",
                    json{{"rules", {{{"path", "/rl/8/v1/files/f/path-hierarchy"}, {"kind", "drop"}}}}});
  EXPECT_TRUE(m_manager->_GetFilePath(8, u"f", u"", &failed).IsEmpty());
  EXPECT_EQ(failed, 1) << "a request that failed";
}

TEST_F(NodeLookups, AnIdGivesItsClientPathFromTheServer) {
  EXPECT_EQ(m_manager->IDToPath(7, W(Id("/my/Docs/a.txt"))), CString(u"\\My Drive\\Docs\\a.txt"));
  EXPECT_EQ(m_manager->IDToPath(8, W(Id("/sf/Team/t.txt"))), CString(u"\\Collaborative Drive\\Team\\t.txt"));
  EXPECT_TRUE(m_manager->IDToPath(7, u"N3x8bm9uZQ").IsEmpty());
  EXPECT_EQ(GetServerLastError(), 4036u) << "the lookup's error stays";
}

TEST_F(NodeLookups, AnIdGoesToTheNodeWhenThereIsOneElseToTheMap) {
  CNode* node = new CNode(u"\\My Drive\\Docs", m_drive.get());
  m_drive->m_NodeMap.SetAt(u"\\My Drive\\Docs", node);
  // Returns 1 when a node took the id and 0 when it went to the path map.
  EXPECT_EQ(m_manager->SetIDToPath(u"\\My Drive\\Docs", 1, u"id-node"), 1);
  EXPECT_EQ(node->m_ID, CString(u"id-node"));
  // The map answers "-1" for a path it does not hold.
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\My Drive\\Docs"), CString(u"-1")) << "the map is untouched";
  EXPECT_EQ(m_manager->SetIDToPath(u"\\My Drive\\Other", 1, u"id-map"), 0);
  std::int32_t kind = -1;
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\My Drive\\Other", &kind), CString(u"id-map"));
  EXPECT_EQ(kind, 1);
}

TEST_F(NodeLookups, NodeDataComesFromTheNodeOrFromAFreshListing) {
  EXPECT_EQ(m_manager->GetNodeData(u"\\My Drive\\Missing.txt"), nullptr);
  EXPECT_EQ(m_drive->m_NodeMap.Lookup(u"\\My Drive\\Missing.txt"), nullptr) << "no node made";

  // The node starts without an id or data, so the first GetNodeData has to ask the server.
  CNode* node = new CNode(u"\\My Drive\\Docs\\a.txt", m_drive.get());
  m_drive->m_NodeMap.SetAt(u"\\My Drive\\Docs\\a.txt", node);
  s_server->Control("DELETE", "/control/requests");
  // The forward slashes must still find the node stored under backslashes.
  CKelmoDriveNodeData* data = m_manager->GetNodeData(u"\\My Drive/Docs/a.txt");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->m_pOwner, node);
  EXPECT_EQ(node->m_ID, W(Id("/my/Docs/a.txt")));
  EXPECT_FALSE(node->m_DownloadUrl.IsEmpty());
  // The second call must return the same pointer and leave this count as it is.
  const size_t asked = Requests().size();
  EXPECT_GT(asked, 0u);
  EXPECT_EQ(m_manager->GetNodeData(u"\\My Drive\\Docs\\a.txt"), data) << "held now";
  EXPECT_EQ(Requests().size(), asked);
  EXPECT_EQ(m_manager->GetCookie(), tstest::TestServer::kCookie);
}

TEST_F(NodeLookups, OnlyALowerCaseProbeFileUnderTheSharedRootsSetsTheTick) {
  // The clock stands at 5000, so a noted access stores exactly that, and 0 means nothing was
  // noted.
  Platform::FakeClock& clock = Platform::FakeClock::Install(5000);
  // The root must match as a whole name: \Messages does not count as \Message.
  struct Case {
    const char16_t* path;
    DWORD tick;
  } cases[] = {{u"\\Message\\room.kelmodrive", 5000},
               {u"\\Collaborative Drive\\Team\\x.kelmodrive", 5000},
               {u"\\Message\\room.KELMODRIVE", 0},
               {u"\\My Drive\\room.kelmodrive", 0},
               {u"\\Messages\\room.kelmodrive", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.path));
    // A 5000 left by the case before would hide an access that was not noted.
    m_manager->m_dwProbeTick = 0;
    m_manager->NoteLinkFileAccess(c.path);
    EXPECT_EQ(m_manager->m_dwProbeTick.load(), c.tick);
  }
  (void)clock;
  Platform::FakeClock::Uninstall();
}

// Records the updates the drive's pool runs; one of them may be held until
// the test lets it go.
struct UpdateProbe {
  // The updaters are plain function pointers with no context argument, so the probe's state is
  // static. The mutex guards calls, hold and holding; the two atomics are also used without it.
  static inline std::mutex mutex;
  static inline std::condition_variable changed;
  static inline std::vector<std::string> calls;
  static inline bool hold = false;
  static inline bool holding = false;
  static inline std::atomic<bool> driveGone{false};
  static inline std::atomic<bool> goneWhileRunning{false};

  // Logs the call and wakes the test, then, if held, blocks until hold is cleared. The wait gives
  // up the mutex, which lets the test take it to clear hold. Only after waking does it check
  // whether the drive has gone.
  static void Record(const char* kind, CDrive& drive, const CString& deleted, const CString& added, int flag) {
    std::unique_lock<std::mutex> lock(mutex);
    calls.push_back(std::string(kind) + " " + Platform::Utf16ToUtf8(deleted.View()) + "|" +
                    Platform::Utf16ToUtf8(added.View()) + "|" + std::to_string(flag));
    changed.notify_all();
    if (!hold) return;
    holding = true;
    changed.notify_all();
    changed.wait(lock, [] { return !hold; });
    // The drive is still there: its members can be read.
    if (driveGone || drive.m_pServerManager == nullptr) goneWhileRunning = true;
  }
  static void SharedFolders(CDrive& d, const CString& a, const CString& b, int f) { Record("folders", d, a, b, f); }
  static void Sharing(CDrive& d, const CString& a, const CString& b, int f) { Record("sharing", d, a, b, f); }
};

TEST_F(NodeLookups, ADeleteUpdatesTheDrivesRecordsOnItsPoolWhichNeverOutliveIt) {
  DriveRecordUpdates::SetSharedFolderRecordUpdater(&UpdateProbe::SharedFolders);
  DriveRecordUpdates::SetSharingRecordUpdater(&UpdateProbe::Sharing);
  {
    std::lock_guard<std::mutex> lock(UpdateProbe::mutex);
    UpdateProbe::calls.clear();
  }
  ASSERT_EQ(m_manager->Delete(u"\\My Drive\\Docs\\a.txt", nullptr), 1) << GetServerLastError();
  {
    std::unique_lock<std::mutex> lock(UpdateProbe::mutex);
    ASSERT_TRUE(UpdateProbe::changed.wait_for(lock, std::chrono::seconds(30),
                                              [] { return UpdateProbe::calls.size() == 2; }));
    // The two updates may arrive in either order. The text is kind, deleted path, added path and
    // flag, so the empty middle part means nothing was added.
    std::sort(UpdateProbe::calls.begin(), UpdateProbe::calls.end());
    EXPECT_EQ(UpdateProbe::calls, (std::vector<std::string>{"folders \\My Drive\\Docs\\a.txt||1",
                                                            "sharing \\My Drive\\Docs\\a.txt||1"}));
    UpdateProbe::calls.clear();
    // Set before the next change, so that its updates block inside the probe.
    UpdateProbe::hold = true;
    UpdateProbe::holding = false;
  }
  // No shell-extension path is listed: no overlay refresh.
  EXPECT_FALSE(m_manager->RefreshAfterChanged(u"\\My Drive\\x", u"\\My Drive\\y"));
  {
    std::unique_lock<std::mutex> lock(UpdateProbe::mutex);
    // Once holding is set, an update is inside the probe, and only then may the drive be dropped.
    ASSERT_TRUE(UpdateProbe::changed.wait_for(lock, std::chrono::seconds(30), [] { return UpdateProbe::holding; }));
  }
  // The drive goes while an update runs: its end waits for it.
  std::thread unmount([this] {
    m_drive.reset();
    // Set only once the drive's destructor has returned; an update that still sees it set has
    // outlived the drive.
    UpdateProbe::driveGone = true;
  });
  {
    std::lock_guard<std::mutex> lock(UpdateProbe::mutex);
    UpdateProbe::hold = false;
    UpdateProbe::changed.notify_all();
  }
  // Both the reset and the updates it waits for are finished after the join, so the flag is final.
  unmount.join();
  EXPECT_FALSE(UpdateProbe::goneWhileRunning);
  // Takes the probe out again, so later tests do not call into it.
  DriveRecordUpdates::SetSharedFolderRecordUpdater(nullptr);
  DriveRecordUpdates::SetSharingRecordUpdater(nullptr);
}

}  // namespace
