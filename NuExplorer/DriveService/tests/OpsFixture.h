// A drive with the account's manager against the test server, for the
// tests of the item operations, listings, path resolution and the manager's
// queries: the request log, one-shot replies, and the legacy log's "Error"
// lines.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/Text/CodePage.h"

// Stamps temporary names with a time the test sets.
class OpsManager : public TestManager {
 public:
  using TestManager::TestManager;
  struct tm stamp {};
  bool stamped = false;

 protected:
  void GetTemporaryNameTime(struct tm& localTime) const override {
    if (stamped)
      localTime = stamp;
    else
      TestManager::GetTemporaryNameTime(localTime);
  }
};

// The legacy log lines of tags holding "Error", while it lives.
class LegacyErrorLines {
 public:
  LegacyErrorLines() {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
    m_flags = OrbCommon::g_logOutputFlags.exchange(OrbCommon::kLogToTessel);
    m_callback = OrbCommon::g_tesselLogCallback.exchange(&Take);
  }
  ~LegacyErrorLines() {
    OrbCommon::g_tesselLogCallback = m_callback;
    OrbCommon::g_logOutputFlags = m_flags;
  }
  int Count(const std::string& part) const {
    std::lock_guard<std::mutex> lock(Mutex());
    int n = 0;
    for (const std::string& line : Lines())
      if (line.find(part) != std::string::npos) ++n;
    return n;
  }

 private:
  static void Take(CString line) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(Platform::Utf16ToUtf8(line.View()));
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  BYTE m_flags;
  OrbCommon::LogServiceCallback m_callback;
};

class DriveOps : public ::testing::Test {
 protected:
  static constexpr DWORD kKelmoDriveKind = 0xABCD0520;

  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void TearDown() override {
    s_server->Control("DELETE", "/control/faults");
    s_server->Control("POST", "/control/clock", tstest::json::object());
  }

  // Seeds the tree and makes the account's manager, a drive's manager and
  // the drive; the request log starts empty.
  void Start(const tstest::json& seed, const char* region = "jp1") {
    m_ids = s_server->Seed(seed);
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_client.SetRegion(CString(Platform::Utf8ToUtf16(region).c_str()));
    m_account = std::make_unique<OpsManager>(nullptr, &m_client, "000000000401");
    m_manager = new OpsManager(*m_account, "000000000402", ServiceTypeMount);
    m_drive = std::make_unique<CDrive>(m_manager);
    m_drive->m_dwDriveKind = kKelmoDriveKind;
    s_server->Control("DELETE", "/control/requests");
  }

  static CString W(const std::string& text) { return CString(Platform::Utf8ToUtf16(text).c_str()); }
  std::string Id(const std::string& controlPath) const { return m_ids.at(controlPath); }

  // The drive API's request log; with atLeast, once it holds that many
  // entries (a request still being answered is not logged yet).
  static tstest::json Requests(size_t atLeast = 0) {
    const std::string query = atLeast ? "?atLeast=" + std::to_string(atLeast) : "";
    return s_server->Control("GET", "/control/requests" + query);
  }
  // The logged requests other than the path queries and lookups that
  // resolve ids: the operations themselves.
  static tstest::json Operations() {
    tstest::json out = tstest::json::array();
    for (const tstest::json& entry : Requests()) {
      const std::string path = entry["path"];
      const std::string query = entry["query"];
      const bool resolving = entry["method"] == "GET" && (query.find("filePath=") != std::string::npos ||
                                                          path.rfind("/v1/shared-folders") == 0 ||
                                                          path.rfind("/v1/share-drives") == 0 ||
                                                          path.rfind("/v1/collabo-drives") == 0);
      if (!resolving) out.push_back(entry);
    }
    return out;
  }
  static void ReplyOnce(const std::string& path, int status, const std::string& body, int times = 1,
                        const std::string& method = "") {
    tstest::json rule = {{"path", path}, {"kind", "error"}, {"status", status}, {"body", body}, {"times", times}};
    if (!method.empty()) rule["method"] = method;
    s_server->Control("POST", "/control/faults?append=true", tstest::json{{"rules", {rule}}});
  }
  static void FailOnce(const std::string& path, int status, const std::string& code, int times = 1,
                       const std::string& method = "") {
    tstest::json rule = {{"path", path}, {"kind", "error"},  {"status", status},
                         {"code", code}, {"description", "x"}, {"times", times}};
    if (!method.empty()) rule["method"] = method;
    s_server->Control("POST", "/control/faults?append=true", tstest::json{{"rules", {rule}}});
  }
  static tstest::json Tree() { return s_server->Control("GET", "/control/tree"); }

  static inline tstest::TestServer* s_server = nullptr;
  std::map<std::string, std::string> m_ids;
  CKelmoDriveClient m_client;
  std::unique_ptr<OpsManager> m_account;
  OpsManager* m_manager = nullptr;  // owned by the drive
  std::unique_ptr<CDrive> m_drive;
};
