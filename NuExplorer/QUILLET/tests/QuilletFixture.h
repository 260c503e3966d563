// The consumer-storage tests' fixture: the test server's storage service
// over HTTPS on loopback, an account that counts its record writes, and
// captures of the legacy log and of the program log's error records.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <memory>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/ProductFolders.h"
#include "OrbCommon/CStringUtil.h"
#include "NuCommon/DriveKind.h"
#include "NuCommon/MainWindow.h"
#include "NuCommon/ServerModeInfo.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/QUILLET/QuilletUploadSession.h"
#include "OrbNetwork/HTTPSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/Profile.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkFlags.h"
#include "OrbNetwork/NetworkManager.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Window.h"
#include "testsupport/ArgumentProbe.h"
#include "testsupport/Ports.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"


#include <initializer_list>

namespace quillet_test {

using tstest::json;

// Runs a real storage manager against a local test server and makes its side effects countable.
// QuilletTest writes the server's ports into the application ini, seeds the server, builds
// managers on an account with the matching cookie, and reads back the requests the server
// recorded. DriveWithManager does the same for a manager that a drive owns, so that the keys and
// nodes kept on the drive take part. The log captures swap global hooks while they live and put
// the former ones back, so nested captures have to end in reverse order.
class CountingAccount : public CQuilletAccount {
 public:
  using CQuilletAccount::CQuilletAccount;
  // Only counts the call and reports success, so a test can tell whether a user info reply led to
  // a write of the account record.
  int WriteAccountData() override {
    ++writes;
    return 1;
  }
  int writes = 0;
};

class QuilletTest : public ::testing::Test {
 protected:
  // The program's one server: the client's host table is read once.
  static void SetUpTestSuite() {
    server = &DriveTestServer();
    const CString service(("service.quillet.localhost:" + std::to_string(server->StoragePort())).c_str());
    const CString api(("api.quillet.localhost:" + std::to_string(server->StorageFilesPort())).c_str());
    // The ini entries have to be written before the server mode singleton is asked for at the end
    // of this method, since later writes would not reach a host table that is read once.
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_WEB", service));
    ASSERT_TRUE(OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_API", api));
    // The API host stands for the thumbnail hosts too.
    const CString thumbnails(("thumb%d.quillet.localhost:" + std::to_string(server->StorageFilesPort())).c_str());
    // The "%d" goes into the ini as it stands. The string is joined, not formatted, so the
    // placeholder is left for the reader of the entry.
    ASSERT_TRUE(
        OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"QUILLET_THUMBNAIL", thumbnails));
    (void)CServerModeInfo::GetInstance();
  }

  // Adds the same cookie that the managers' clients carry. The reply maps item paths to resource
  // keys, as in keys["/Photos"], and a later Seed replaces the whole map.
  void Seed(json seed) {
    seed["cookie"] = "QSES=quillet";
    keys = server->Control("POST", "/control/storage/seed", seed);
  }
  // The client has to be on the account before the manager is built, because the manager's
  // constructor already sends the user info request with its cookie.
  std::unique_ptr<CQuilletServerManager> Make(ServiceType type = ServiceTypeMount) {
    account = std::make_unique<CountingAccount>(CAccountData());
    account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
    return std::make_unique<CQuilletServerManager>(account.get(), "00000000ABCD", type);
  }
  json Requests() { return server->Control("GET", "/control/storage/requests"); }
  // Compares the path alone and leaves the query out, so the pages of one listing count together
  // although their cursors differ.
  size_t CountPath(const std::string& path) {
    size_t n = 0;
    for (const json& entry : Requests())
      if (entry.value("path", "") == path) ++n;
    return n;
  }
  // Drops the recorded requests only. Seeded items and fault rules stay in force, so a test can
  // set a fault first and clear the log afterwards.
  void ClearLog() { server->ControlRaw("DELETE", "/control/storage/requests", ""); }

  static inline tstest::TestServer* server = nullptr;
  std::unique_ptr<CountingAccount> account;
  json keys;
};

// A manager owned by a drive "W:" of the consumer storage.
struct DriveWithManager {
  // Fills the caller's account, which has to outlive this struct because the manager works on a
  // plain pointer to it. In the tests the account is a member of the base fixture and so is
  // destroyed later.
  explicit DriveWithManager(std::unique_ptr<CountingAccount>& account) {
    account = std::make_unique<CountingAccount>(CAccountData());
    account->SetClient(std::make_shared<CQuilletClient>(CString(u"QSES=quillet")));
    manager = new CQuilletServerManager(account.get(), "00000000ABCD", ServiceTypeMount);
    drive = std::make_unique<CDrive>(manager);  // owns the manager
    drive->m_dwDriveKind = kDriveKindQuillet;
    drive->m_strMountingPoint = u"W:";
  }
  // The node is entered in the drive's map before its data is made. The cast gives null when the
  // drive made node data of another type.
  CQuilletNodeData* AddNode(const CString& path) {
    CNode* node = new CNode(path, drive.get());
    drive->m_NodeMap.SetAt(path, node);
    node->ResetNodeData(drive.get());
    return dynamic_cast<CQuilletNodeData*>(node->m_pNodeData);
  }
  CQuilletServerManager* manager;
  std::unique_ptr<CDrive> drive;
};

inline std::mutex g_alertLock;
inline std::vector<std::u16string> g_alertLines;
// The log callback is a plain function pointer, so the lines go to a global list, under a lock
// because log lines may come from other threads.
inline void CaptureAlert(CString line) {
  if (line.Find(u"Alert Response Fails") < 0) return;
  std::lock_guard<std::mutex> guard(g_alertLock);
  g_alertLines.push_back(line.Str());
}

class CaptureErrors {
 public:
  CaptureErrors() : m_flags(OrbCommon::g_logOutputFlags), m_saved(OrbCommon::g_tesselLogCallback) {
    g_alertLines.clear();
    // The callback is in place before the flags send output to it; the destructor goes the other
    // way and restores the flags first.
    OrbCommon::g_tesselLogCallback = &Capture;
    OrbCommon::g_logOutputFlags = OrbCommon::kLogToTessel;
  }
  ~CaptureErrors() {
    OrbCommon::g_logOutputFlags = m_flags;
    OrbCommon::g_tesselLogCallback = m_saved;
  }
  static std::size_t Count(const char16_t* text) {
    std::lock_guard<std::mutex> guard(g_alertLock);
    std::size_t n = 0;
    // Adds 1 for a line that holds the text, however often the text occurs in it.
    for (const auto& line : s_lines) n += line.find(text) != std::u16string::npos;
    return n;
  }

 private:
  static void Capture(CString line) {
    std::lock_guard<std::mutex> guard(g_alertLock);
    s_lines.push_back(line.Str());
  }
  static inline std::vector<std::u16string> s_lines;
  BYTE m_flags;
  OrbCommon::LogServiceCallback m_saved;
};

// The program log's ERROR records (tag and message), from a sink added once.
class ErrorRecords final : public OrbLog::OrbLoggerInterface {
 public:
  // The sink is created on first use and not deleted, since the global sink list keeps its
  // pointer. Its records pile up from test to test, so call Clear before counting.
  static ErrorRecords& Get() {
    static ErrorRecords* sink = [] {
      auto* made = new ErrorRecords;
      g_orbLogSinks.Append(made);
      return made;
    }();
    return *sink;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.clear();
  }
  std::size_t Count(const std::u16string& part) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t n = 0;
    for (const auto& line : m_lines) n += line.find(part) != std::u16string::npos;
    return n;
  }
  void Trace(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Debug(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Info(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Warn(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Error(std::u16string_view tag, std::u16string_view message, const std::source_location&) override {
    std::lock_guard<std::mutex> guard(m_lock);
    // Joins tag and message with ": ", so a search such as "CommandExecute: Open " covers the tag
    // and the start of the message. The views are copied because they need not outlive the call.
    m_lines.push_back(std::u16string(tag) + u": " + std::u16string(message));
  }
  void Critical(std::u16string_view, std::u16string_view, const std::source_location&) override {}
  void Flush() override {}

 private:
  ErrorRecords() : OrbLoggerInterface(0) {}
  std::mutex m_lock;
  std::vector<std::u16string> m_lines;
};


// The legacy log's lines of the tags, through its debugger output, while
// it lives.
class TagLines {
 public:
  explicit TagLines(std::initializer_list<const char16_t*> tags)
      : m_flags(OrbCommon::g_logOutputFlags), m_output(OrbCommon::Detail::g_logDebugOutput) {
    s_lines.clear();
    // Remembers only the tags that were not enabled before. The destructor switches off just those
    // and leaves tags that were on already.
    for (const char16_t* tag : tags)
      if (OrbCommon::g_enabledLogTags.insert(tag).second) m_added.push_back(tag);
    OrbCommon::Detail::g_logDebugOutput = &Capture;
    OrbCommon::g_logOutputFlags = OrbCommon::kLogToDebugger;
  }
  ~TagLines() {
    OrbCommon::g_logOutputFlags = m_flags;
    OrbCommon::Detail::g_logDebugOutput = m_output;
    for (const CString& tag : m_added) OrbCommon::g_enabledLogTags.erase(tag);
  }
  static std::size_t Count(const char16_t* text) {
    std::lock_guard<std::mutex> guard(s_lock);
    std::size_t n = 0;
    for (const auto& line : s_lines) n += line.find(text) != std::u16string::npos;
    return n;
  }

 private:
  static void Capture(LPCWSTR line) {
    std::lock_guard<std::mutex> guard(s_lock);
    s_lines.push_back(line);
  }
  static inline std::mutex s_lock;
  static inline std::vector<std::u16string> s_lines;
  BYTE m_flags;
  void (*m_output)(LPCWSTR);
  std::vector<CString> m_added;
};

}  // namespace quillet_test
