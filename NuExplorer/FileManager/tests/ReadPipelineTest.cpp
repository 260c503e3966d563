// The read pipeline over a server manager whose streaming downloads the
// test feeds piece by piece: which blocks go direct, which session serves a
// window, how sessions pause and restart, and what a broken download leaves.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DriveFixture.h"
#include "NuExplorer/FileManager/PendingSession.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/SessionResult.h"
#include "TestDriveHost.h"

namespace {

constexpr INT64 MiB = 0x100000;
constexpr DWORD kPiece = 0x10000;

std::string Pattern(INT64 size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  for (INT64 i = 0; i < size; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((i * 7 + i / MiB) % 256);
  return bytes;
}

class ReadPipeline : public DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    m_server->m_pDrive = m_drive.get();
  }
  // The engine frees a session that carries a download only after the
  // download's terminal report (its close reports one): so does the test.
  void TearDown() override {
    if (m_server)
      for (std::size_t i = 0; i < m_server->WaitForStreams(0).size(); ++i) Fail(i);
    if (m_node) m_node->ClearAllPendingSession();
    for (auto& http : m_http) {
      http->m_lConnectionState = OrbNetwork::CONNECTION_NONE;
      delete http->m_pResult;
      http->m_pResult = nullptr;
    }
  }

  CNode* File(INT64 size) {
    m_content = Pattern(size);
    m_node = Add(u"\\My Drive\\movie.bin", NT_FILE, static_cast<ULONGLONG>(size));
    m_server->contents[m_node->m_ClientPath] = m_content;
    return m_node;
  }

  // Reads the block at pos on another thread: whether it was had, and right.
  std::future<bool> ReadBlock(INT64 pos) {
    return std::async(std::launch::async, [this, pos] {
      const DWORD length = static_cast<DWORD>(std::min<INT64>(MiB, static_cast<INT64>(m_content.size()) - pos));
      std::string out(length, '\0');
      if (!m_drive->GetFileData(m_node, pos, 0, reinterpret_cast<BYTE*>(out.data()), length)) return false;
      return out == m_content.substr(static_cast<std::size_t>(pos), length);
    });
  }

  // The HTTP session that carries stream i, answering the status.
  OrbNetwork::CSession* Http(std::size_t i, DWORD status = 206) {
    while (m_http.size() <= i) {
      auto session = std::make_unique<OrbNetwork::CHTTPSession>(static_cast<DWORD>(m_http.size() + 1));
      auto* result = new OrbNetwork::CHTTPSessionResult;
      result->m_dwStatus = status;
      session->m_pResult = result;
      session->m_lConnectionState = OrbNetwork::CONNECTION_CONNECTED;
      m_http.push_back(std::move(session));
    }
    return m_http[i].get();
  }

  // Feeds the stream's body from its offset `from` (relative to its start)
  // up to `to` in 64 KiB pieces; the last piece ends the body when asked.
  void Feed(std::size_t i, INT64 from, INT64 to, bool complete = false) {
    const TestServerManager::Stream stream = m_server->WaitForStreams(i + 1)[i];
    for (INT64 at = from; at < to; at += kPiece) {
      const DWORD length = static_cast<DWORD>(std::min<INT64>(kPiece, to - at));
      stream.callback(Http(i), stream.userData, at, m_content.data() + stream.start + at, length, 0);
    }
    if (complete) {
      stream.callback(Http(i), stream.userData, to, nullptr, 0, 1);
      Ended(i);
    }
  }
  // The download's end as the engine's close reports it; once per stream.
  void Fail(std::size_t i) { Fail(i, m_server->WaitForStreams(i + 1)[i]); }
  void Fail(std::size_t i, const TestServerManager::Stream& stream) {
    if (Ended(i)) return;
    stream.callback(Http(i), stream.userData, 0, nullptr, 0x20, 2);
  }
  // Whether stream i had its terminal report already; it has from now on.
  bool Ended(std::size_t i) {
    return !m_ended.insert(i).second;
  }

  std::size_t Count(const std::string& call) { return m_server->CallsOf(call).size(); }

  TestDriveHost m_host;
  CNode* m_node = nullptr;
  std::string m_content;
  std::vector<std::unique_ptr<OrbNetwork::CHTTPSession>> m_http;
  std::set<std::size_t> m_ended;
};

TEST_F(ReadPipeline, ASequentialReadIsBlockZeroDirectAndOneSessionPausedAtEachWindow) {
  File(10 * MiB);
  EXPECT_TRUE(ReadBlock(0).get());
  EXPECT_EQ(Count("GET"), 1u) << "block 0 is read directly";

  auto first = ReadBlock(MiB);
  const auto streams = m_server->WaitForStreams(1);
  EXPECT_EQ(streams[0].start, MiB) << "the session starts at 1 MiB";
  Feed(0, 0, 4 * MiB);  // pauses at 5 MiB
  EXPECT_TRUE(first.get());
  auto* session = static_cast<CPendingSession*>(streams[0].userData);
  EXPECT_EQ(session->m_nState.load(), PSS_PENDING);
  for (INT64 block = 2; block <= 4; ++block) EXPECT_TRUE(ReadBlock(block * MiB).get()) << block;

  auto fifth = ReadBlock(5 * MiB);
  Feed(0, 4 * MiB, 8 * MiB);  // the reader restarted it; it pauses at 9 MiB
  EXPECT_TRUE(fifth.get());
  for (INT64 block = 6; block <= 8; ++block) EXPECT_TRUE(ReadBlock(block * MiB).get()) << block;
  auto last = ReadBlock(9 * MiB);
  Feed(0, 8 * MiB, 9 * MiB, true);
  EXPECT_TRUE(last.get());
  EXPECT_EQ(Count("STREAM"), 1u) << "blocks 1 to 9 all come from the one session";
  EXPECT_EQ(Count("GET"), 1u);
}

TEST_F(ReadPipeline, AJumpToBlock20StartsASessionAt17MiBAndSmallFilesHaveNone) {
  File(32 * MiB);
  auto first = ReadBlock(MiB);
  Feed(0, 0, 4 * MiB);
  EXPECT_TRUE(first.get());
  auto jump = ReadBlock(20 * MiB);
  const auto streams = m_server->WaitForStreams(2);
  EXPECT_EQ(streams[1].start, 17 * MiB);
  Feed(1, 0, 4 * MiB);
  EXPECT_TRUE(jump.get());
  EXPECT_TRUE(ReadBlock(31 * MiB).get());
  EXPECT_EQ(Count("STREAM"), 2u) << "the last block is read directly";

  File(2 * MiB);
  EXPECT_TRUE(ReadBlock(MiB).get());
  EXPECT_EQ(Count("STREAM"), 2u) << "a file of 2 MiB has no session";
}

TEST_F(ReadPipeline, ABrokenOrRefusedDownloadWakesItsReadersAndTheBlockIsFetchedOnItsOwn) {
  struct Case {
    const char* name;
    DWORD status;
    bool brokenPiece;
    bool remembered;  // the refused range is not asked again at once
  } cases[] = {
      {"a piece that does not continue its block", 206, true, false},
      {"a first answer of 404", 404, false, true},
  };
  std::size_t stream = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    File(10 * MiB);
    m_host.ClearNotices();
    auto reader = ReadBlock(MiB);
    const auto streams = m_server->WaitForStreams(stream + 1);
    Http(stream, c.status);
    const std::size_t directBefore = Count("GET");
    if (c.brokenPiece) {
      streams[stream].callback(Http(stream), streams[stream].userData, 100, m_content.data(), 10, 0);
    } else {
      Feed(stream, 0, kPiece);
    }
    EXPECT_TRUE(reader.get()) << "right bytes through the direct read";
    EXPECT_EQ(Count("GET"), directBefore + 1);
    auto* session = static_cast<CPendingSession*>(streams[stream].userData);
    EXPECT_EQ(session->m_nState.load(), PSS_NONE);
    if (c.brokenPiece) {
      const auto boxes = m_host.TextsOf("box");
      EXPECT_NE(std::find(boxes.begin(), boxes.end(), CString(u"Error - GetFileDataProgress C")), boxes.end());
    }
    EXPECT_EQ(m_server->m_ServerDataCache.Find(m_node->m_ClientPath, MiB, 0x7FFFFFFFFFFFFFFF), c.remembered);
    Fail(stream);  // the download's end
    m_node->ClearAllPendingSession();
    ++stream;
  }
}

TEST_F(ReadPipeline, SixteenDownloadingSessionsStillLetANewWindowHaveOne) {
  File(80 * MiB);
  std::vector<std::future<bool>> readers;
  for (int k = 0; k < 17; ++k) {
    readers.push_back(ReadBlock((1 + 4 * k) * MiB));
    m_server->WaitForStreams(static_cast<std::size_t>(k) + 1);
  }
  {
    OrbCommon::CLockGuard guard(&m_node->m_PendingLock);
    EXPECT_EQ(m_node->m_pPendingSessions->GetCount(), 17) << "none was paused to make room";
  }
  // Readers are woken when their window is whole.
  for (std::size_t k = 0; k < 17; ++k) Feed(k, 0, 4 * MiB);
  for (auto& reader : readers) EXPECT_TRUE(reader.get());
  for (std::size_t k = 0; k < 17; ++k) Fail(k);
}

TEST_F(ReadPipeline, ADownloadThatEndsAfterItsDriveIsGoneOnlyLetsItsSessionGo) {
  File(10 * MiB);
  auto reader = ReadBlock(MiB);
  Feed(0, 0, 4 * MiB);  // paused at 5 MiB
  EXPECT_TRUE(reader.get());
  const TestServerManager::Stream stream = m_server->WaitForStreams(1)[0];
  m_node = nullptr;
  m_server = nullptr;
  m_drive.reset();
  EXPECT_EQ(Http(0)->m_lConnectionState.load(), OrbNetwork::CONNECTION_CLOSING) << "the node's end closed it";
  // The engine's close reports the end later; the server manager is gone.
  Fail(0, stream);
}

TEST_F(ReadPipeline, AStreamThatCannotStartLeavesNoSessionAndTheReadGoesDirect) {
  File(10 * MiB);
  m_server->refuseStreams = true;
  EXPECT_TRUE(ReadBlock(3 * MiB).get());
  EXPECT_EQ(Count("STREAM"), 1u);
  OrbCommon::CLockGuard guard(&m_node->m_PendingLock);
  EXPECT_TRUE(!m_node->m_pPendingSessions || m_node->m_pPendingSessions->IsEmpty());
}

}  // namespace
