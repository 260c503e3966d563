// A test server per test and requests run straight on a transfer worker.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testserver/harness/TestServerHarness.h"
#include "upgrader/httpclient/CookieStore.h"
#include "upgrader/httpclient/HttpConnectionManager.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/HttpSettings.h"
#include "upgrader/httpclient/RequestRegistry.h"
#include "upgrader/httpclient/RequestThread.h"
#include "upgrader/httpclient/ResponseHandler.h"

// Records what a request reports.
class RecordingHandler : public IResponseHandler {
 public:
  // The three callbacks share one mutex, so reports from different threads cannot corrupt the
  // vectors. Tests read the vectors without the lock, after the run has returned.
  void Log(const std::string& text) override {
    std::lock_guard<std::mutex> guard(lock);
    logs.push_back(text);
  }
  void OnResponse(RequestStatus status, const std::string& text) override {
    std::lock_guard<std::mutex> guard(lock);
    responses.emplace_back(status, text);
  }
  void OnError(RequestStatus status, const std::string& text) override {
    std::lock_guard<std::mutex> guard(lock);
    errors.emplace_back(status, text);
  }
  std::mutex lock;
  std::vector<std::string> logs;
  std::vector<std::pair<RequestStatus, std::string>> responses, errors;
};

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OpenSSL takes its default CA file from this variable. It is set before the manager is
    // initialised and before any request runs, and the final 1 replaces a value already present.
    setenv("SSL_CERT_FILE", server_.CaFile().c_str(), 1);
    RequestRegistry::Create();
    manager_ = std::make_shared<HttpConnectionManager>();
    // A failure here ends SetUp and skips the test body, but GoogleTest still calls TearDown.
    ASSERT_TRUE(manager_->Init());
    HttpSettings& settings = GetHttpSettings();
    // The settings are one global object. This copy is taken before the first change and written
    // back in TearDown, so no test's changes reach the next one.
    saved_ = settings;
    settings.userAgent = "KelmoTest/1.0";
    settings.deviceLanguage = "ja_JP";
    // Only the numeric address with this server's port is trusted. LocalhostBase() reaches the
    // same port under a name that is not in the list.
    settings.trustedHostSuffixes = {"127.0.0.1:" + std::to_string(server_.UpdatePort())};
    ClearCookies();
    published_ = server_.Control("POST", "/control/update/publish",
                                 {{"channel", "c"}, {"package", {{"name", "p.bin"}, {"content", "package bytes"}}}});
  }
  void TearDown() override {
    manager_->Shutdown();
    GetHttpSettings() = saved_;
    ClearCookies();
  }

  std::string Base() const { return server_.UpdateBase(); }
  std::string LocalhostBase() const { return "https://localhost:" + std::to_string(server_.UpdatePort()); }

  // Each call gives a new head with only the URL set, so a test can change its fields without
  // touching another request.
  std::shared_ptr<HttpHead> Head(const std::string& url) {
    auto head = std::make_shared<HttpHead>();
    head->url = url;
    return head;
  }

  // Calls run() directly instead of starting a thread, so the transfer happens on the test's own
  // thread and status, texts and headers can be read once this returns. The caller keeps `head`
  // and can see what the worker changed in it, such as a raised connect time.
  std::shared_ptr<RequestThread> Run(const std::shared_ptr<HttpHead>& head,
                                     const std::shared_ptr<IResponseHandler>& handler = nullptr, bool managed = true) {
    auto worker = RequestThread::Create(manager_, head, handler, nullptr, 0, managed);
    worker->run();
    return worker;
  }

  void Faults(const tstest::json& rules) { server_.Control("PUT", "/control/update/faults", {{"rules", rules}}); }

  // The update service's request log, oldest first, once it holds at least
  // `atLeast` entries (each is logged just before its reply ends).
  tstest::json Requests(std::size_t atLeast = 0) {
    // The reply may be an object with a "requests" field or the list itself; callers get the list
    // either way.
    tstest::json log = server_.Control("GET", "/control/update/requests?atLeast=" + std::to_string(atLeast));
    if (log.is_object() && log.contains("requests")) return log["requests"];
    return log;
  }
  // The header lines of a logged request, as "Name: value".
  static std::vector<std::string> HeaderLines(const tstest::json& entry) {
    // Each logged header is a [name, value] pair in a list, so repeated names and their order are
    // kept.
    std::vector<std::string> lines;
    for (const auto& pair : entry["headers"]) lines.push_back(pair[0].get<std::string>() + ": " + pair[1].get<std::string>());
    return lines;
  }

  // Declared first, so the server is built before the other members and destroyed after them; it
  // outlives the connection manager.
  tstest::TestServer server_;
  std::shared_ptr<HttpConnectionManager> manager_;
  HttpSettings saved_;
  tstest::json published_;
};
