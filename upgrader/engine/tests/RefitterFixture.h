// Refitter run as the update kit runs it: a parameters file, both pipes read
// by the kit, the update service for the metadata and the package.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "testserver/harness/TestServerHarness.h"
#include "Platform/Pipe/Pipe.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"
#include "upgrader/engine/tests/UpgraderKit.h"


namespace refitter_test {

using namespace std::chrono_literals;
using tstest::json;

struct RunResult {
  int exitCode = -1;
  std::vector<ProgressRecord> records;
  std::vector<KitLogLine> logs;
  std::string output;

  bool Logged(const std::string& text) const {
    for (const auto& line : logs)
      if (line.utf8.find(text) != std::string::npos) return true;
    return false;
  }
  const KitLogLine* Error(const std::string& text) const {
    for (const auto& line : logs)
      if (line.level == 3 && line.utf8 == text) return &line;
    return nullptr;
  }
};

class RefitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"home", "config", "data", "runtime", "tmp"}) std::filesystem::create_directory(m_dir.File(sub));
    ::chmod(m_dir.File("runtime").c_str(), 0700);
    m_update = m_server.Control("POST", "/control/update/publish",
                                {{"channel", "c"}, {"name", "update.json"},
                                 {"package", {{"name", "p.exe"}, {"content", "installer bytes"}}},
                                 {"metadata", {{"version", "3.0.0.0"}}}});
  }

  std::vector<std::string> BaseEnvironment(const std::string& tmp) const {
    return {"HOME=" + m_dir.File("home"),           "XDG_CONFIG_HOME=" + m_dir.File("config"),
            "XDG_DATA_HOME=" + m_dir.File("data"),  "XDG_RUNTIME_DIR=" + m_dir.File("runtime"),
            "TMPDIR=" + (tmp.empty() ? m_dir.File("tmp") : tmp), "SSL_CERT_FILE=" + m_server.CaFile()};
  }
  std::vector<std::string> Environment(const std::string& tmp = "") const {
    std::vector<std::string> env = BaseEnvironment(tmp);
    env.insert(env.end(), m_extraEnv.begin(), m_extraEnv.end());
    return env;
  }

  std::string Params(const json& params, const std::string& name) {
    const std::string path = m_dir.File(name + ".json");
    testsupport::WriteFile(path, params.dump());
    ::chmod(path.c_str(), 0600);
    return Platform::Utf16ToUtf8(Platform::FromNativePath(path));  // the kit passes a Windows path
  }

  // Starts Refitter for `params`; the kit connects to its pipes.
  bool Start(testsupport::Child& child, UpgraderKit& kit, const json& params, const std::string& tmp = "") {
    const std::string brand = params.value("brand", "");
    if (!child.Start({.argv = {REFITTER_PATH, Params(params, "params-" + brand)}, .env = Environment(tmp)})) return false;
    return kit.Connect();
  }

  // Every record until the upgrader closes its pipes: it may be silent for
  // longer than a whole download's retries inside the client (1 + 3 + 5 s a
  // request), and a pipe still open at the time-out fails the test instead of
  // passing for the records read so far.
  RunResult Finish(testsupport::Child& child, UpgraderKit& kit) {
    RunResult result;
    result.records = kit.ProgressUntilClosed(60s);
    EXPECT_TRUE(kit.ProgressEnded()) << "the progress pipe is still open: later records are missing";
    result.logs = kit.LogUntilClosed(60s);
    EXPECT_TRUE(kit.LogEnded()) << "the log pipe is still open: later lines are missing";
    result.exitCode = child.Wait(30s);
    result.output = child.Describe();
    return result;
  }

  RunResult Run(const json& params, const std::string& tmp = "") {
    testsupport::Child child;
    UpgraderKit kit(Platform16(params.value("brand", "")));
    if (!Start(child, kit, params, tmp)) {
      ADD_FAILURE() << child.Describe();
      return {};
    }
    return Finish(child, kit);
  }

  static std::u16string Platform16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

  // Requests the update service saw for a path.
  int RequestsFor(const std::string& path) {
    int count = 0;
    for (const auto& entry : m_server.Control("GET", "/control/update/requests"))
      if (entry.value("path", "") == path) ++count;
    return count;
  }

  static void ExpectRefusal(const RunResult& run, std::int32_t code, const std::string& text) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.records.size(), 1u) << run.output;
    EXPECT_EQ(run.records[0].download, code);
    EXPECT_EQ(run.records[0].install, 0);
    EXPECT_EQ(run.records[0].rateKBps, 0);
    EXPECT_EQ(run.records[0].downloadDone, 1);
    EXPECT_TRUE(run.Error(text)) << text << "\n" << run.output;
    EXPECT_FALSE(run.Logged("StartUpgrade"));
  }

  static void ExpectAdmitted(const RunResult& run) {
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_FALSE(run.records.empty()) << run.output;
    for (const auto& r : run.records) EXPECT_GT(r.download, -240001) << run.output;
    EXPECT_TRUE(run.Logged("StartUpgrade")) << run.output;
  }

  json FullRun(const std::string& brand) const {
    return {{"brand", brand},
            {"version", "1.0.0.0"},
            {"downloadinfourl", m_update.at("metadataUrl")},
            {"downloadUrl", m_update.at("packageUrl")}};
  }

  testsupport::TempDir m_dir{"kd-refitter"};
  // The kit reaches the pipes in the upgrader's runtime folder.
  testsupport::ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_dir.File("runtime").c_str()};
  tstest::TestServer m_server;
  json m_update;
  std::vector<std::string> m_extraEnv;  // more of the upgrader's environment
};

}  // namespace refitter_test
