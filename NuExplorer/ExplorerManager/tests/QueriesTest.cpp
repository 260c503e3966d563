// Routing by client name and the queries the hub answers itself, over the
// real main pipe with the company drive of the test server as the active one.
#include <gtest/gtest.h>

#include "HubFixture.h"
#include "NuExplorer/FileManager/tests/TestServerManager.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/RootInfo.h"

namespace {

using namespace hub_test;

// Talks to the hub as its shell clients do and compares the answers byte by byte. The builders at
// the top lay out requests and expected records, and the fixture's helpers carry them over the
// main pipe under a client name, which decides who handles them. The tests put nodes, root records
// and listings on the active drive and then query them. Some change the drive's kind or its server
// manager halfway, so the order of the checks inside a test matters.
Bytes ThumbnailRequest(INT32 type, const Bytes& body = {}) { return Cat(Cat(Int32(type), Int32(0)), body); }
// A context-menu or overlay message: a number that has to suit the client (109 for the context
// menu, 101 for the overlay), the command's name, then its own fields.
Bytes Envelope(INT32 magic, const std::u16string& command, const Bytes& body = {}) {
  return Cat(Cat(Int32(magic), Wide(command)), body);
}
// Takes a copy, so that constant records can be passed to Serialize. The expected bytes come from
// the record's own serializer, so the tests compare field values and do not fix the layout.
Bytes AttributeBytes(ShellItemAttribute record) {
  return Stored([&](CArchive& ar) { record.Serialize(ar); });
}
// A frame shorter than its header, such as the empty result of an unanswered exchange, gives an
// empty payload; without the check the range would start past its end.
Bytes ReplyPayload(const Bytes& frame) {
  return frame.size() < OrbPipe::kFrameHeaderSize ? Bytes() : Bytes(frame.begin() + OrbPipe::kFrameHeaderSize, frame.end());
}

class HubQueries : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    // Released when SetUp returns, before a test sends a request that may need the same lock.
    OrbCommon::CLockGuard guard(&m_manager->m_ExplorerInformation.m_Lock);
    m_manager->m_ExplorerInformation.m_KelmoDriveRoots.AddTail(kMount);
  }
};

TEST_F(HubQueries, FramesAreRoutedByTheClientsName) {
  Counter ui, trash;
  m_manager->SetReceivers({.uiRequest = [&](UINT32, OrbPipe::OverlappedSession*, std::span<const BYTE>) { ui.Add(); },
                           .trashView = [&](UINT32, OrbPipe::OverlappedSession*, std::span<const BYTE>) { trash.Add(); }});
  const Bytes driveInfo = ThumbnailRequest(1);
  const Bytes query = Envelope(109, u"CONTEXTMENU_QUERY_ATTRIBUTE", Wide(u"W:\\none"));
  const Bytes overlayQuery = Envelope(101, u"OVERLAYICON_QUERY_ATTRIBUTE", Wide(u"W:\\none"));
  // W:\none has no node, so a query that is served brings back the default record. Getting a reply
  // at all is the proof that the name was routed.
  const Bytes defaults = AttributeBytes(ShellItemAttribute());
  // Names that claim no kind of client, or a kind by a prefix they do not
  // hold whole, are dropped: nothing answers them.
  for (const char16_t* name : {u"KelmoDriveThumbnailProvider", u"Recycle", u"Other_client", u""})
    EXPECT_TRUE(Exchange(name, driveInfo).empty()) << Platform::Utf16ToUtf8(name);
  EXPECT_EQ(ReplyPayload(Exchange(u"KelmoDriveThumbnailProvider_1", driveInfo)),
            Cat(Cat(Cat(Cat(Int32(5), Int32(0)), Int64(1)), Wide(u"W:")), Narrow(tstest::TestServer::kCookie)));
  EXPECT_EQ(ReplyPayload(Exchange(u"ContextMenu_1", query)), defaults);
  EXPECT_EQ(ReplyPayload(Exchange(u"OverlayIcon_1", overlayQuery)), defaults);
  // Exactly "Recycle_" is the trash view's.
  SendOnly(u"Recycle_", Bytes{1});
  EXPECT_TRUE(trash.WaitFor(1));
  SendOnly(u"TAVVO_KELMO_DRIVE_UI", Bytes{'{', '}'});
  EXPECT_TRUE(ui.WaitFor(1));
  // A second start asking for the tray: one 3141, even with no payload.
  SendOnly(u"AntiDuplicate_", Bytes{});
  EXPECT_TRUE(m_window.WaitFor(3141, 1));
  // The wait is satisfied by one message or more; this check rules out a second one.
  EXPECT_EQ(m_window.Count(3141), 1);
  EXPECT_EQ(ui.Get() + trash.Get(), 2) << "nothing else reached the receivers";
}

TEST_F(HubQueries, WhileTheProgramQuitsUIRequestsAreRefusedAndLogged) {
  Counter ui;
  m_manager->SetReceivers({.uiRequest = [&](UINT32, OrbPipe::OverlappedSession*, std::span<const BYTE>) { ui.Add(); }});
  // Set after the receiver is in place, so the refusal comes from the flag and not from a missing
  // receiver.
  MainWindow::SetExiting(true);
  const std::string text = R"({"action":"getVersion","detail":null})";
  const std::string line = "WARN UI: KelmoDriveExplorer refuse response to pipe msg: " + text + " because it is exiting.";
  SendOnly(u"TAVVO_KELMO_DRIVE_UI", Bytes(text.begin(), text.end()));
  EXPECT_TRUE(LogRecords::Get().WaitFor(line));
  EXPECT_EQ(LogRecords::Get().Count(line), 1);
  // Means something only after the wait for the log line, which shows that the request has been
  // dealt with.
  EXPECT_EQ(ui.Get(), 0);
}

// A bad payload is paired with a request the same client does get answered, so the answer that
// arrives shows that the session outlived the bad message.
TEST_F(HubQueries, MalformedMessagesAreDroppedAndTheSessionGoesOn) {
  const Bytes good = Envelope(109, u"CONTEXTMENU_QUERY_ATTRIBUTE", Wide(u"W:\\x"));
  // The form in which an MFC archive introduces a class: the tag FFFF, a schema word, the name's
  // length of 0A and the ten letters of CTrashInfo. The selection holds objects of another class,
  // so reading it has to stop here.
  const Bytes classRecord = {0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00, 'C', 'T', 'r', 'a', 's', 'h', 'I', 'n', 'f', 'o'};
  // Two rows announce more text than they hold: the path claims 7FFFFFFF characters and has none,
  // the truncated command claims 40 hex, or 64, and has one. Neither length may be taken at its
  // word.
  struct Case {
    const char* what;
    std::u16string client;
    Bytes payload;
  } cases[] = {
      {"truncated header", u"KelmoDriveThumbnailProvider_2", Int32(2)},
      {"path longer than the message", u"KelmoDriveThumbnailProvider_2",
       Cat(ThumbnailRequest(2), {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
      {"truncated command", u"ContextMenu_1", Cat(Int32(109), {0xFF, 0xFE, 0xFF, 0x40, 'C', 0})},
      {"foreign class in the selection", u"ContextMenu_1",
       Cat(Cat(Envelope(109, u"CONTEXTMENU_INVOKE_COMMAND", Cat(Int32(1), Wide(u"W:\\"))), {0x01, 0x00}), classRecord)},
      {"unknown thumbnail type", u"KelmoDriveThumbnailProvider_2", ThumbnailRequest(9)},
      {"unknown context-menu command", u"ContextMenu_1", Envelope(109, u"CONTEXTMENU_OTHER")},
      {"overlay magic 100", u"OverlayIcon_1", Envelope(100, u"OVERLAYICON_QUERY_ATTRIBUTE", Wide(u"W:\\x"))},
  };
  for (const Case& c : cases) {
    // Picks a follow-up that suits the row's client, as a valid request of another kind would go
    // unanswered too and prove nothing.
    const Bytes next = c.client.starts_with(u"Kelmo") ? ThumbnailRequest(1)
                       : c.client.starts_with(u"Overlay") ? Envelope(101, u"OVERLAYICON_QUERY_ATTRIBUTE", Wide(u"W:\\x"))
                                                          : good;
    EXPECT_TRUE(Unanswered(c.client, c.payload, next)) << c.what;
  }
  // The invoke row breaks off inside its selection, and nothing of it may stay in the stored
  // result.
  EXPECT_TRUE(m_manager->m_ContextMenuResult.m_ItemList.IsEmpty());
  // A frame longer than the main pipe's 4 MiB ends the session.
  HANDLE pipe = OpenMainPipe();
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  Bytes header(OrbPipe::kFrameHeaderSize);
  // 4u << 20 is 4194304, so this is the smallest length over the limit. The header goes out
  // without a payload: the hub has to end the session on the announced length alone, not wait for
  // the bytes.
  OrbPipe::WriteFrameHeader({1, 0, OrbPipe::kFrameKindData, 0, (4u << 20) + 1}, header.data());
  const Bytes stream = Cat(Hello(u"ContextMenu_1"), header);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(pipe, stream.data(), static_cast<DWORD>(stream.size()), &n, nullptr));
  BYTE byte;
  EXPECT_FALSE(ReadFile(pipe, &byte, 1, &n, nullptr) && n > 0) << "the server closes the session";
  CloseHandle(pipe);
}

TEST_F(HubQueries, ThumbnailRequestsAreAnsweredFromTheActiveDrive) {
  CKelmoDriveNodeData* data = AddNode(u"\\My Drive\\p.png", 1);
  data->m_pOwner->m_DownloadUrl = u"https://api.kelmo.localhost/dl/p";
  data->m_bHasThumbnail = 1;
  CKelmoDriveNodeData* plain = AddNode(u"\\My Drive\\q.txt", 1);
  plain->m_pOwner->m_DownloadUrl = u"https://api.kelmo.localhost/dl/q";
  // What an item reply carries when there is no item: two empty strings and a closing byte that is
  // 1 even though the request failed.
  const Bytes emptyItem = Cat(Cat(Wide(u""), Wide(u"")), {0x01});
  // A reply's type is the request's plus 4, so 2 is answered by 6, 3 by 7 and 4 by 8. The result
  // follows, 0 or -1. A failed list still carries its count, as 0.
  struct Case {
    const char* what;
    Bytes request;
    Bytes reply;
  } cases[] = {
      {"item with a thumbnail", ThumbnailRequest(2, Wide(u"W:\\My Drive\\p.png")),
       Cat(Cat(Cat(Cat(Int32(6), Int32(0)), Wide(u"W:\\My Drive\\p.png")), Wide(u"https://api.kelmo.localhost/dl/p")),
           {0x01})},
      {"item without", ThumbnailRequest(2, Wide(u"W:\\My Drive\\q.txt")),
       Cat(Cat(Cat(Cat(Int32(6), Int32(0)), Wide(u"W:\\My Drive\\q.txt")), Wide(u"https://api.kelmo.localhost/dl/q")),
           {0x00})},
      {"item the server does not know", ThumbnailRequest(2, Wide(u"W:\\My Drive\\none.png")),
       Cat(Cat(Int32(6), Int32(-1)), emptyItem)},
      {"folder list of a company drive", ThumbnailRequest(3, Wide(u"W:\\My Drive")),
       Cat(Cat(Int32(7), Int32(-1)), Int64(0))},
      {"around items", ThumbnailRequest(4, Cat(Wide(u"W:\\My Drive\\a.jpg"), Int32(10))),
       Cat(Cat(Cat(Cat(Int32(8), Int32(0)), Int64(2)), Wide(u"W:\\My Drive\\b.jpg")), Wide(u"W:\\My Drive\\c.jpg"))},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(u"KelmoDriveThumbnailProvider_3", c.request), c.reply) << c.what;
  {
    // The block gives the lock back before the next requests are sent, whose handling may need it
    // to record a call.
    std::lock_guard<std::mutex> guard(m_lock);
    ASSERT_EQ(m_aroundCalls.size(), 1u);
    // The drive letter has been taken off by the time the call arrives: W:\My Drive\a.jpg has
    // become \My Drive\a.jpg.
    EXPECT_EQ(m_aroundCalls[0].first, CString(u"\\My Drive\\a.jpg"));
    EXPECT_EQ(m_aroundCalls[0].second, 10);
  }
  // A consumer-storage drive answers the company drive's requests unserved.
  Drive()->m_dwDriveKind = kDriveKindQuillet;
  EXPECT_EQ(Ask(u"KelmoDriveThumbnailProvider_3", ThumbnailRequest(4, Cat(Wide(u"W:\\a.jpg"), Int32(10)))),
            Cat(Cat(Int32(8), Int32(-1)), Int64(0)));
  // The first table row got an answer for this same path. The node is still there; the drive's
  // kind alone turns the reply into a failure.
  EXPECT_EQ(Ask(u"KelmoDriveThumbnailProvider_3", ThumbnailRequest(2, Wide(u"W:\\My Drive\\p.png"))),
            Cat(Cat(Int32(6), Int32(-1)), emptyItem));
  // The result stays 0 here, unlike the push without a cookie, which reports -1. No cookie follows
  // the count.
  EXPECT_EQ(Ask(u"KelmoDriveThumbnailProvider_3", ThumbnailRequest(1)), Cat(Cat(Int32(5), Int32(0)), Int64(0)))
      << "its mount points are left out";
  // Its folder list comes from its listing, the leading record first.
  TestServerManager listing;
  CResourceObject child;
  child.numericId = 7;
  child.modifiedTime = 99;
  child.SetResourceID(u"K7");
  child.path = u"\\Photos\\a.jpg";
  child.hasThumbnail = 1;
  child.thumbnailToken = u"t";
  // Listings are keyed by the folder's path without the drive letter. \Gone has no entry, which
  // makes the request for it fail further down.
  listing.records[u"\\Photos"] = {CResourceObject(), child};
  // The listing lives on this test's stack. The drive's own manager is kept here and put back
  // below, or the drive would be left with a pointer to a destroyed object.
  CServerManager* const own = Drive()->m_pServerManager;
  Drive()->m_pServerManager = &listing;
  // The leading record was given no path, yet the reply is expected to name \Photos: the requested
  // folder is filled in on the way.
  const Bytes leading = Cat(Cat(Cat(Cat(Int64(0), Int64(0)), Wide(u"")), Wide(u"\\Photos")), {0x00, 0x00});
  // The fields of a record in order: numeric id, modified time, resource id, path, two flag bytes
  // of which the second says whether there is a thumbnail, and the thumbnail token.
  const Bytes photo = Cat(Cat(Cat(Cat(Cat(Int64(7), Int64(99)), Wide(u"K7")), Wide(u"\\Photos\\a.jpg")), {0x00, 0x01}),
                          Wide(u"t"));
  // The count of 2 includes the leading record, so a folder with one photo does not give 1.
  EXPECT_EQ(Ask(u"KelmoDriveThumbnailProvider_3", ThumbnailRequest(3, Wide(u"W:\\Photos"))),
            Cat(Cat(Cat(Cat(Int32(7), Int32(0)), Int64(2)), Cat(leading, Wide(u""))), photo));
  EXPECT_EQ(Ask(u"KelmoDriveThumbnailProvider_3", ThumbnailRequest(3, Wide(u"W:\\Gone"))),
            Cat(Cat(Int32(7), Int32(-1)), Int64(0)));
  Drive()->m_pServerManager = own;
  m_noActiveDrive = true;
  EXPECT_EQ(Ask(u"KelmoDriveThumbnailProvider_3", ThumbnailRequest(3, Wide(u"W:\\"))),
            Cat(Cat(Int32(7), Int32(-1)), Int64(0)));
}

// The file lies below a share drive. The context menu's answer joins the node's own flags with
// values from the share drive's root record, while the overlay gets the node's part alone.
TEST_F(HubQueries, AttributeQueriesFillTheRecordFromTheNodeAndItsRoot) {
  CKelmoDriveNodeData* data = AddNode(u"\\Collaborative Drive\\Team\\doc.txt", 1);
  data->m_bShared = 1;
  // Comes back as m_bSharedFolderArea in the expected record; the text itself is not passed on.
  data->m_strDriveType = u"SHARED_FOLDER";
  data->m_bShareRoot = 1;
  data->m_bHasPermission = 1;
  data->m_bHasLink = 1;
  data->m_bLocked = 1;
  data->m_strFileType = u"DOC";
  data->m_bCanShareLink = 0;
  data->m_bHasFileRequest = 1;
  data->m_bCanMakeFileRequest = 0;
  data->m_strPermissionType = u"WRITE";
  data->m_pOwner->m_ReadOnly = 1;
  AddNode(u"\\Collaborative Drive\\Team", 2);
  auto share = std::make_shared<ShareDriveRootInfo>();
  share->m_strRootId = u"sd-team";
  share->m_nResourceLocation = 7;
  // Role 1 is expected back as m_bAdministrator, and the permission of 2 on the next line as
  // m_bWritable.
  share->m_nRole = 1;
  share->m_nPermission = 2;
  share->m_bUseLink = 1;
  Drive()->m_RootInfoMap.Insert(u"\\Collaborative Drive\\Team", share);
  // A node without node data. It has to give the defaults just as a missing node does, and must
  // not be read through a null pointer.
  CNode* bare = new CNode(u"\\My Drive\\bare", Drive());
  Drive()->m_NodeMap.SetAt(u"\\My Drive\\bare", bare);

  ShellItemAttribute fromNode;
  fromNode.m_bShared = 1;
  fromNode.m_bSharedFolderArea = 1;
  fromNode.m_bShareRoot = 1;
  fromNode.m_bHasPermission = 1;
  fromNode.m_bHasLink = 1;
  fromNode.m_bLocked = 1;
  fromNode.m_bReadOnly = 1;
  fromNode.m_strFileType = u"DOC";
  fromNode.m_bCanShareLink = 0;
  fromNode.m_bCanMakeFileRequest = 0;
  fromNode.m_strPermissionType = u"WRITE";
  ShellItemAttribute withRoot = fromNode;
  // This flag is set on the node and not on the root, yet it appears in the context menu's answer
  // alone, so it is missing from fromNode.
  withRoot.m_bHasFileRequest = 1;
  withRoot.m_nResourceLocation = 7;
  withRoot.m_bAdministrator = 1;
  withRoot.m_bUseLink = 1;
  withRoot.m_bWritable = 1;
  // Team is a node and also the key of the share drive's root record, so a query for the folder
  // itself picks up the root's values too.
  ShellItemAttribute folder;
  folder.m_bFolder = 1;
  folder.m_nResourceLocation = 7;
  folder.m_bAdministrator = 1;
  folder.m_bUseLink = 1;
  folder.m_bWritable = 1;
  ShellItemAttribute overlayFolder;
  overlayFolder.m_bFolder = 1;
  const ShellItemAttribute defaults;
  // The two clients treat a closing backslash differently. The context menu strips it, even when
  // doubled, and finds the folder Team; the overlay looks the path up as it came, finds no node
  // and answers with the defaults.
  struct Case {
    const char* what;
    std::u16string client;
    INT32 magic;
    std::u16string command;
    std::u16string path;
    const ShellItemAttribute* record;
  } cases[] = {
      {"context menu: node and share drive", u"ContextMenu_1", 109, u"CONTEXTMENU_QUERY_ATTRIBUTE",
       u"W:\\Collaborative Drive\\Team\\doc.txt", &withRoot},
      {"context menu: trailing backslashes go", u"ContextMenu_1", 109, u"CONTEXTMENU_QUERY_ATTRIBUTE",
       u"W:\\Collaborative Drive\\Team\\\\", &folder},
      {"context menu: drive root", u"ContextMenu_1", 109, u"CONTEXTMENU_QUERY_ATTRIBUTE", u"W:\\", &defaults},
      {"context menu: no node data", u"ContextMenu_1", 109, u"CONTEXTMENU_QUERY_ATTRIBUTE", u"W:\\My Drive\\bare",
       &defaults},
      {"overlay: node only", u"OverlayIcon_2", 101, u"OVERLAYICON_QUERY_ATTRIBUTE",
       u"W:\\Collaborative Drive\\Team\\doc.txt", &fromNode},
      {"overlay: trailing backslash kept", u"OverlayIcon_2", 101, u"OVERLAYICON_QUERY_ATTRIBUTE",
       u"W:\\Collaborative Drive\\Team\\", &defaults},
      {"overlay: folder", u"OverlayIcon_2", 101, u"OVERLAYICON_QUERY_ATTRIBUTE", u"W:\\Collaborative Drive\\Team",
       &overlayFolder},
      {"overlay: \"\\\" keeps the defaults", u"OverlayIcon_2", 101, u"OVERLAYICON_QUERY_ATTRIBUTE", u"W:\\", &defaults},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask(c.client, Envelope(c.magic, c.command, Wide(c.path))), AttributeBytes(*c.record)) << c.what;

  // The other root kinds: a collaborative drive's type and a shared folder's write permission.
  auto room = std::make_shared<MessageFolderRootInfo>();
  room->m_strRootId = u"cd-room";
  room->m_nResourceLocation = 3;
  room->m_nRole = 2;
  room->m_nPermission = 2;  // the room type ("GROUP")
  Drive()->m_RootInfoMap.Insert(u"\\Message\\Room", room);
  AddNode(u"\\Message\\Room\\m.txt", 1);
  auto shared = std::make_shared<SharedFolderRootInfo>();
  shared->m_strRootId = u"sf-s";
  shared->m_nResourceLocation = 4;
  shared->m_nPermission = 2;
  Drive()->m_RootInfoMap.Insert(u"\\Collaborative Drive\\S", shared);
  AddNode(u"\\Collaborative Drive\\S\\s.txt", 1);
  // For a message folder the permission field holds a type: its 2 arrives as m_nCollaborativeType
  // and m_bWritable keeps its default. The same 2 on the shared folder below means writable. The
  // room's role of 2 does not make an administrator, as 1 did for the share drive.
  ShellItemAttribute inRoom;
  inRoom.m_nResourceLocation = 3;
  inRoom.m_nCollaborativeType = 2;
  ShellItemAttribute inShared;
  inShared.m_nResourceLocation = 4;
  inShared.m_bWritable = 1;
  // Kept in a variable because the same bytes are sent again after the drive's kind has changed.
  // Node and root are still there then, so the different answer is due to the kind.
  const Bytes roomQuery = Envelope(109, u"CONTEXTMENU_QUERY_ATTRIBUTE", Wide(u"W:\\Message\\Room\\m.txt"));
  EXPECT_EQ(Ask(u"ContextMenu_1", roomQuery), AttributeBytes(inRoom));
  EXPECT_EQ(Ask(u"ContextMenu_1", Envelope(109, u"CONTEXTMENU_QUERY_ATTRIBUTE", Wide(u"W:\\Collaborative Drive\\S\\s.txt"))),
            AttributeBytes(inShared));
  // Another kind of drive: the defaults.
  Drive()->m_dwDriveKind = kDriveKindQuillet;
  EXPECT_EQ(Ask(u"ContextMenu_1", roomQuery), AttributeBytes(defaults));
}

TEST_F(HubQueries, RightClickGetsTheSnapshotAndAnInvokedCommandIsKept) {
  // Atomic, since the receiver may be called on one of the hub's threads while the test reads the
  // count.
  std::atomic<int> dispatched{0};
  m_manager->SetReceivers({.contextMenuCommand = [&] { ++dispatched; }});
  UINT length = 0;
  // The expected answer is built from the same drive information the hub uses, under the command
  // name CONTEXTMENU_SET. The buffer is copied and then released with free.
  BYTE* packet = m_manager->m_ExplorerInformation.MakePacket(u"CONTEXTMENU_SET", &length);
  const Bytes expected(packet, packet + length);
  std::free(packet);
  EXPECT_EQ(Ask(u"ContextMenu_4", Envelope(109, u"CONTEXTMENU_RIGHT_CLICK")), expected);

  CContextMenuResult chosen;
  chosen.m_nCommandId = 42;
  chosen.m_strFolder = u"W:\\My Drive";
  chosen.m_ItemList.AddTail(new CContextMenuNode(3, u"W:\\My Drive\\a.txt"));
  const Bytes invoke =
      Envelope(109, u"CONTEXTMENU_INVOKE_COMMAND", Stored([&](CArchive& ar) { chosen.Serialize(ar); }));
  // An invoked command gets no reply. The answer to the query sent after it shows that the command
  // has been handled, so the checks below need no wait of their own.
  EXPECT_TRUE(Unanswered(u"ContextMenu_4", invoke, Envelope(109, u"CONTEXTMENU_QUERY_ATTRIBUTE", Wide(u"W:\\x"))));
  EXPECT_EQ(dispatched.load(), 1);
  // The stored result is guarded by this lock, which is held until the test ends.
  OrbCommon::CLockGuard guard(&m_manager->m_ContextMenuLock);
  EXPECT_EQ(m_manager->m_ContextMenuResult.m_nCommandId, 42);
  // Ends the test on a wrong count, because GetHead below needs a list that is not empty.
  ASSERT_EQ(m_manager->m_ContextMenuResult.m_ItemList.GetCount(), 1);
  EXPECT_EQ(static_cast<CContextMenuNode*>(m_manager->m_ContextMenuResult.m_ItemList.GetHead())->m_strPath,
            CString(u"W:\\My Drive\\a.txt"));
}

}  // namespace
