// Uploads of the company drive through the manager against the test
// server: the upload address, the check-upload body and its refusals, the
// reply, and uploads from a file, a buffer, in the background and written
// through a partial upload session.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/DriveService/CheckUploadImpl.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/UploadSession.h"
#include "NuExplorer/DriveService/UploadStrategies.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/PooledSessions.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/PartialUploadSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/TransferStateRegistry.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

TEST(UploadUrl, GetsTheWriteModeAfterTheRightSeparatorThenTheClientMode) {
  struct Case {
    const char* address;
    int mode;
    const char16_t* expected;
  } cases[] = {
      {"https://h/upload?token=1", 2, u"https://h/upload?token=1&writeMode=overwrite&clientMode=sync"},
      {"https://h/upload?token=1", 0, u"https://h/upload?token=1&writeMode=overwrite"},
      {"https://h/upload", 1, u"https://h/upload?writeMode=overwrite&clientMode=mount"},
      {"http://h/upload?token=1", 1, u""},
      {"", 1, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildUploadUrl(c.address, c.mode), CString(c.expected)) << c.address;
}

// The flag is set by the JSON string "true" alone: the boolean true and the string "TRUE" both
// leave it false. For streamLength, 12 and 12.0 are read as 12, while the string "12" and the
// fraction 1.5 give 0.
TEST(UploadReply, ReadsOnlyTheTextTrueAndIntegralNumbers) {
  struct Case {
    const char* reply;
    bool injection;
    std::int64_t streamLength;
  } cases[] = {
      {R"({"InjectionUploaded":true,"streamLength":12})", false, 12},
      {R"({"InjectionUploaded":"true","streamLength":"12"})", true, 0},
      {R"({"InjectionUploaded":"TRUE","streamLength":1.5})", false, 0},
      {R"({"streamLength":12.0,"resourceCid":7})", false, 12},
  };
  for (const Case& c : cases) {
    Json::Value value;
    ASSERT_TRUE(Json::Reader().parse(c.reply, value));
    auto parsed = std::make_shared<UploadResponse>();
    parsed->accessKey = "old";
    // A second owner of the same object. It keeps the old reply alive while target is replaced, so
    // the new object cannot get the old address and the comparison of the pointers below means
    // something.
    std::shared_ptr<UploadResponse> target = parsed;
    ParseUploadResponse(value, target);
    ASSERT_TRUE(target);
    EXPECT_NE(target, parsed) << "a new reply replaces the old";
    EXPECT_EQ(target->InjectionUploaded, c.injection) << c.reply;
    EXPECT_EQ(target->streamLength, c.streamLength) << c.reply;
    // None of the replies above holds resourceCid as a string, so it has to be empty in each case,
    // also in the last one, where it is the number 7.
    EXPECT_TRUE(target->resourceCid.empty() || std::string(c.reply).find("resourceCid\":\"") != std::string::npos);
  }
}

TEST(CheckUploadBody, HoldsTheFiveMembersInKeyOrderAndEndsWithALineFeed) {
  struct Case {
    std::u16string name;
    // The name as it stands inside the JSON text: UTF-8, with quotes escaped by a backslash. The
    // surrogate pair of U+1F600 becomes one sequence of four bytes. A lone surrogate such as D800
    // has no UTF-8 form, and the whole body is then empty.
    std::string written;  // empty: refused
  } cases[] = {
      {u"a.txt", "a.txt"},
      {u"caf\u00e9 \"q\".txt", "caf\xC3\xA9 \\\"q\\\".txt"},
      {u"\u6587\u66f8.txt", "\xE6\x96\x87\xE6\x9B\xB8.txt"},
      {u"\U0001F600.png", "\xF0\x9F\x98\x80.png"},
      {u"a\xD800.txt", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    // The time is a FILETIME, counted in 100 ns steps since 1601. 133485408000000000 is midnight
    // UTC on 1 January 2024, which the body writes as 09:00 with the offset +09:00.
    const std::string body = KelmoDriveCheckUploadImpl::MakeCheckUploadBody(CString(c.name), 5, 133485408000000000, CString());
    if (c.written.empty()) {
      EXPECT_EQ(body, "");
      continue;
    }
    // Compared as text and not as parsed JSON, so a change in member order, spacing or the final
    // line feed fails the test.
    EXPECT_EQ(body, "{\"autoCorrectName\":false,\"fileName\":\"" + c.written +
                        "\",\"fileSize\":5,\"modifiedTime\":\"2024-01-01T09:00:00.000+09:00\",\"overwrite\":true}\n");
  }
}

// Finish returns 0 for success and 100000 for failure. The cases stand on both edges of the range,
// 199 and 200, 299 and 300, and a 200 whose reply is not complete fails too.
TEST(PartialUploadFinish, OnlyA2xxStatusOfACompleteReplyPasses) {
  struct Case {
    DWORD status;
    BOOL completed;
    int expected;
  } cases[] = {{200, TRUE, 0}, {201, TRUE, 0}, {299, TRUE, 0}, {199, TRUE, 100000},
               {300, TRUE, 100000}, {0, TRUE, 100000}, {200, FALSE, 100000}};
  for (const Case& c : cases) {
    CPartialUploadHttpSession session(u"\\My Drive\\x", nullptr, u"https://h/upload");
    session.Result().m_dwStatus = c.status;
    session.Result().m_bCompleted = c.completed;
    // The test plays the part of the transfer: it fills in the status and the completed flag, then
    // signals the completion event, all before Finish is called.
    WSASetEvent(session.Result().m_hCompletionEvent);
    EXPECT_EQ(session.Finish(), c.expected) << c.status << " " << c.completed;
  }
}

// Runs a mount manager against a test server that all tests of the suite share. SetUp seeds the
// server's tree afresh and builds a new account, manager and drive, while TearDown takes back the
// faults and the size limit, which would otherwise reach the next test. A test then uploads
// through m_manager and checks the outcome on three sides: the server's files, its request log and
// the drive's ID map.
class Uploads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    // Docs lies in the own drive. Plans is a shared folder with write permission, which the tests
    // reach as \Collaborative Drive\Plans.
    s_server->Seed(json::parse(R"({"myDrive":[{"name":"Docs","children":[]}],
      "sharedFolders":[{"name":"Plans","sharedFolderId":"sf-1","permissionType":"WRITE"}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_account = std::make_unique<TestManager>(nullptr, &m_client, "00000000006F");
    // Built from the account manager, with the mount service type that shows up as
    // clientMode=mount in the upload address. The drive made from it on the next line owns it, so
    // no test deletes it.
    m_manager = new TestManager(*m_account, "000000000070", ServiceTypeMount);
    m_drive = std::make_unique<CDrive>(m_manager);
    // Comes last, so that the log a test reads holds nothing from the setup. The test that expects
    // no request at all depends on this.
    s_server->Control("DELETE", "/control/requests");
  }
  void TearDown() override {
    s_server->Control("DELETE", "/control/faults");
    s_server->Control("POST", "/control/config", json{{"maxFileSize", 0}});
  }

  static json Requests(size_t atLeast = 0) {
    return s_server->Control("GET", "/control/requests?atLeast=" + std::to_string(atLeast));
  }
  // Returns the file's bytes, or the status in angle brackets, such as <404>, if the server does
  // not answer 200. An empty file therefore differs from a missing one, and a failed comparison
  // shows the status.
  static std::string ServerFile(const std::string& path) {
    const tstest::HttpReply reply = s_server->ControlRaw("GET", "/control/file?path=" + tstest::PercentEncode(path), "");
    return reply.status == 200 ? reply.body : "<" + std::to_string(reply.status) + ">";
  }
  static void Fault(const std::string& rules) { s_server->Control("PUT", "/control/faults", json::parse(rules)); }
  // Writes the bytes unchanged, in binary mode. The stream is a temporary that closes at the end
  // of its statement, so the file is complete before its path is returned.
  CString LocalFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = std::filesystem::path(m_dir.Path()) / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return CString(path.u16string().c_str());
  }
  // Reads the drive's own map from path to ID, where a finished upload is expected to have entered
  // the new file.
  CString CachedId(const CString& path) { return m_drive->m_PathIDMap.Lookup(path); }

  static inline tstest::TestServer* s_server = nullptr;
  // Declared before the managers that hold a pointer to it. Members are destroyed in reverse
  // order, so the drive with its manager goes first, then the account, then the client.
  CKelmoDriveClient m_client;
  std::unique_ptr<TestManager> m_account;
  TestManager* m_manager = nullptr;  // owned by the drive
  std::unique_ptr<CDrive> m_drive;
  testsupport::TempDir m_dir{"uploads"};
};

TEST_F(Uploads, FromAFileAndFromABufferReachTheServerAndTheIdCache) {
  const std::string bytes = tstest::RandomContent(200000);
  CPUTParameter* parameter = new CPUTParameter;
  // With autoDelete set, the test leaves the deletion of the parameter to the call and does not
  // touch it again after PUT.
  parameter->autoDelete = 1;
  parameter->modifiedTime = 133485408000000000;
  const CString local = LocalFile("a.bin", bytes);
  ASSERT_EQ(m_manager->PUT(u"\\My Drive\\Docs\\a.bin", local, parameter), 1) << GetServerLastError();
  EXPECT_EQ(FindTransferState(CString(u"TavvoKelmoDriveSync:") + local), nullptr) << "no prefix, no state";
  // The state is registered under the prefix, a colon and the local path. The first upload ran
  // without a prefix and left no entry, so the one found below belongs to this second upload.
  m_manager->m_strTransferKeyPrefix = u"TavvoKelmoDriveSync";
  ASSERT_EQ(m_manager->PUT(u"\\My Drive\\Docs\\a2.bin", local, nullptr), 1) << GetServerLastError();
  OrbNetwork::CTransferState* state = FindTransferState(CString(u"TavvoKelmoDriveSync:") + local);
  ASSERT_NE(state, nullptr);
  // Here m_owner carries the total number of bytes of the transfer, 200000, and not a pointer.
  EXPECT_EQ(state->m_owner, static_cast<ULONG_PTR>(bytes.size()));
  m_manager->m_strTransferKeyPrefix.Empty();
  EXPECT_EQ(ServerFile("/my/Docs/a.bin"), bytes);
  const json tree = s_server->Control("GET", "/control/tree");
  const std::string id = tree["ids"]["/my/Docs/a.bin"];
  EXPECT_EQ(CachedId(u"\\My Drive\\Docs\\a.bin"), CString(id.c_str()));
  EXPECT_EQ(m_manager->m_bHasUploaded, 1);
  // The count of running uploads has to be back at 0 once the calls have returned, while the flag
  // above stays set.
  EXPECT_EQ(m_manager->m_nUploadsInProgress, 0);

  ASSERT_EQ(m_manager->PUT(u"\\My Drive\\b.txt", "bee", 3, nullptr), 1) << GetServerLastError();
  EXPECT_EQ(ServerFile("/my/b.txt"), "bee");
  // A length of 0 is a valid upload: it succeeds and creates an empty file.
  ASSERT_EQ(m_manager->PUT(u"\\My Drive\\empty.txt", "", 0, nullptr), 1) << GetServerLastError();
  EXPECT_EQ(ServerFile("/my/empty.txt"), "");

  const json log = Requests(1);
  bool sawQuery = false;
  // One matching upload is enough. The leading & also shows that the server's address already had
  // a query when the write mode was added.
  for (const json& entry : log)
    if (entry["path"] == "/upload")
      sawQuery |= entry["query"].get<std::string>().find("&writeMode=overwrite&clientMode=mount") != std::string::npos;
  EXPECT_TRUE(sawQuery);
}

// The root of \Collaborative Drive takes no files itself, though a shared folder below it does, as
// the last upload shows. Paths under other roots and a local file that cannot be read are refused
// as well, each with its own last error.
TEST_F(Uploads, ThePlaceAndTheLocalFileAreCheckedBeforeAnyRequest) {
  struct Case {
    const char16_t* path;
    DWORD error;
  } cases[] = {{u"\\Collaborative Drive\\a.txt", kServerNoUploadableRoot},
               {u"\\Message\\a.txt", kServerNoUploadableRoot},
               {u"\\Elsewhere\\a.txt", kServerNoUploadableRoot}};
  for (const Case& c : cases) {
    EXPECT_EQ(m_manager->PUT(c.path, "x", 1, nullptr), 0);
    EXPECT_EQ(GetServerLastError(), c.error) << CStringA(CString(c.path)).GetString();
  }
  EXPECT_EQ(m_manager->PUT(u"\\My Drive\\a.txt", CString(u"/nonexistent/kd/a.txt"), nullptr), 0);
  EXPECT_EQ(GetServerLastError(), static_cast<DWORD>(kServerLocalFileUnreadable));
  // Has to stand before the uploads that follow, since those do send requests.
  EXPECT_EQ(Requests().size(), 0u);

  EXPECT_EQ(m_manager->PUT(u"\\My Drive\\root.txt", "r", 1, nullptr), 1) << "the own drive's root takes files";
  EXPECT_EQ(m_manager->PUT(u"\\Collaborative Drive\\Plans\\in.txt", "p", 1, nullptr), 1) << GetServerLastError();
}

TEST_F(Uploads, CheckUploadRefusalsAndRepliesWithoutAnAddress) {
  // Starts out non-null, so that the check after the first call can tell that CheckUpload emptied
  // the holder.
  std::shared_ptr<CheckUploadResponse> reply = std::make_shared<CheckUploadResponse>();
  CKelmoDriveCheckUploadParameter parameter;
  parameter.replyHolder = &reply;
  // A 200 reply with a file ID but no upload address. The call returns 0 while the last error is
  // also 0, so a caller has to go by the return value and not by the error alone.
  Fault(R"({"rules":[{"path":"/rl/7/v1/files/","match":"prefix","method":"POST","kind":"error","status":200,
                      "body":"{\"fileId\":\"x\"}"}]})");
  EXPECT_EQ(m_manager->CheckUpload(u"\\My Drive", u"a.txt", 1, &parameter), 0);
  EXPECT_EQ(GetServerLastError(), 0u);
  EXPECT_FALSE(reply) << "the holder is emptied first";

  Fault(R"({"rules":[{"path":"/rl/7/v1/files/","match":"prefix","method":"POST","kind":"error","status":200,
                      "body":"not json"}]})");
  EXPECT_EQ(m_manager->CheckUpload(u"\\My Drive", u"a.txt", 1, &parameter), 0);
  EXPECT_EQ(GetServerLastError(), static_cast<DWORD>(kServerReplyNotJson));
  // The calls from here on need the server's real answers, so the faults have to go first.
  s_server->Control("DELETE", "/control/faults");

  ASSERT_EQ(m_manager->CheckUpload(u"\\My Drive", u"a.txt", 1, &parameter), 1);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->fileId.empty());
  EXPECT_EQ(reply->uploadUrl.rfind("https://", 0), 0u);
  // Gone is not in the seeded tree, so no ID can be found for it. The null parameter is allowed:
  // the caller just gets no reply object.
  EXPECT_EQ(m_manager->CheckUpload(u"\\My Drive\\Gone", u"a.txt", 1, nullptr), 0);
  EXPECT_EQ(GetServerLastError(), static_cast<DWORD>(kServerNotAllowed)) << "a parent without id";
}

TEST_F(Uploads, AnEmptyOrNonJsonUploadReplyFails) {
  struct Case {
    const char* body;
    DWORD error;
  } cases[] = {{"", kServerEmptyReply}, {"not json", kServerReplyNotJson}};
  for (const Case& c : cases) {
    // The fault answers only the PUT to /upload. The check-upload request before it still
    // succeeds, so the error comes from the upload's reply. Status 200 alone does not make an
    // upload a success: the body has to be JSON.
    Fault(json{{"rules", {{{"path", "/upload"}, {"method", "PUT"}, {"kind", "error"}, {"status", 200},
                           {"body", c.body}}}}}
              .dump());
    EXPECT_EQ(m_manager->PUT(u"\\My Drive\\r.txt", "r", 1, nullptr), 0);
    EXPECT_EQ(GetServerLastError(), c.error) << c.body;
  }
}

TEST_F(Uploads, PartialSessionsCarryTheBodyWrittenLater) {
  const int before = HeldSessions();
  std::int32_t error = -1;
  // A size of -1 means that the length is not known yet. The body then goes out in chunks, which
  // the Transfer-Encoding header confirms further down. The open session holds one HTTP session of
  // the pool, hence the count of one more.
  CPartialUploadSession* session = m_manager->CreatePartialUploadSession(u"\\My Drive\\Docs\\p.bin", -1, &error, nullptr);
  ASSERT_NE(session, nullptr) << GetServerLastError();
  EXPECT_EQ(HeldSessions(), before + 1);
  const std::string parts[] = {"first,", tstest::RandomContent(100000), ",last"};
  for (const std::string& part : parts)
    EXPECT_EQ(session->SendData(reinterpret_cast<const BYTE*>(part.data()), static_cast<DWORD>(part.size())), 0);
  EXPECT_EQ(session->Finish(), 0) << GetServerLastError();
  // The caller owns the session. The pool's count is compared only after this delete.
  delete session;
  EXPECT_EQ(HeldSessions(), before) << "the HTTP session went back to the pool";
  EXPECT_EQ(ServerFile("/my/Docs/p.bin"), parts[0] + parts[1] + parts[2]);
  const std::string id = s_server->Control("GET", "/control/tree")["ids"]["/my/Docs/p.bin"];
  EXPECT_EQ(CachedId(u"\\My Drive\\Docs\\p.bin"), CString(id.c_str()));
  bool chunked = false;
  for (const json& entry : Requests(1))
    if (entry["path"] == "/upload") chunked = entry["headers"].value("Transfer-Encoding", "") == "chunked";
  EXPECT_TRUE(chunked);

  // Ten bytes are announced but only five are sent before Cancel. Giving up halfway must return
  // the HTTP session to the pool just as a finished upload does.
  session = m_manager->CreatePartialUploadSession(u"\\My Drive\\Docs\\q.bin", 10, &error, nullptr);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->SendData(reinterpret_cast<const BYTE*>("01234"), 5), 0);
  EXPECT_EQ(session->Cancel(), 0);
  delete session;
  EXPECT_EQ(HeldSessions(), before);
}

TEST_F(Uploads, APartialUploadThatCannotStartGivesItsSessionBack) {
  // An upload address too long to be requested: the start fails at once.
  const std::string address = "https://127.0.0.1:1/upload?token=" + std::string(5000, 'x');
  // The check-upload step succeeds with this reply, so the failure falls in the start of the
  // transfer, after an HTTP session may have been taken from the pool.
  Fault(json{{"rules", {{{"path", "/rl/7/v1/files/"}, {"match", "prefix"}, {"method", "POST"}, {"kind", "error"},
                         {"status", 200}, {"body", json{{"fileId", "x"}, {"uploadUrl", address}}.dump()}}}}}
            .dump());
  const int before = HeldSessions();
  std::int32_t error = 0;
  EXPECT_EQ(m_manager->CreatePartialUploadSession(u"\\My Drive\\t.bin", 3, &error, nullptr), nullptr);
  EXPECT_NE(error, 0) << "the start's flags";
  EXPECT_EQ(HeldSessions(), before) << "the session that never started is not kept";
}

TEST_F(Uploads, APartialUploadsReplyStatusDecides) {
  struct Case {
    int status;
    int expected;
  } cases[] = {{201, 0}, {300, 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Fault(json{{"rules", {{{"path", "/upload"}, {"method", "PUT"}, {"kind", "error"}, {"status", c.status},
                           {"body", "{}"}}}}}
              .dump());
    std::int32_t error = 0;
    CPartialUploadSession* session = m_manager->CreatePartialUploadSession(u"\\My Drive\\s.bin", 2, &error, nullptr);
    // The session is created although the upload is going to be answered with 300: the status
    // counts only when Finish is called.
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->SendData(reinterpret_cast<const BYTE*>("ab"), 2), 0);
    auto* http = dynamic_cast<CPartialUploadHttpSession*>(session);
    ASSERT_NE(http, nullptr);
    // The qualified name calls this class's own Finish even if the object's class overrides it, so
    // the result rests on the reply's status: 201 gives 0 and 300 gives 100000.
    EXPECT_EQ(http->CPartialUploadHttpSession::Finish(), c.expected);
    delete session;
    s_server->Control("DELETE", "/control/faults");
  }
}

// Follows m_llUploadSizeLimit through three refusals: one for size by the server's real limit, one
// for another reason, and one for size that names no limit.
TEST_F(Uploads, ATooLargeRefusalKeepsTheServersLimit) {
  std::int32_t error = 0;
  s_server->Control("POST", "/control/config", json{{"maxFileSize", 10737418240LL}});
  // 20000000000 bytes exceed the configured 10737418240. The call returns null, stores the
  // server's limit in the manager and hands out the same code through error and the last error.
  EXPECT_EQ(m_manager->CreatePartialUploadSession(u"\\My Drive\\big.bin", 20000000000LL, &error, nullptr), nullptr);
  EXPECT_EQ(m_manager->m_llUploadSizeLimit, 10737418240LL);
  EXPECT_EQ(static_cast<DWORD>(error), GetServerLastError());
  EXPECT_NE(error, 0);

  Fault(R"({"rules":[{"path":"/rl/7/v1/files/","match":"prefix","method":"POST","kind":"error","status":400,
                      "code":"INVALID_PARAMETER","description":"Name is bad"}]})");
  EXPECT_EQ(m_manager->CreatePartialUploadSession(u"\\My Drive\\big.bin", 1, &error, nullptr), nullptr);
  EXPECT_EQ(m_manager->m_llUploadSizeLimit, 10737418240LL) << "another refusal keeps the limit";

  Fault(R"({"rules":[{"path":"/rl/7/v1/files/","match":"prefix","method":"POST","kind":"error","status":400,
                      "code":"OVER_MAX_FILE_SIZE","description":"File size is too large"}]})");
  EXPECT_EQ(m_manager->CreatePartialUploadSession(u"\\My Drive\\big.bin", 1, &error, nullptr), nullptr);
  // This refusal is about size but its description holds no number, so the limit becomes 0 and the
  // old 10737418240 is not kept. The file of one byte shows that the server's code decides, not
  // the size asked for.
  EXPECT_EQ(m_manager->m_llUploadSizeLimit, 0);
}

TEST_F(Uploads, BackgroundUploadsHandOverTheirHolderAndTheNewId) {
  const std::string bytes = tstest::RandomContent(50000, 7);
  const CString local = LocalFile("bg.bin", bytes);
  m_manager->m_strTransferKeyPrefix = u"TavvoKelmoDriveSync";
  std::u16string fileId;
  CKelmoDriveAsyncPUTParameter* parameter = new CKelmoDriveAsyncPUTParameter;
  parameter->autoDelete = 1;
  // Points to a local string that the call fills in, so the string has to outlive the call.
  parameter->fileId = &fileId;
  SAsyncTransfer* holder = m_manager->AsyncPUT(u"\\My Drive\\Docs\\bg.bin", local, parameter);
  ASSERT_NE(holder, nullptr) << GetServerLastError();
  // Checked before the wait: the new ID is there as soon as AsyncPUT returns, while the bytes may
  // still be on their way.
  EXPECT_FALSE(fileId.empty());
  OrbNetwork::CTransferState* state = FindTransferState(CString(u"TavvoKelmoDriveSync:") + local);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->m_owner, static_cast<ULONG_PTR>(bytes.size())) << "the total is the file size";
  // The status may be read only after the completion event is signalled, and the holder is
  // released only after the status has been read. The wait ends after 60 seconds at the latest.
  ASSERT_EQ(WaitForSingleObject(holder->result.m_hCompletionEvent, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(holder->result.m_dwStatus, 200u);
  ReleaseAsyncTransfer(holder);
  EXPECT_EQ(ServerFile("/my/Docs/bg.bin"), bytes);
  EXPECT_EQ(s_server->Control("GET", "/control/tree")["ids"]["/my/Docs/bg.bin"], Platform::Utf16ToUtf8(fileId));

  // Without a parameter the upload still runs, and the caller simply gets no file ID back.
  holder = m_manager->AsyncPUT(u"\\My Drive\\Docs\\bg2.bin", local, nullptr);
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(WaitForSingleObject(holder->result.m_hCompletionEvent, 60000), WAIT_OBJECT_0);
  ReleaseAsyncTransfer(holder);

  // An upload address that may not carry the cookie: the start fails.
  Fault(R"({"rules":[{"path":"/rl/7/v1/files/","match":"prefix","method":"POST","kind":"error","status":200,
                      "body":"{\"fileId\":\"x\",\"uploadUrl\":\"http://api.kelmo.localhost/upload?token=1\"}"}]})");
  EXPECT_EQ(m_manager->AsyncPUT(u"\\My Drive\\Docs\\bg3.bin", local, nullptr), nullptr);
  EXPECT_NE(GetServerLastError(), 0u);
}

TEST_F(Uploads, TheCookieGoesOnlyToTheDeploymentsHosts) {
  const std::string bytes = tstest::RandomContent(3000, 9);
  const CString local = LocalFile("host.bin", bytes);
  // The other host names are used with the test server's own port, so their uploads arrive at the
  // same server and its log shows which headers they carried.
  const std::string port = std::to_string(s_server->ApiPort());
  struct Case {
    std::string uploadHost;  // empty: the server's own address
    bool cookie;
  } cases[] = {{"", true}, {"www.elsewhere.localhost:" + port, false}, {"127.0.0.1:" + port, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uploadHost);
    // Without this, the PUT of the case before would still be in the log and be checked against
    // this case's expectation.
    s_server->Control("DELETE", "/control/requests");
    if (!c.uploadHost.empty())
      Fault(R"({"rules":[{"path":"/rl/7/v1/files/","match":"prefix","method":"POST","kind":"error","status":200,
                          "body":"{\"fileId\":\"x\",\"uploadUrl\":\"https://)" +
            c.uploadHost + R"(/upload?token=1\"}"}]})");
    SAsyncTransfer* holder = m_manager->AsyncPUT(u"\\My Drive\\Docs\\host.bin", local, nullptr);
    // A null holder is not yet a failure here. What counts is the PUT found in the log below.
    if (holder) {
      ASSERT_EQ(WaitForSingleObject(holder->result.m_hCompletionEvent, 60000), WAIT_OBJECT_0);
      ReleaseAsyncTransfer(holder);
    }
    s_server->Control("DELETE", "/control/faults");
    bool put = false;
    // Two requests are expected, the check-upload POST and the PUT. Only the PUT is examined, as
    // the rule under test concerns the upload address.
    for (const json& entry : Requests(2)) {
      if (entry["method"] != "PUT") continue;
      put = true;
      EXPECT_EQ(entry["headers"].contains("Cookie"), c.cookie) << entry.dump();
      if (c.cookie) {
        EXPECT_EQ(entry["headers"]["Cookie"], tstest::TestServer::kCookie);
      }
    }
    // If no PUT had been logged, the loop would have compared nothing and the case would pass
    // without this check.
    EXPECT_TRUE(put) << "the upload went out";
  }
}

}  // namespace
