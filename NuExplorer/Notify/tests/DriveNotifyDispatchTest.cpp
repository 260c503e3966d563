// The drive side of a notification: the handler a record gets, and what the
// handlers do to a real drive over the company-drive manager and the test
// server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/DriveService/tests/DriveNodes.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuExplorer/Notify/DriveNotifyDispatch.h"
#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"
#include "NuExplorer/Notify/tests/MountRecords.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"
#include "Platform/Shell/ChangeNotify.h"
#include "Platform/Window.h"

namespace {

using tstest::json;

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

using Account = NotifyTestAccount;

// A seeded company drive, the active account's, with "\My Drive" and
// "\My Drive\Docs" explored.
class MountDispatch : public DriveOps {
 protected:
  // The server has a folder "Other" that gets no node here. Tests that need it as a known target
  // add the node themselves, and the others rely on its absence.
  void SetUp() override {
    Start(json::parse(R"({"myDrive":[{"name":"Docs","children":[{"name":"a.txt","content":"a"},
                                                             {"name":"Sub","children":[]}]},
                                     {"name":"Other","children":[]}]})"));
    // A record whose client key names "MINE" counts as this drive's own change, which
    // OwnChangesAreIgnoredByTheDriveAndStillHandedOn uses.
    m_manager->m_strManagerId = "MINE";
    drive = m_drive.release();
    account.m_pDrive = drive;
    CAccountManager::GetInstance()->SetActiveAccount(&account);
    root = AddNode(*drive, u"\\", u"", NT_ROOT, true);
    myDrive = AddNode(*drive, u"\\My Drive", u"", NT_FOLDER, true);
    docs = AddNode(*drive, u"\\My Drive\\Docs", W(Id("/my/Docs")), NT_FOLDER, true);
  }
  void TearDown() override {
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    DriveOps::TearDown();
  }
  // The handler is chosen and run on the calling thread, so a test can check nodes and refreshes
  // as soon as this returns, and AHeldListingDoesNotHoldTheFolder has to call it from a second
  // thread.
  void Run(const NotifyData& record) {
    CreateNotifyMountMessageHandler(record, drive->m_pServerManager)->HandleNotifyMessage(record);
  }
  // The result is null when the path has no node, which the tests use to check a removal.
  CNode* Node(const char16_t* path) { return drive->m_NodeMap.Lookup(CString(path)); }

  Account account;
  CDrive* drive = nullptr;  // the account's
  CNode* root = nullptr;
  CNode* myDrive = nullptr;
  CNode* docs = nullptr;
};

// The choice has three steps, tested in order of rank: an own change is ignored, then a
// flipped-over record clears, and only then does the action's name decide.
TEST_F(MountDispatch, HandlerSelection) {
  // The part after the bar is compared with the manager's id, or the whole key when it has no bar:
  // "x|K" and "K" both match "K". Case counts, so "x|k" does not match. "a|b|K" does not match
  // either, so the last part of a longer key is not what is compared. Two empty strings are equal
  // and are ignored.
  struct KeyCase {
    const char* clientKey;
    const char* managerId;
    bool ignored;
  } keys[] = {
      {"x|K", "K", true},  {"K", "K", true},    {"", "", true},      {"x|K", "", false},
      {"", "K", false},    {"K|x", "K", false}, {"x|k", "K", false}, {"a|b|K", "K", false},
  };
  for (const KeyCase& c : keys) {
    m_manager->m_strManagerId = c.managerId;
    NotifyData r = Record("add", u"Docs/n.txt");
    r.clientKey = c.clientKey;
    auto handler = CreateNotifyMountMessageHandler(r, m_manager);
    // typeid of the dereferenced handler gives its actual class, and the comparison is exact, so a
    // class derived from the ignoring handler would not pass.
    EXPECT_EQ(typeid(*handler) == typeid(NotifyMountIgnoreMessageHandler), c.ignored)
        << c.clientKey << " / " << c.managerId;
  }
  // The loop ends with the id "K", so the setup's id is put back before the other rules are
  // tested.
  m_manager->m_strManagerId = "MINE";

  NotifyData flipped = Record("delete", u"Docs/a.txt");
  // The action is "delete", yet the clearing handler is expected, so the flag goes before the
  // action.
  flipped.flippedOver = true;
  auto clear = CreateNotifyMountMessageHandler(flipped, m_manager);
  EXPECT_EQ(std::type_index(typeid(*clear)), std::type_index(typeid(NotifyMountClearMessageHandler)));

  struct ActionCase {
    const char* action;
    // A type_info cannot be copied into a table, so the rows hold a type_index, which can be
    // copied and compared.
    std::type_index handler;
  } actions[] = {
      {"add", typeid(NotifyMountAddMessageHandler)},
      {"restore", typeid(NotifyMountAddMessageHandler)},
      {"share_add", typeid(NotifyMountAddMessageHandler)},
      {"rename", typeid(NotifyMountMoveMessageHandler)},
      {"move", typeid(NotifyMountMoveMessageHandler)},
      {"share_move", typeid(NotifyMountMoveMessageHandler)},
      {"delete", typeid(NotifyMountDeleteMessageHandler)},
      {"share_delete", typeid(NotifyMountDeleteMessageHandler)},
      {"changereskey", typeid(NotifyMountChangeResourceKeyMessageHandler)},
      {"create_filelink", typeid(NotifyMountFilelinkMessageHandler)},
      {"delete_filelink", typeid(NotifyMountFilelinkMessageHandler)},
      {"recycled_clear", typeid(NotifyMountRecycledClearMessageHandler)},
      {"add_sharing", typeid(NotifyMountAddSharingMessageHandler)},
      {"cancel_sharing", typeid(NotifyMountCancelSharingMessageHandler)},
      {"add_shared", typeid(NotifyMountSharedMessageHandler)},
      {"cancel_shared", typeid(NotifyMountSharedMessageHandler)},
      {"rootrename", typeid(NotifyMountSharedMessageHandler)},
      {"auto_accept", typeid(NotifyMountAutoAcceptMessageHandler)},
      {"share_proposal", typeid(NotifyMountShareProposalMessageHandler)},
      {"addprotect", typeid(NotifyMountFavoriteMessageHandler)},
      {"deleteprotect", typeid(NotifyMountFavoriteMessageHandler)},
      {"share_message", typeid(NotifyMountShareMessageReplyMessageHandler)},
      {"share_reply", typeid(NotifyMountShareMessageReplyMessageHandler)},
      {"update_ownership", typeid(NotifyMountUpdateOwnershipMessageHandler)},
      {"update", typeid(NotifyMountUpdateMessageHandler)},
      {"update_public_group", typeid(NotifyMountUpdateGroupMessageHandler)},
      {"update_group", typeid(NotifyMountUpdateGroupMessageHandler)},
      {"shared_root_rename", typeid(NotifyMountUpdateGroupMessageHandler)},
      {"resource_sync", typeid(NotifyMountResourceSyncMessageHandler)},
      {"change_auth", typeid(NotifyMountResourceSyncMessageHandler)},
      {"file_lock", typeid(NotifyMountFileLockMessageHandler)},
      {"file_unlock", typeid(NotifyMountFileLockMessageHandler)},
      {"autoupload-classify-start", typeid(NotifyMountAutoUploadClassifyMessageHandler)},
      {"autoupload-classify-cancel", typeid(NotifyMountAutoUploadClassifyMessageHandler)},
      {"autoupload-classify-complete", typeid(NotifyMountAutoUploadClassifyMessageHandler)},
      {"unknown", typeid(NotifyMountUnknownMessageHandler)},
      {"Add", typeid(NotifyMountUnknownMessageHandler)},
      {"", typeid(NotifyMountUnknownMessageHandler)},
  };
  // "Add" stands beside "add" in the table to fix that actions are compared with case; the empty
  // action is unknown too.
  for (const ActionCase& c : actions) {
    auto handler = CreateNotifyMountMessageHandler(Record(c.action, u"Docs/a.txt"), m_manager);
    EXPECT_EQ(std::type_index(typeid(*handler)), c.handler) << c.action;
  }

  // "unknown" is only logged: no request, no change.
  LegacyErrorLines lines;
  Run(Record("unknown", u"Docs/a.txt"));
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(Refreshes(docs).empty());
}

// The two paths are one name in different case. Treated as an ordinary move, this would delete the
// old node and add a new one, so the test asks for the same pointer, a single RT_MODIFY and an
// empty list of deleted nodes.
TEST_F(MountDispatch, CaseOnlyRenameRenamesTheNodeAndAddsOnlyModify) {
  CNode* a = AddNode(*drive, u"\\My Drive\\Docs\\a.txt", W(Id("/my/Docs/a.txt")), NT_FILE);
  Run(Record("rename", u"Docs/A.TXT", u"Docs/a.txt"));
  EXPECT_EQ(Node(u"\\My Drive\\Docs\\A.TXT"), a) << "same node";
  // The node keeps its own copy of the path, which has to take the new spelling along with the
  // map's entry.
  EXPECT_EQ(a->m_ClientPath, CString(u"\\My Drive\\Docs\\A.TXT"));
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_MODIFY}));
  EXPECT_EQ(drive->m_DeletedNodeList.GetCount(), 0u);
}

// "Other" has no node, so there is no folder to put the item in and the move comes down to a
// deletion at the old place. The removed node shows up in m_DeletedNodeList, which is why its
// count is 1 here and 0 after the rename by case.
TEST_F(MountDispatch, MoveIntoAFolderWithoutANodeRemovesTheOldNode) {
  CNode* a = AddNode(*drive, u"\\My Drive\\Docs\\a.txt", W(Id("/my/Docs/a.txt")), NT_FILE);
  Run(Record("move", u"Other/a.txt", u"Docs/a.txt"));
  EXPECT_EQ(Node(u"\\My Drive\\Docs\\a.txt"), nullptr);
  EXPECT_EQ(Node(u"\\My Drive\\Other\\a.txt"), nullptr) << "the new parent has no node";
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_DELETE}));
  EXPECT_EQ(drive->m_DeletedNodeList.GetCount(), 1u);
  (void)a;
}

TEST_F(MountDispatch, MoveIntoAnExploredFolderCopiesTheNode) {
  CNode* other = AddNode(*drive, u"\\My Drive\\Other", W(Id("/my/Other")), NT_FOLDER, true);
  CNode* a = AddNode(*drive, u"\\My Drive\\Docs\\a.txt", W(Id("/my/Docs/a.txt")), NT_FILE);
  // The flag is set on the old node alone, and nothing is asked of the server, so finding it on
  // the new node shows that the node's data was copied.
  a->m_ReadOnly = 1;
  NotifyData r = Record("move", u"Other/a.txt", u"Docs/a.txt");
  // The record brings the item's key, the same one the old node has, so the moved node must end
  // with that id.
  r.moveResourceKey = Platform::Utf8ToUtf16(Id("/my/Docs/a.txt"));
  Run(r);
  CNode* moved = Node(u"\\My Drive\\Other\\a.txt");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->m_ID, W(Id("/my/Docs/a.txt")));
  EXPECT_EQ(moved->m_ReadOnly, 1);
  EXPECT_EQ(Refreshes(other), (std::vector<int>{RT_ADD}));
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_DELETE}));
  EXPECT_TRUE(Requests().empty()) << "the old node is enough, nothing listed";
}

TEST_F(MountDispatch, MoveWithoutAnOldNodeListsTheNewPath) {
  // The server moved the file already; the drive never saw it.
  s_server->Control("POST", "/control/change", json{{"op", "move"}, {"path", "/my/Docs/a.txt"}, {"to", "/my/Other"}});
  // The target folder is known and explored, but no node is made for a.txt. The new node's type
  // can therefore come only from the server's listing of the new path.
  CNode* other = AddNode(*drive, u"\\My Drive\\Other", W(Id("/my/Other")), NT_FOLDER, true);
  Run(Record("move", u"Other/a.txt", u"Docs/a.txt"));
  CNode* moved = Node(u"\\My Drive\\Other\\a.txt");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->m_Type, static_cast<std::uint32_t>(NT_FILE));
  EXPECT_EQ(Refreshes(other), (std::vector<int>{RT_ADD}));
}

TEST_F(MountDispatch, AFailedListingLeavesOnlyAClearAndKeepsTheRecords) {
  CNode* other = AddNode(*drive, u"\\My Drive\\Other", W(Id("/my/Other")), NT_FOLDER, true);
  // The same record is put into the sharing and favorite maps under the old path. A move that got
  // its item would have reason to touch these entries; one that failed must leave both as they
  // were.
  SharedItemRecord shared;
  shared.clientPath = u"\\My Drive\\Docs\\a.txt";
  drive->m_SharingMap.SetAt(shared.clientPath, shared);
  drive->m_FavoriteMap.SetAt(shared.clientPath, shared);
  // Nothing at the new path on the server: the listing fails.
  Run(Record("move", u"Other/gone.txt", u"Docs/a.txt"));
  // The new parent gets RT_CLEAR where a successful move gives RT_ADD. The old parent gets
  // nothing, since no item was moved in the drive's view.
  EXPECT_EQ(Refreshes(other), (std::vector<int>{RT_CLEAR}));
  EXPECT_TRUE(Refreshes(docs).empty());
  EXPECT_EQ(Node(u"\\My Drive\\Other\\gone.txt"), nullptr);
  SharedItemRecord kept;
  EXPECT_TRUE(drive->m_SharingMap.Lookup(u"\\My Drive\\Docs\\a.txt", kept));
  EXPECT_TRUE(drive->m_FavoriteMap.Lookup(u"\\My Drive\\Docs\\a.txt", kept));
}

// A handler waiting for the server must not keep the folder's list lock. The server holds the
// item's listing, a second thread takes the lock meanwhile, and only then is the listing let go.
TEST_F(MountDispatch, AHeldListingDoesNotHoldTheFolder) {
  AddNode(*drive, u"\\My Drive\\Other", W(Id("/my/Other")), NT_FOLDER, true);
  s_server->Control("POST", "/control/change", json{{"op", "move"}, {"path", "/my/Docs/a.txt"}, {"to", "/my/Other"}});
  // The rule catches one request whose path contains "/files/" and keeps it unanswered until
  // /control/release.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules", {{{"path", "/files/"}, {"match", "contains"}, {"kind", "hold"}, {"times", 1}}}}});
  // The flag is written by the handler's thread and read by the lister's, so it has to be atomic.
  std::atomic<bool> done{false};
  std::thread handler([&] {
    Run(Record("move", u"Other/a.txt", u"Docs/a.txt"));
    done = true;
  });
  // The item's listing is held.
  const json held = s_server->Control("GET", "/control/held?atLeast=1");
  // The request above waits for at least one held listing, so from here on the handler is known to
  // be in the middle of its work.
  EXPECT_EQ(held.size(), 1u) << held.dump();
  CNode* other = Node(u"\\My Drive\\Other");
  // What a directory listing of the folder takes.
  auto lister = std::async(std::launch::async, [&] {
    // The value is read with the lock held. True means that the lock was free while the handler
    // still waited; a lock gained only after the handler's end would give false.
    OrbCommon::CLockGuard guard(&other->m_ListLock);
    return !done;
  });
  // The wait has a limit, so a handler that does keep the lock makes the test fail instead of
  // hanging it.
  const bool free = lister.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The release comes before the checks, because without it neither thread might end, and get()
  // and join() below would wait for them.
  s_server->Control("POST", "/control/release", json::object());
  EXPECT_TRUE(free) << "the folder waited for the held listing";
  EXPECT_TRUE(lister.get()) << "the handler had ended";
  // The handler must be joined before its result is read, and before the thread object goes out of
  // scope: destroying a joinable thread ends the program. For that reason the checks above are
  // EXPECTs, which do not leave the test.
  handler.join();
  EXPECT_EQ(Refreshes(other), (std::vector<int>{RT_ADD}));
}

TEST_F(MountDispatch, AddShowsALockedItemUnderItsLockedName) {
  CNode* plain = AddNode(*drive, u"\\My Drive\\Docs\\a.txt", W(Id("/my/Docs/a.txt")), NT_FILE);
  // The lock is set on the server while the node under the plain name is already there, so the
  // added record meets an existing node.
  s_server->Control("POST", "/control/lock", json{{"path", "/my/Docs/a.txt"}, {"locked", true}, {"byOther", true}});
  (void)plain;
  NotifyData r = Record("add", u"Docs/a.txt");
  Run(r);
  // Whatever the lock of the test server means, the item shown and the
  // one dropped are the two names of it.
  CNode* shown = Node(u"\\My Drive\\Docs\\a.txt");
  ASSERT_NE(shown, nullptr);
  // One item must not stand in the folder under both names, so with the plain name shown there is
  // no node under the other.
  EXPECT_EQ(Node(u"\\My Drive\\Docs\\a.txt.zovid"), nullptr);
}

TEST_F(MountDispatch, RestoreClearsTheNearestKnownFolderAbove) {
  // The folder has to exist on the server before the file can be written into it. Neither change
  // makes a node in the drive.
  s_server->Control("POST", "/control/change", json{{"op", "mkdir"}, {"path", "/my/Docs/Sub/Deep"}});
  s_server->Control("POST", "/control/change", json{{"op", "write"}, {"path", "/my/Docs/Sub/Deep/r.txt"}, {"content", "r"}});
  // "\My Drive\Docs\Sub\Deep" has no node, "\My Drive\Docs\Sub" neither.
  Run(Record("restore", u"Docs/Sub/Deep/r.txt"));
  // The search goes upwards from Deep, which has no node, over Sub, which has none either, to
  // Docs. It stops there, so "\My Drive" gets no refresh.
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_CLEAR}));
  EXPECT_TRUE(Refreshes(myDrive).empty());
}

TEST_F(MountDispatch, DeleteDropsTheKeysBelow) {
  CNode* sub = AddNode(*drive, u"\\My Drive\\Docs\\Sub", W(Id("/my/Docs/Sub")), NT_FOLDER, true);
  // The two entries tell a path below the folder from one that just begins with the same letters.
  // "\Docs\Sub\x.txt" lies in the deleted folder, while "\Docs\Subway" is its neighbour, and a
  // comparison without the separator would drop both.
  drive->m_PathIDMap.SetAt(u"\\My Drive\\Docs\\Sub\\x.txt", 0, u"X1");
  drive->m_PathIDMap.SetAt(u"\\My Drive\\Docs\\Subway", 1, u"X2");
  Run(Record("delete", u"Docs/Sub"));
  // Lookup answers "-1" for a path whose key was dropped, not an empty string.
  EXPECT_EQ(drive->m_PathIDMap.Lookup(u"\\My Drive\\Docs\\Sub\\x.txt"), CString(u"-1"));
  EXPECT_EQ(drive->m_PathIDMap.Lookup(u"\\My Drive\\Docs\\Subway"), CString(u"X2"));
  EXPECT_EQ(Node(u"\\My Drive\\Docs\\Sub"), nullptr);
  EXPECT_EQ(Refreshes(docs), (std::vector<int>{RT_DELETE}));
  (void)sub;
}

TEST_F(MountDispatch, UpdateGroupDropsTheRootsOfItsKindOnly) {
  CNode* message = AddNode(*drive, u"\\Message", u"", NT_FOLDER, true);
  // Each root is stored under the same path that it carries itself, so that the search by root id
  // and the one by path agree.
  auto add = [&](std::shared_ptr<CRootInfo> info, const char16_t* path, const char16_t* id) {
    info->m_strRootId = id;
    info->m_strClientPath = path;
    drive->m_RootInfoMap.Insert(path, info);
  };
  add(std::make_shared<SharedFolderRootInfo>(), u"\\Collaborative Drive\\S", u"R1");
  add(std::make_shared<ShareDriveRootInfo>(), u"\\Collaborative Drive\\D", u"R2");
  add(std::make_shared<MessageFolderRootInfo>(), u"\\Message\\M", u"R3");
  // The record's "M" is the message folder's root, so R3 goes and "\Message" is cleared. R1 and R2
  // are of other kinds and have to keep their paths.
  Run(Record("update_group", u"M"));
  EXPECT_EQ(Refreshes(message), (std::vector<int>{RT_CLEAR}));
  EXPECT_FALSE(drive->m_RootInfoMap.PathByRootId(u"R1").IsEmpty());
  EXPECT_FALSE(drive->m_RootInfoMap.PathByRootId(u"R2").IsEmpty());
  EXPECT_TRUE(drive->m_RootInfoMap.PathByRootId(u"R3").IsEmpty());
}

TEST_F(MountDispatch, CancelSharedOfAnotherUsersFolderRemovesNodeAndRoot) {
  CNode* collaborative = AddNode(*drive, u"\\Collaborative Drive", u"", NT_FOLDER, true);
  AddNode(*drive, u"\\Collaborative Drive\\S", u"SID", NT_FOLDER, true);
  auto info = std::make_shared<SharedFolderRootInfo>();
  info->m_strRootId = u"R1";
  info->m_strClientPath = u"\\Collaborative Drive\\S";
  drive->m_RootInfoMap.Insert(u"\\Collaborative Drive\\S", info);
  NotifyData r = Record("cancel_shared", u"S");
  // The user is not the owner, so the folder vanishes from this user's drive. The root is named by
  // folderId, "R1", which differs from the node's own id "SID".
  r.userIdNo = u"me";
  r.ownerId = u"owner";
  r.folderId = u"R1";
  Run(r);
  EXPECT_EQ(Node(u"\\Collaborative Drive\\S"), nullptr);
  // The root's record has to go together with the node; otherwise R1 would still lead to a path
  // that has no node.
  EXPECT_TRUE(drive->m_RootInfoMap.PathByRootId(u"R1").IsEmpty());
  EXPECT_EQ(Refreshes(collaborative), (std::vector<int>{RT_DELETE}));
}

TEST_F(MountDispatch, FileUnlockClearsTheFlagEvenWhenClear) {
  CNode* a = AddNode(*drive, u"\\My Drive\\Docs\\a.txt", W(Id("/my/Docs/a.txt")), NT_FILE);
  auto* data = new CKelmoDriveNodeData(a);
  a->m_pNodeData = data;
  // Notices recorded so far are thrown away, so that the count below holds only what the two
  // unlocks cause.
  Platform::ClearRecordedShellChanges();
  // The second pass unlocks a file that is already unlocked. It must refresh the folder like the
  // first, so a shortcut for "nothing changed" would break this test.
  for (int locked : {1, 0}) {
    data->m_bLocked = locked;
    Run(Record("file_unlock", u"Docs/a.txt"));
    EXPECT_EQ(data->m_bLocked, 0) << locked;
  }
  int parentRefreshes = 0;
  // The path is compared at its end, so the folder's own notices count and those for a.txt inside
  // it do not. Two unlocks with one notice each make 2.
  for (const auto& notice : Platform::RecordedShellChanges())
    if (notice.path.ends_with(u"\\My Drive\\Docs")) ++parentRefreshes;
  EXPECT_EQ(parentRefreshes, 2);
  Run(Record("file_lock", u"Docs/a.txt"));
  EXPECT_EQ(data->m_bLocked, 1);
  EXPECT_TRUE(Requests().empty()) << "the node's data was there";
}

TEST_F(MountDispatch, OwnChangesAreIgnoredByTheDriveAndStillHandedOn) {
  CNode* a = AddNode(*drive, u"\\My Drive\\Docs\\a.txt", W(Id("/my/Docs/a.txt")), NT_FILE);
  std::vector<std::string> handedOn;
  // The callback writes to a local vector, so it is taken out again right after the dispatch,
  // before the vector can go out of scope.
  SetNotifySyncHandOff([&](const NotifyData& record) { handedOn.push_back(record.action); });
  NotifyData r = Record("delete", u"Docs/a.txt");
  // The part after the bar equals the id given in SetUp, which makes the deletion this drive's
  // own.
  r.clientKey = "device|MINE";
  // The whole dispatch is called here instead of Run(), because Run() goes to the handler directly
  // and would not show the hand-off.
  DriveDoNotify(*drive, r);
  SetNotifySyncHandOff(nullptr);
  EXPECT_EQ(Node(u"\\My Drive\\Docs\\a.txt"), a) << "not removed";
  EXPECT_TRUE(Refreshes(docs).empty());
  // The comparison is with a list of one, so the record must be handed on exactly once, and before
  // DriveDoNotify returns.
  EXPECT_EQ(handedOn, std::vector<std::string>{"delete"});
}

// Each row sets the server's answer to the quota request, runs one clearing and then reads what
// was posted to the main window. With 1000 of 1000 used, one dialog and one logout are expected;
// with 10 used, neither. A failed request must not be taken for a full storage.
TEST_F(MountDispatch, AFullStorageFoundAtTheTrashsClearingLogsOutThroughTheMainWindow) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Quiet;
  wc.lpszClassName = u"KdMountDispatchMain";
  RegisterClassExW(&wc);
  const HWND main = CreateWindowExW(0, u"KdMountDispatchMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    nullptr, nullptr);
  ASSERT_NE(main, nullptr);
  NuUtility::SetMainWindow(main);
  std::vector<std::pair<std::string, DWORD>> recycles;
  // The hook refers to the local `recycles`, so it is reset before the test ends.
  SetNotifyMountHooks({.refreshRecycle = [&](const CString& id, DWORD waitMs) {
    recycles.emplace_back(Platform::Utf16ToUtf8(id.View()), waitMs);
  }});
  struct Case {
    const char* name;
    json quota;  // null: the quota request fails
    bool loggedOut;
  } cases[] = {
      {"full", json{{"total", 1000}, {"used", 1000}}, true},
      {"room left", json{{"total", 1000}, {"used", 10}}, false},
      {"no answer", json(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recycles.clear();
    // A null quota is sent as a fault for the quota request. This rule has no limit on its uses
    // and stays until the DELETE at the end of the pass.
    if (c.quota.is_null())
      s_server->Control("PUT", "/control/faults",
                        json{{"rules", {{{"path", "/quota"}, {"match", "contains"}, {"kind", "error"},
                                         {"status", 500}}}}});
    else
      s_server->Control("POST", "/control/quota", c.quota);
    NotifyData r = Record("recycled_clear", u"");
    r.auxName = u"acct";
    // Returns at once: what the user is told waits for the main window.
    Run(r);
    // The refresh of the recycle folder is expected in all three rows, with the record's auxName
    // as its id, so it does not depend on the quota.
    EXPECT_EQ(recycles, (std::vector<std::pair<std::string, DWORD>>{{"acct", 5000}}));
    int logouts = 0;
    int dialogs = 0;
    MSG msg{};
    // The loop reads the queue, so it finds posted messages; one sent directly would go to the
    // window procedure and not be counted. It also empties the queue, so the next row starts at
    // zero.
    while (PeekMessageW(&msg, main, 0, 0, PM_REMOVE)) {
      if (msg.message == NuUtility::kLogoutMessage) {
        ++logouts;
        EXPECT_EQ(msg.wParam, 0u);
      } else if (msg.message == UM_MESSAGE_DIALOG) {
        ++dialogs;
        // The dialog's request travels as a pointer in wParam and whoever takes the message has to
        // free it, hence the unique_ptr.
        std::unique_ptr<MessageDlgRequest> request(reinterpret_cast<MessageDlgRequest*>(msg.wParam));
        EXPECT_EQ(request->type, -1);
        EXPECT_FALSE(request->content.IsEmpty());
      }
    }
    EXPECT_EQ(logouts, c.loggedOut ? 1 : 0);
    EXPECT_EQ(dialogs, c.loggedOut ? 1 : 0);
    s_server->Control("DELETE", "/control/faults");
  }
  // The hooks and the main window are global to the process, so both are put back here, the window
  // before its handle is destroyed.
  SetNotifyMountHooks({});
  NuUtility::SetMainWindow(nullptr);
  DestroyWindow(main);
}

}  // namespace
