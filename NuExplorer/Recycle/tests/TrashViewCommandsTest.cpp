// The trash view's requests over the main pipe, against the test server's
// trash, with dialogs that answer as each case says.
#include <gtest/gtest.h>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/Recycle/TrashViewCommands.h"
#include "NuExplorer/Recycle/tests/RecycleFixture.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbLog/tests/Capture.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Wait.h"

namespace {

using namespace recycle_test;

// Runs the requests through a real CExplorerManager pipe: the hub passes each payload to
// m_commands, whose replies go back through the hub's pipe server.
class TrashViewTest : public RecycleTest {
 protected:
  void SetUp() override {
    RecycleTest::SetUp();
    ExplorerManagerOptions options;
    options.programFolder = CString(Platform::FromNativePath(m_programs->Path()).c_str());
    m_hub = std::make_unique<CExplorerManager>(std::move(options));
  }
  // The hub goes first because its receiver calls into m_commands, which in turn refers to the
  // agent released by the base. Tests that loop over cases also call this directly, followed by
  // SetUp.
  void TearDown() override {
    m_hub.reset();
    m_commands.reset();
    RecycleTest::TearDown();
  }
  // The drive, the agent and the hub serving the view's requests.
  void Serve(std::uint32_t kind = kDriveKindQuillet) {
    MakeDrive(kind);
    TrashViewOptions options;
    // m_hub is looked up at the time of the reply, so the hub must exist for as long as the
    // commands can answer.
    options.reply = [this](OrbPipe::OverlappedSession* session, const std::vector<BYTE>& message, UINT32 command) {
      m_hub->PipeServer().Send(session, message.data(), static_cast<UINT32>(message.size()), command);
    };
    options.clipboardFiles = [this] { return m_clipboard; };
    m_commands = std::make_unique<TrashViewCommands>(*m_agent, std::move(options));
    ExplorerManagerReceivers receivers;
    receivers.trashView = [this](UINT32 command, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload) {
      m_commands->HandleRecycleRequest(command, session, payload);
    };
    // The receivers are in place before the pipe starts, so no request can arrive without a
    // handler.
    m_hub->SetReceivers(std::move(receivers));
    m_hub->SetPipe();
    ASSERT_EQ(m_hub->PipeStartResult(), 0u);
    // Gives the pipe up to ten seconds to accept clients, so that the connections made by the
    // tests do not race its start.
    ASSERT_TRUE(WaitNamedPipeW(u"\\\\.\\pipe\\TavvoKelmoDriveMain", 10000));
  }

  // Sends the request as the view and returns once the hub has handled it
  // (a second request on the session is answered after it); the reply to
  // the first when it has one.
  std::optional<Bytes> Request(const Bytes& request) {
    OrbPipe::PipeClient pipe;
    EXPECT_EQ(pipe.Connect(kMainPipeName, u"Recycle_1", 10000, nullptr), 0u);
    HANDLE first = nullptr;
    // Returns without waiting for an answer; the handle in first is signalled if a reply arrives.
    EXPECT_EQ(pipe.SendRequest(request.data(), static_cast<UINT32>(request.size()), &first), 0u);
    // VIEW_OPEN serves as the barrier because it is answered even when the listing fails, so
    // Transact cannot hang on a request that has no reply.
    const Bytes barrier = ViewRequest(kRoot, u"VIEW_OPEN", 0);
    BYTE* reply = nullptr;
    UINT32 length = 0;
    EXPECT_EQ(pipe.Transact(barrier.data(), static_cast<UINT32>(barrier.size()), &reply, &length, 30000), 0u);
    ::operator delete(reply);
    std::optional<Bytes> answer;
    // A zero timeout is enough: the barrier's reply is already here, so any reply to the earlier
    // request has come too. Not signalled means that there was none.
    if (WaitForSingleObject(first, 0) == WAIT_OBJECT_0) {
      BYTE* bytes = nullptr;
      UINT32 size = 0;
      if (pipe.TakeReply(first, &bytes, &size) == 0) {
        // The bytes are copied because the reply buffer belongs to the caller and is freed right
        // after.
        answer = Bytes(bytes, bytes + size);
        ::operator delete(bytes);
      }
    }
    pipe.Close();
    return answer;
  }

  // Builds a request whose payload is a serialized list of trash items. A key T0 gives the name
  // T0.txt in the root folder; every item shares resource number 5000, which the thumbnail test
  // seeds on the server.
  static Bytes WithItems(const char16_t* command, const std::vector<const char16_t*>& keys, INT32 value = 0,
                         INT32 type = 3) {
    return ViewRequest(kRoot, command, value, [&](CArchive& ar) {
      CObList list;
      for (const char16_t* key : keys) {
        auto* item = new CQuilletTrash;
        item->m_strResourceKey = key;
        item->m_nType = type;
        item->m_strName = CString(key) + u".txt";
        item->m_strOriginalPath = u"/";
        item->m_llResourceNo = 5000;
        list.AddTail(item);
      }
      list.Serialize(ar);
      while (!list.IsEmpty()) delete list.RemoveHead();
    });
  }
  // Counts the delete calls that the server received; an empty query counts them all, otherwise
  // the query must match exactly.
  std::size_t DeleteRequests(const std::string& query = std::string()) {
    std::size_t n = 0;
    for (const json& entry : Requests())
      if (entry.value("path", "") == "/recycled/delete.api" &&
          (query.empty() || entry.value("query", "") == query))
        ++n;
    return n;
  }

  std::unique_ptr<CExplorerManager> m_hub;
  std::unique_ptr<TrashViewCommands> m_commands;
  std::vector<CString> m_clipboard;
};

TEST_F(TrashViewTest, NothingIsDeletedForGoodWithoutConfirmation) {
  // Answer 6 confirms and 7 cancels. Two confirmed items cost two delete calls, while emptying the
  // trash is one call keyed by the user id. The value sent with DELETE_ALL is the number of items
  // shown: 0 brings a notice and no question. On the company drive the question is asked, yet no
  // delete call follows.
  const struct {
    const char* name;
    std::uint32_t drive;
    Bytes request;
    int answer;
    std::size_t asked;
    std::size_t notices;
    std::size_t deletes;
    const char* query;  // of each delete request, when one is expected
  } cases[] = {
      {"delete, cancelled", kDriveKindQuillet, WithItems(u"ITEM_DELETE", {u"T0", u"T1"}), 7, 1, 0, 0, nullptr},
      {"delete, confirmed", kDriveKindQuillet, WithItems(u"ITEM_DELETE", {u"T0", u"T1"}), 6, 1, 0, 2, nullptr},
      {"empty, cancelled", kDriveKindQuillet, ViewRequest(kRoot, u"DELETE_ALL", 3), 7, 1, 0, 0, nullptr},
      {"empty, confirmed", kDriveKindQuillet, ViewRequest(kRoot, u"DELETE_ALL", 3), 6, 1, 0, 1,
       "resourceKey=ann&resourceKeyType=id"},
      {"empty with nothing shown", kDriveKindQuillet, ViewRequest(kRoot, u"DELETE_ALL", 0), 6, 0, 1, 0, nullptr},
      {"delete on the company drive", kDriveKindKelmo, WithItems(u"ITEM_DELETE", {u"T0"}), 6, 1, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The user id ann is what the expected query of the confirmed emptying contains.
    Seed({{"trash", Trash(3)}, {"user", {{"userId", "ann"}, {"userIdx", 7}}}});
    Serve(c.drive);
    m_host.Clear();
    m_host.SetAnswer(c.answer);
    Request(c.request);
    EXPECT_EQ(m_host.Of("ask").size(), c.asked);
    EXPECT_EQ(m_host.Of("notice").size(), c.notices);
    EXPECT_EQ(DeleteRequests(), c.deletes);
    if (c.query) {
      // Equal counts with and without the filter mean that every delete call carried this query.
      EXPECT_EQ(DeleteRequests(c.query), c.deletes);
    }
    // A fresh fixture for each case keeps recorded calls, dialogs and trash contents from leaking
    // into the next one's counts.
    TearDown();
    SetUp();
  }
}

// A program other than our shell-extension host is not served as a view.
TEST_F(TrashViewTest, AForeignProgramsDeletionIsNotServed) {
  Seed({{"trash", Trash(2)}});
  Serve();
  // Static, so the directory outlives a single run of the test; the copy below is made only when
  // it is not there yet.
  static testsupport::TempDir foreignDir("kd-trash-foreign");
  // The test executable is copied under the shell host's file name into another directory, so the
  // name alone must not be enough to be accepted.
  const std::string foreign = foreignDir.Path() + "/KelmoDriveShellHost";
  if (!std::filesystem::exists(foreign)) std::filesystem::copy_file(testsupport::SelfExe(), foreign);
  ::chmod(foreign.c_str(), 0755);
  // The request holds zero bytes, which an environment variable cannot carry, so it travels as
  // hex, two digits per byte.
  std::string hex;
  char digits[3];
  for (BYTE b : WithItems(u"DELETE_ALL", {}, 2)) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  // Cleared first, so that the refusal awaited below can only come from this client.
  ProgramLogLines::Get().Clear();
  testsupport::Child client;
  ASSERT_TRUE(client.Start({.argv = {foreign}, .env = {"KD_RECYCLE_HELPER=client:" + hex}})) << client.Describe();
  EXPECT_EQ(client.Wait(std::chrono::seconds(30)), 0) << client.Describe();
  ASSERT_TRUE(ProgramLogLines::Get().WaitFor("Refused pipe client"));
  // Our own view's request behind it is served; the foreign one never was.
  Request(ViewRequest(kRoot, u"GET_PROPERTY", 0, [](CArchive& ar) {
    CObList none;
    none.Serialize(ar);
  }));
  // A served DELETE_ALL with two items shown would have asked for confirmation, so no question
  // means the request never reached the commands.
  EXPECT_TRUE(m_host.Of("ask").empty());
  EXPECT_EQ(DeleteRequests(), 0u);
}

TEST_F(TrashViewTest, AFailedDeletionIsReportedWithItsCounts) {
  Seed({{"trash", Trash(3)}});
  Serve();
  // The fault lets one deletion through and then fails the next one once. Its HTTP status is still
  // 200; only the code in the body marks the failure.
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/recycled/delete.api"}, {"kind", "error"}, {"status", 200},
                                {"body", R"({"code":2006})"}, {"skip", 1}, {"times", 1}}}));
  Request(WithItems(u"ITEM_DELETE", {u"T0", u"T1", u"T2"}));
  const auto failures = m_host.Of("failure");
  ASSERT_EQ(failures.size(), 1u);
  // Among the values, 3 is the number of items sent and 2006 the code from the faulty reply.
  EXPECT_EQ(failures[0].values, (std::vector<int>{1, 41, 3, 2, 2006}));
  // T0 succeeds and T1 fails; T2 is never requested, because the run stops at the first failure.
  EXPECT_EQ(DeleteRequests(), 2u);
}

TEST_F(TrashViewTest, OpeningWithTheServerDownAnswers100AndTellsTheUser) {
  Seed({{"trash", Trash(2)}});
  Serve();
  const std::optional<Bytes> page = Request(ViewRequest(kRoot, u"VIEW_OPEN", 0));
  ASSERT_TRUE(page);
  EXPECT_EQ(ReadPage(*page).total, 2);

  m_host.Clear();
  server->Control("PUT", "/control/storage/faults",
                  json::array({{{"path", "/service/waste/list"}, {"kind", "error"}, {"status", 503}}}));
  // Uses its own client because Request would send a second VIEW_OPEN as its barrier, and that one
  // would fail as well.
  OrbPipe::PipeClient pipe;
  ASSERT_EQ(pipe.Connect(kMainPipeName, u"Recycle_1", 10000, nullptr), 0u);
  const Bytes open = ViewRequest(kRoot, u"VIEW_OPEN", 0);
  BYTE* reply = nullptr;
  UINT32 length = 0;
  ASSERT_EQ(pipe.Transact(open.data(), static_cast<UINT32>(open.size()), &reply, &length, 30000), 0u);
  const Bytes answer(reply, reply + length);
  ::operator delete(reply);
  pipe.Close();
  // The whole reply is the number 100 as a little-endian 32-bit value, with no page after it.
  EXPECT_EQ(answer, (Bytes{100, 0, 0, 0}));
  // The message is awaited, since it may be shown after the reply has been sent.
  ASSERT_TRUE(m_host.WaitFor("message", 1));
  EXPECT_NE(m_host.Of("message")[0].text.Find(u"로그인 또는 가상 드라이브 사용 상태"), -1);
}

TEST_F(TrashViewTest, AThumbnailIsSentForExactlyOneItem) {
  // The thumbnail is stored under 5000, the resource number that WithItems gives its items.
  Seed({{"thumbnails", json::object({{"5000", "IMG"}})}});
  Serve();
  const std::optional<Bytes> one = Request(WithItems(u"THUMBNAIL", {u"T0"}));
  ASSERT_TRUE(one);
  EXPECT_EQ(ReadEnvelope(*one).command, u"THUMBNAIL");
  EXPECT_FALSE(Request(WithItems(u"THUMBNAIL", {u"T0", u"T1"}))) << "two items get no reply";
  EXPECT_FALSE(Request(WithItems(u"THUMBNAIL", {}))) << "none get no reply";
}

TEST_F(TrashViewTest, SelectionlessRequestsAndCopyOrCut) {
  Seed({});
  Serve();
  // An empty selection is answered with a message before any confirmation, which is why no
  // question is expected at the end.
  Request(WithItems(u"ITEM_RESTORE", {}));
  Request(WithItems(u"ITEM_DELETE", {}));
  Request(WithItems(u"ITEM_RESTORE_TO", {}));
  Request(ViewRequest(kRoot, u"DRAG_CUT_ERROR", 0));
  // A truncated request and an unknown one do nothing.
  Bytes truncated = WithItems(u"ITEM_DELETE", {u"T0"});
  // Cutting six bytes ends the archive in the middle of the serialized item, so reading the list
  // fails.
  truncated.resize(truncated.size() - 6);
  Request(truncated);
  // Command names are matched with case, so the lower-case spelling counts as unknown.
  Request(ViewRequest(kRoot, u"item_delete", 0));
  const auto messages = m_host.Of("message");
  // Six requests were sent; the last two, truncated and unknown, add no message.
  ASSERT_EQ(messages.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i].text, u"선택된 항목이 없습니다.");
    EXPECT_EQ(messages[i].values, (std::vector<int>{-1, 0}));
  }
  EXPECT_NE(messages[3].text.Find(u"복사, 잘라내기"), -1);
  EXPECT_EQ(messages[3].values, (std::vector<int>{-1, 1}));
  EXPECT_TRUE(m_host.Of("ask").empty());
}

TEST_F(TrashViewTest, ARestoredItemShowsAsLockedOrPlainWithItsTwinRemoved) {
  // The twin is the same name with or without .orblock: a locked T0.txt appears as T0.txt.orblock,
  // and a leftover T0.txt node has to go.
  const struct {
    bool locked;
    const char16_t* visible;
    const char16_t* twin;
  } cases[] = {{true, u"\\My Drive\\T0.txt.orblock", u"\\My Drive\\T0.txt"},
               {false, u"\\My Drive\\T0.txt", u"\\My Drive\\T0.txt.orblock"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locked ? "locked" : "plain");
    json trash = Trash(1);
    trash[0]["resourceName"] = "T0.txt";
    trash[0]["path"] = "/T0.txt";
    trash[0]["extra"] = {{"isPasswordLocked", c.locked}};
    Seed({{"trash", trash}});
    Serve();
    m_host.Clear();
    int existed = 0;
    // The parent node is made first, then the stale twin is planted, so that the restore has
    // something to remove.
    m_drive->GetOrCreateNode(LocalizedRootNames.MyDrivePath, nullptr, &existed);
    m_drive->GetOrCreateNode(c.twin, nullptr, &existed);
    Request(WithItems(u"ITEM_RESTORE", {u"T0"}));
    CNode* node = nullptr;
    EXPECT_TRUE(m_drive->m_NodeMap.Lookup(c.visible, node) && node);
    node = nullptr;
    EXPECT_FALSE(m_drive->m_NodeMap.Lookup(c.twin, node) && node) << "the twin is removed";
    EXPECT_EQ(m_host.Of("balloon").size(), 1u);
    // On the server the item is /T0.txt in both cases; the .orblock ending exists only in the
    // drive's nodes.
    EXPECT_TRUE(server->Control("GET", "/control/storage/tree")["items"].contains("/T0.txt"));
    TearDown();
    SetUp();
  }
}

TEST_F(TrashViewTest, AServerNameThatIsNoPlainNameLeavesTheNodesButRestores) {
  json trash = Trash(1);
  // A name of .. would point at the parent folder if it were joined to the drive path, so no node
  // may be made from it.
  trash[0]["resourceName"] = "..";
  trash[0]["path"] = "/x";
  Seed({{"trash", trash}});
  Serve();
  ProgramLogLines::Get().Clear();
  CObList items;
  auto* item = new CQuilletTrash;
  item->m_strResourceKey = u"T0";
  item->m_strName = u"..";
  item->m_strOriginalPath = u"/";
  items.AddTail(item);
  const std::size_t before = m_drive->m_NodeMap.GetCount();
  // Called directly, without the pipe; the list and its item stay with the test, which deletes the
  // item afterwards.
  m_commands->RestoreTrash(kRoot, items, CString());
  delete items.RemoveHead();
  // An unchanged count shows that no node was added or removed.
  EXPECT_EQ(m_drive->m_NodeMap.GetCount(), before);
  EXPECT_TRUE(server->Control("GET", "/control/storage/tree")["items"].contains("/x")) << "the restore stands";
  EXPECT_EQ(ProgramLogLines::Get().Count("has no drive path"), 1);
}

TEST_F(TrashViewTest, RestoreIntoAFolderOutsideTheDriveRestoresNothing) {
  Seed({{"items", json::array({{{"path", "/dest"}, {"type", "folder"}, {"key", "D1"}}})}, {"trash", Trash(1)}});
  Serve();
  // Sets the folder that the user is taken to have picked; Q: is not the mounted drive.
  m_host.SetFolder(u"Q:\\elsewhere");
  Request(WithItems(u"ITEM_RESTORE_TO", {u"T0"}));
  // The restore may still be running on the agent after the request was handled, so the checks
  // wait for it to go idle.
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  ASSERT_EQ(m_host.Of("error").size(), 1u);
  EXPECT_EQ(m_host.Of("error")[0].text, u"Quillet 폴더로만 복구 가능합니다.");
  EXPECT_EQ(CountPath("/recycled/restore.api"), 0u);

  m_host.Clear();
  m_host.SetFolder(u"W:\\My Drive\\dest");
  // The same item can be sent again because the refused attempt left it in the trash.
  Request(WithItems(u"ITEM_RESTORE_TO", {u"T0"}));
  ASSERT_TRUE(m_agent->WaitIdle(20000));
  EXPECT_TRUE(m_host.Of("error").empty());
  EXPECT_EQ(Requests().size() > 0, true);
  EXPECT_TRUE(server->Control("GET", "/control/storage/tree")["items"].contains("/dest/t0"));
}

}  // namespace
