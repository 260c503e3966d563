// The update kit driving the real upgrader: a download-only run and an
// install-only run of a package published on the update service, as the
// launcher's update adapter starts them.
#include <dirent.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Platform/Herald/RefitterKit.h"
#include "testsupport/FileWait.h"
#include "upgrader/engine/tests/InstallerFixture.h"

namespace {

using namespace refitter_test;

// What the kit reported through the handlers, in order.
class Reports {
 public:
  // Events are appended under the same lock that WaitFor's check holds, so none can arrive
  // unnoticed between a failed check and the sleep after it.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_events.push_back(event);
    m_changed.notify_all();
  }
  // Kept apart from the events, so log lines do not disturb the event order the tests compare.
  // WaitFor looks at events alone, so nobody is woken here.
  void AddLog(NOTICE::NOTICE_LOG_LEVEL level, const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_logs.emplace_back(level, text);
  }
  // Until an event starts with `prefix`.
  bool WaitFor(const std::string& prefix, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock<std::mutex> guard(m_lock);
    // The condition is tested before the first sleep, so an event recorded earlier counts at once.
    // False means that the timeout passed without a match.
    return m_changed.wait_for(guard, timeout, [&] {
      // rfind from position 0 can match only at the very start: "progress " fits "progress 12" but
      // not "no progress 12".
      for (const auto& e : m_events)
        if (e.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  // Hands out a copy, so a test can walk the list while handlers on other threads go on adding.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_events;
  }
  bool Logged(NOTICE::NOTICE_LOG_LEVEL level, const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& [l, t] : m_logs)
      if (l == level && t.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  std::vector<std::pair<NOTICE::NOTICE_LOG_LEVEL, std::string>> m_logs;
};

// Joins the installation fixture to a kit: SetUp puts the upgrader's environment into this
// process, Kit sends the log to m_reports, and Start records the other handlers there. The
// handlers capture the fixture, so a kit must be finished before the fixture goes; the tests hold
// theirs in locals.
class HeraldKitTest : public InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    // A skip in the base returns from the base's SetUp alone, so this one has to stop by itself.
    if (IsSkipped()) return;
    // The upgrader gets the kit's environment.
    for (const std::string& entry : Environment()) {
      // Split at the first '=', so a value may hold more of them: "A=b=c" sets A to "b=c".
      const auto eq = entry.find('=');
      m_env.push_back(std::make_unique<testsupport::ScopedEnv>(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1));
    }
  }

  void SetEnv(const char* name, const std::string& value) {
    m_env.push_back(std::make_unique<testsupport::ScopedEnv>(name, value.c_str()));
  }

  // The log handler is attached before the kit is handed out, so it is in place before a run can
  // start.
  std::shared_ptr<NOTICE::UpdateKit> Kit(const std::string& program = REFITTER_PATH, unsigned graceMs = 5000) {
    auto kit = NOTICE::MakeRefitterKit({.program = program, .stopGraceMs = graceMs});
    kit->SetNoticeLogHandler([this](NOTICE::NOTICE_LOG_LEVEL level, const std::string& text) { m_reports.AddLog(level, text); });
    return kit;
  }

  // Starts the update of brand for the published package; the handlers
  // record into m_reports, and `onCompleted` runs inside the
  // download-completed handler.
  void Start(NOTICE::UpdateKit& kit, const std::string& brand, std::function<void()> onCompleted = nullptr) {
    NOTICE::NoticeUpdateParams params;
    params.serviceId = brand;
    params.version = "1.0.0.0";
    params.language = 2;
    kit.SetNoticeUpdateParams(params);
    NOTICE::NoticeInfo info;
    info.version = "1.0.0.0";
    // While nothing is published m_package is a JSON null, on which at() would throw; the kit then
    // gets empty addresses.
    info.appMetaUrl = m_package.is_null() ? "" : m_package.at("metadataUrl").get<std::string>();
    info.appUrl = m_package.is_null() ? "" : m_package.at("packageUrl").get<std::string>();
    info.backupUrl = m_backupUrl;
    kit.StartUpdate(
        info, [this](double percent) { m_reports.Add("progress " + std::to_string(static_cast<int>(percent))); },
        [this, onCompleted](const std::string& path) {
          // Recorded before onCompleted runs, so the event is in the list even when the callback
          // stops the kit.
          m_reports.Add("completed " + path);
          if (onCompleted) onCompleted();
        },
        [this] { m_reports.Add("failed"); }, [this](int code) { m_reports.Add("installed " + std::to_string(code)); });
  }

  // Processes this process started whose name starts with `name` and that
  // have not been collected (zombies count).
  static int Children(const std::string& name) {
    int count = 0;
    DIR* proc = ::opendir("/proc");
    // If /proc cannot be opened the loop ends at once and the count is 0.
    while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
      const std::string stat = Read(std::string("/proc/") + entry->d_name + "/stat");
      // A process name may itself hold parentheses, so its end is the last ')'. In "12 (a) b) S 7"
      // the text from close + 2 is "S 7", the state and the parent.
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      char state;
      int parent = 0;
      rest >> state >> parent;
      if (parent == ::getpid() && stat.compare(open + 1, name.size(), name) == 0) ++count;
    }
    if (proc) ::closedir(proc);
    return count;
  }

  // Parameters files the kit left in the user's temporary folder.
  int LeftParamsFiles() const {
    int count = 0;
    const std::string folder = m_dir.File("tmp") + "/kelmodrive-" + std::to_string(::getuid());
    // directory_iterator would throw on a folder that was not created, which simply means that no
    // file was left.
    if (!std::filesystem::exists(folder)) return 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind("herald-params-", 0) == 0) ++count;
    return count;
  }

  Reports m_reports;
  std::string m_backupUrl;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
};

TEST_F(HeraldKitTest, ASignedPackageIsDownloadedThenInstalled) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
  SetEnv("KD_TEST_INSTALLER_EXIT", "0");
  auto kit = Kit();
  Start(*kit, "h1");
  ASSERT_TRUE(kit->WaitUpdateEnd(120000));
  const std::vector<std::string> events = m_reports.Events();
  ASSERT_GE(events.size(), 3u) << ::testing::PrintToString(events);
  // Rising progress, then the package, then the installation's result.
  int last = -1;
  std::size_t i = 0;
  // Leaves i at the first event that is not progress, which the checks below use as an index.
  for (; i < events.size() && events[i].rfind("progress ", 0) == 0; ++i) {
    const int percent = std::stoi(events[i].substr(9));
    // Equal values are allowed, because Start cuts fractions off: 12.2 and 12.8 both arrive as 12.
    EXPECT_GE(percent, last) << ::testing::PrintToString(events);
    last = percent;
  }
  EXPECT_GE(i, 1u);
  // Exactly two events may follow: with four progress events the size must be 6, index 4 the
  // package and index 5 the result. It is an ASSERT because both are indexed next.
  ASSERT_EQ(events.size(), i + 2) << ::testing::PrintToString(events);
  EXPECT_EQ(events[i], "completed " + NOTICE::RefitterPackagePath("h1"));
  EXPECT_EQ(NOTICE::RefitterPackagePath("h1"),
            Platform::Utf16ToUtf8(Platform::FromNativePath(PackagePath("h1"))));
  EXPECT_EQ(events[i + 1], "installed 0");
  EXPECT_TRUE(InstallerRan());
  // Both runs' lines reached the log handler, errors and information apart.
  EXPECT_TRUE(m_reports.Logged(NOTICE::NOTICE_LOG_INFO, "StartUpgrade"));
  EXPECT_TRUE(m_reports.Logged(NOTICE::NOTICE_LOG_INFO, "Install-only operation using package: "));
  EXPECT_TRUE(m_reports.Logged(NOTICE::NOTICE_LOG_INFO, "execute installation result : 0"));
  EXPECT_EQ(LeftParamsFiles(), 0);
  EXPECT_EQ(Children("Refitter"), 0);
}

TEST_F(HeraldKitTest, TheParametersFileIsTheUsersAlone) {
  // A stand-in upgrader copies its parameters and ends without pipes.
  SetEnv("KD_TEST_INSTALLER_COPY", m_dir.File("params-copy.json"));
  m_package = {{"metadataUrl", "https://meta.example.localhost/m.json"}, {"packageUrl", "https://p.localhost/a b.exe"}};
  m_backupUrl = "https://backup.localhost/m.json";
  // The installer program takes the upgrader's place here, so the kit starts it with a real
  // parameters file.
  auto kit = Kit(TEST_INSTALLER_NEWER);
  Start(*kit, "h2");
  ASSERT_TRUE(kit->WaitUpdateEnd(60000));
  EXPECT_EQ(m_reports.Events(), std::vector<std::string>{"failed"});
  // The ".mode" file holds the permission bits seen by the started program: read and write for the
  // owner, nothing for others.
  EXPECT_EQ(Read(m_dir.File("params-copy.json.mode")), "600");
  const json params = json::parse(Read(m_dir.File("params-copy.json")));
  // The whole object is compared, so an extra or missing key fails as well. The space in the
  // package address must arrive unchanged.
  EXPECT_EQ(params, json({{"brand", "h2"},
                          {"lang", 2},
                          {"version", "1.0.0.0"},
                          {"downloadinfourl", "https://meta.example.localhost/m.json"},
                          {"downloadinfobackupurl", {{{"metaUrl", "https://backup.localhost/m.json"}}}},
                          {"downloadUrl", "https://p.localhost/a b.exe"},
                          {"operation", "download_only"}}));
  EXPECT_TRUE(m_reports.Logged(NOTICE::NOTICE_LOG_ERROR, "progress pipe could not be opened"));
  EXPECT_EQ(LeftParamsFiles(), 0);
}

TEST_F(HeraldKitTest, AStopInTheDownloadCompletedHandlerStartsNoInstallation) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
  auto kit = Kit();
  // A raw pointer, since a shared one inside a handler given to the kit could leave the kit owning
  // itself.
  NOTICE::UpdateKit* raw = kit.get();
  // The stop comes from within a handler, so it must not wait for that handler to return, or
  // neither would end.
  Start(*kit, "h3", [raw] { raw->StopUpdate(); });
  ASSERT_TRUE(kit->WaitUpdateEnd(120000));
  const std::vector<std::string> events = m_reports.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().rfind("completed ", 0), 0u) << ::testing::PrintToString(events);
  EXPECT_FALSE(InstallerRan());
  // Shows that no install-only run began, which the installer's missing record alone would not
  // prove.
  EXPECT_FALSE(m_reports.Logged(NOTICE::NOTICE_LOG_INFO, "Install-only operation"));
}

TEST_F(HeraldKitTest, AFailedDownloadIsReportedAndInstallsNothing) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
  // Set after PublishInstaller, which begins with a reset of the update service.
  Faults(json::array({{{"path", "/update/d/update.json"}, {"kind", "drop"}}}));
  auto kit = Kit();
  Start(*kit, "h4");
  ASSERT_TRUE(kit->WaitUpdateEnd(120000));
  const std::vector<std::string> events = m_reports.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "failed") << ::testing::PrintToString(events);
  for (const auto& e : events) EXPECT_EQ(e.rfind("completed", 0), std::string::npos) << e;
  EXPECT_TRUE(m_reports.Logged(NOTICE::NOTICE_LOG_ERROR, "update kit: the download failed, code "));
  EXPECT_FALSE(InstallerRan());
  EXPECT_EQ(LeftParamsFiles(), 0);
}

TEST_F(HeraldKitTest, AStopMidDownloadEndsTheUpgraderAndSilencesTheHandlers) {
  const tstest::Signer maker = m_ca.Issue("Tavvo Inc.");
  PublishInstaller(TEST_INSTALLER_NEWER, &maker, false, json::object());
  // At 100 bytes a second a full 65536-byte fragment takes about eleven minutes, so the download
  // is still under way when the stop comes.
  Faults(json::array({{{"path", "/update/d/p.bin"}, {"kind", "throttle"}, {"bytesPerSecond", 100}, {"skip", 1}}}));
  auto kit = Kit();
  Start(*kit, "h5");
  ASSERT_TRUE(m_reports.WaitFor("progress "));
  ASSERT_EQ(Children("Refitter"), 1);
  kit->StopUpdate();
  // Checked without any wait: StopUpdate has to end and collect the upgrader, and remove its
  // parameters file, before it returns.
  EXPECT_EQ(Children("Refitter"), 0);
  EXPECT_EQ(LeftParamsFiles(), 0);
  // Counted after the stop and compared once the update has ended, so a handler that runs late
  // shows up as a difference.
  const std::size_t seen = m_reports.Events().size();
  ASSERT_TRUE(kit->WaitUpdateEnd(30000));
  EXPECT_EQ(m_reports.Events().size(), seen) << "a handler ran after the stop";
  EXPECT_FALSE(InstallerRan());
}

TEST_F(HeraldKitTest, AnUpgraderThatIgnoresSigtermIsKilledAfterTheGrace) {
  // The stand-in ignores SIGTERM before it writes its record, then waits.
  SetEnv("KD_TEST_INSTALLER_EXIT", "ignore-term");
  auto kit = Kit(TEST_INSTALLER_NEWER, 300);
  Start(*kit, "h6");
  // The record is written after SIGTERM is ignored, so waiting for it keeps the stop from arriving
  // too early and ending the program at once.
  ASSERT_TRUE(testsupport::WaitForFile(m_dir.File("argv.txt")));
  const auto before = std::chrono::steady_clock::now();
  kit->StopUpdate();
  // Only a lower bound: a shorter stop would mean that the program ended before the grace was used
  // up.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
  EXPECT_TRUE(kit->WaitUpdateEnd(30000));
  EXPECT_TRUE(m_reports.Events().empty()) << ::testing::PrintToString(m_reports.Events());
  // Gone and collected: no process of it is left, not even an unreaped one.
  EXPECT_EQ(Children("test_installer_"), 0);
}

}  // namespace
