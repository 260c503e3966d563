// bench_latency: how long a change takes to cross on the engine's real-time
// roads, beside a bare client of the same servers in the same run.
//
//   up     a 4 KiB file written and closed in the synced folder until the
//          test server holds its bytes (the engine: its watcher, the local
//          road's upload; the bare client: an inotify reader that reserves
//          and PUTs the file with libcurl on IN_CLOSE_WRITE).
//   down   a /control/change writing a 4 KiB file until the local file
//          holds its bytes (the engine: a subscriber of the broker handing
//          the push to ApplyNotifyData, the analyzer, the server road's
//          download; the bare client: a libmosquitto subscriber that GETs
//          the file with libcurl).
//
// The engine runs with its default quiet periods (5 s each for the watcher
// and the analyzer); its time beyond them is held against the bare
// client's: at most 4 times. Seven rounds, each with both sides of both
// roads (a bare round's time ranges from 1 to 40 ms on a busy machine, so
// three are too few for a steady median); the medians count. Exits 1 when
// a target is missed, 2 when the run cannot be made.
#include <mosquitto.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CurlTransfer.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Sync/FolderSyncHost.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/LocalSyncFolderManager.h"
#include "NuExplorer/Sync/ServerNotification.h"
#include "NuExplorer/Sync/ServerSyncFolderManager.h"
#include "NuExplorer/Sync/SyncFolderProcessorBetweenLocalAndServer.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/BenchStats.h"
#include "testsupport/TempDir.h"

namespace {

using Clock = std::chrono::steady_clock;
using OrbFileSystem::WinPath;
using tstest::json;
using namespace std::chrono_literals;

constexpr int kRounds = 7;
constexpr std::size_t kFileSize = 4096;
constexpr char kTopic[] = "100001";  // the test server's user
constexpr auto kRoundLimit = 60s;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void Fail(const std::string& what) { throw Failure(what); }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using testsupport::Median;

std::string Bytes(const std::string& name) {
  std::string bytes(kFileSize, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + (i + name.size() * 7) % 26);
  bytes.replace(0, name.size(), name);
  return bytes;
}

void WriteClosed(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out << bytes;
  out.close();
  if (!out) Fail("cannot write " + file.string());
}

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The moment one awaited event happened, handed from another thread.
class Moment {
 public:
  void Await(std::string key) {
    std::lock_guard lock(m_mutex);
    m_key = std::move(key);
    m_at.reset();
  }
  void Tell(const std::string& key) {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(m_mutex);
    if (m_key.empty() || key != m_key || m_at) return;
    m_at = now;
    m_changed.notify_all();
  }
  std::optional<Clock::time_point> Wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, kRoundLimit, [&] { return m_at.has_value(); });
    return m_at;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_key;
  std::optional<Clock::time_point> m_at;
};

class Host : public FolderSyncHost {
 public:
  std::int64_t GetServerTime() override { return std::time(nullptr); }
  void RefreshSync11Setting(const std::u16string&) override {}
  void StopFolderSync(const WinPath&, const WinPath&, const std::u16string&) override {}
  HWND GetMainWindow() override { return nullptr; }
};

// The engine's states of its paths: an upload or download is over when its
// path reaches Uploaded or Downloaded.
class Finished : public SyncStatusMapObserver {
 public:
  using SyncStatusMapObserver::Update;
  void Update(OrbDataStructure::ObserverAction action,
              const std::pair<const SyncStatusKey, SyncStatusInformation>& e) override {
    if (action == OrbDataStructure::ObserverAction::Removed) return;
    if (e.second.state == SyncStatus::Uploaded || e.second.state == SyncStatus::Downloaded)
      moment.Tell(Platform::Utf16ToUtf8(e.first.second.native()));
  }
  void Update(OrbDataStructure::ObserverAction,
              const std::vector<std::pair<const SyncStatusKey, SyncStatusInformation>>&) override {}
  void Update(OrbDataStructure::ObserverAction) override {}
  void Update(OrbDataStructure::ObserverAction, const Callable&) override {}
  void Update(OrbDataStructure::ObserverAction, const std::vector<SyncStatusKey>&) override {}
  void Update(OrbDataStructure::ObserverAction, const SyncStatusKey&) override {}
  Moment moment;
};

// The pair-level runs Add queues do nothing: the pair starts empty on both
// sides, and the rounds measure the real-time roads only.
class RealTimeEngine : public FolderSyncManager {
 public:
  using FolderSyncManager::FolderSyncManager;
  ~RealTimeEngine() override { StopEngine(); }

 protected:
  JobProgress DoAdvancedSync(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
  JobProgress DoSyncFailList(WinPath, VirtualFolder, WinPath) override { return JobProgress::Completed; }
};

// A broker subscriber of the user's topic; each message's parsed payload
// goes to `onMessage` on the client's own thread.
class Subscriber {
 public:
  Subscriber(const std::string& id, int port, std::function<void(const json&)> onMessage)
      : m_onMessage(std::move(onMessage)) {
    m_mosq = mosquitto_new(id.c_str(), true, this);
    if (!m_mosq) Fail("mosquitto_new");
    mosquitto_connect_callback_set(m_mosq, [](mosquitto* m, void*, int rc) {
      if (rc == 0) mosquitto_subscribe(m, nullptr, kTopic, 1);
    });
    mosquitto_subscribe_callback_set(m_mosq, [](mosquitto*, void* self, int, int, const int*) {
      auto* me = static_cast<Subscriber*>(self);
      std::lock_guard lock(me->m_mutex);
      me->m_subscribed = true;
      me->m_changed.notify_all();
    });
    mosquitto_message_callback_set(m_mosq, [](mosquitto*, void* self, const mosquitto_message* message) {
      const std::string payload(static_cast<const char*>(message->payload), std::size_t(message->payloadlen));
      const json parsed = json::parse(payload, nullptr, false);
      if (!parsed.is_discarded()) static_cast<Subscriber*>(self)->m_onMessage(parsed);
    });
    if (mosquitto_connect(m_mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) Fail("cannot reach the broker");
    mosquitto_loop_start(m_mosq);
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, 20s, [&] { return m_subscribed; })) Fail("no subscription");
  }
  ~Subscriber() {
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
  }

 private:
  std::function<void(const json&)> m_onMessage;
  mosquitto* m_mosq = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_subscribed = false;
};

// The first target path of a push ("/Bare/x.bin"), or "".
std::string TargetPath(const json& message) {
  const auto it = message.find("targetPath");
  return it != message.end() && it->is_array() && !it->empty() && (*it)[0].is_string() ? (*it)[0].get<std::string>()
                                                                                       : std::string();
}

// The bare client: the drive API through libcurl with the client's headers.
class BareClient {
 public:
  BareClient(tstest::TestServer& server, std::filesystem::path root) : m_server(server), m_root(std::move(root)) {
    m_headers = {std::string("Cookie: ") + tstest::TestServer::kCookie,
                 std::string("x-addon-client-key: ") + tstest::TestServer::kClientKey};
  }
  // Reserves the upload in "/Bare" and PUTs the local file's bytes.
  void Upload(const std::string& name) {
    const std::string body = R"({"autoCorrectName":false,"fileName":")" + name + R"(","fileSize":)" +
                             std::to_string(kFileSize) +
                             R"(,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})";
    std::vector<std::string> postHeaders = m_headers;
    postHeaders.push_back("Content-Type: application/json;charset=UTF-8");
    std::string reply;
    const BenchDrive::CurlOutcome reserved = m_curl.Post(
        m_server.ApiBase() + "/rl/7/v1/files/" + m_bareId + "?service=drive", postHeaders, m_server.CaFile(), body, reply);
    if (!reserved.ok) Fail("check-upload: " + std::to_string(reserved.status) + " " + reserved.error + " " + reply);
    const std::string url = json::parse(reply)["uploadUrl"].get<std::string>() + "&writeMode=overwrite";
    const BenchDrive::CurlOutcome sent = m_curl.Upload(url, m_headers, m_server.CaFile(), (m_root / name).string());
    if (!sent.ok) Fail("PUT: " + std::to_string(sent.status) + " " + sent.error);
  }
  // Looks the item up by its path and GETs its bytes into the bare folder.
  void Download(const std::string& name) {
    std::string reply;
    const BenchDrive::CurlOutcome item =
        m_curl.Get(m_server.ApiBase() + "/rl/7/v1/files?filePath=%2FBare%2F" + name, m_headers, m_server.CaFile(), reply);
    if (!item.ok) Fail("no item " + name + ": " + std::to_string(item.status) + " " + reply);
    const std::string url = json::parse(reply)["downloadUrl"].get<std::string>();
    const BenchDrive::CurlOutcome got = m_curl.Download(url, m_headers, m_server.CaFile(), (m_root / name).string());
    if (!got.ok) Fail("GET: " + std::to_string(got.status) + " " + got.error);
  }
  void SetFolderId(std::string id) { m_bareId = std::move(id); }

 private:
  tstest::TestServer& m_server;
  std::filesystem::path m_root;
  std::vector<std::string> m_headers;
  std::string m_bareId;
  BenchDrive::CurlClient m_curl;
};

// An inotify reader of the bare folder: each closed write is uploaded at
// once, and the upload's end is told.
class BareWatcher {
 public:
  BareWatcher(BareClient& client, const std::filesystem::path& root, Moment& done) : m_client(client), m_done(done) {
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0 || inotify_add_watch(m_fd, root.c_str(), IN_CLOSE_WRITE) < 0) Fail("inotify");
    if (::pipe(m_stop) != 0) Fail("pipe");
    m_thread = std::thread([this] { Loop(); });
  }
  ~BareWatcher() {
    const char byte = 0;
    (void)!::write(m_stop[1], &byte, 1);
    m_thread.join();
    ::close(m_fd);
    ::close(m_stop[0]);
    ::close(m_stop[1]);
  }

 private:
  void Loop() {
    alignas(inotify_event) char buffer[4096];
    pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) >= 0 && !(fds[1].revents & POLLIN)) {
      const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += ssize_t(sizeof(inotify_event) + event->len);
        if (!event->len) continue;
        const std::string name = event->name;
        try {
          m_client.Upload(name);
        } catch (const Failure& e) {
          std::fprintf(stderr, "bare upload: %s\n", e.what());
          continue;
        }
        m_done.Tell(name);
      }
    }
  }

  BareClient& m_client;
  Moment& m_done;
  int m_fd = -1;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
};

// How the engine names a local path in its states.
std::string Key(const std::filesystem::path& file) {
  return Platform::Utf16ToUtf8(WinPath(Platform::FromNativePath(file.string())).native());
}

std::string ServerContent(tstest::TestServer& server, const std::string& controlPath) {
  const tstest::HttpReply reply = server.ControlRaw("GET", "/control/file?path=" + controlPath, "");
  return reply.status == 200 ? reply.body : "<none>";
}

}  // namespace

int RunBench() {
  tstest::Broker broker;
  if (!broker.Running()) Fail("the broker did not start");
  tstest::TestServer server("127.0.0.1:" + std::to_string(broker.Port()));
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  const std::map<std::string, std::string> ids =
      server.Seed(json{{"myDrive", {{{"name", "Sync"}, {"children", json::array()}}, {{"name", "Bare"}, {"children", json::array()}}}}});
  const testsupport::TempDir dir("kd-bench-latency");
  const std::filesystem::path top(dir.Path());
  const std::filesystem::path local = top / "local", bare = top / "bare";
  std::filesystem::create_directories(local);
  std::filesystem::create_directories(bare);

  // The engine as the program makes it for one account.
  (void)NuUtility::KelmoDriveServerMode::GetInstance();
  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  client.SetRegion(u"jp1");
  TestManager account(nullptr, &client, "000000000701");
  TestManager drive(account, "0000000007A1", ServiceTypeSync);
  const std::shared_ptr<CServerManager> shared(std::shared_ptr<void>(), &drive);
  Host host;
  const FolderSyncManager::Options options;  // the default quiet periods
  const double quietMs = options.watcherQuietPeriodMs;
  const double analyzerQuietMs = options.analyzerQuietPeriodMs;
  auto finished = std::make_shared<Finished>();
  auto engine =
      std::make_unique<RealTimeEngine>(WinPath(Platform::FromNativePath((top / "folder_sync.db").string())), &host, options);
  engine->AttachSyncStatusObserver(finished);
  engine->CreateSyncTables("acct");
  const WinPath localBase(Platform::FromNativePath(local.string()));
  if (engine->Add("acct", std::make_unique<LocalSyncFolderManager>(localBase, ExplorerLanguage::English),
                  std::make_unique<ServerSyncFolderManager>(u"\\My Drive", VirtualFolder::Nothing, u"Sync",
                                                            ExplorerLanguage::English, shared),
                  std::make_unique<SyncFolderProcessorBetweenLocalAndServer>("acct", SyncType::Beta, shared, engine.get()),
                  false) != SyncAdditionResult::Success)
    Fail("the pair was not added");
  engine->Dispatcher()->WaitUntilIdle("acct");

  // The engine's subscriber: pushes about "/Sync" go to the engine as the
  // push session hands them over.
  Subscriber engineSide("bench-engine", broker.Port(), [&](const json& message) {
    const std::string path = TargetPath(message);
    if (path.rfind("/Sync/", 0) != 0) return;
    ServerNotice notice;
    notice.action = "add";
    notice.clientKey = message.value("clientKey", "");
    notice.resourceType = u"file";
    notice.userIdNo = u"acct";
    std::u16string client = u"\\My Drive" + Platform::Utf8ToUtf16(path);
    std::replace(client.begin(), client.end(), u'/', u'\\');
    notice.path = WinPath(client);
    engine->ApplyNotifyData(notice);
  });

  // The bare client: its watcher uploads, its subscriber downloads.
  Moment bareUp, bareDown;
  BareClient bareUploads(server, bare), bareDownloads(server, bare);
  bareUploads.SetFolderId(ids.at("/my/Bare"));
  BareWatcher bareWatcher(bareUploads, bare, bareUp);
  Subscriber bareSide("bench-bare", broker.Port(), [&](const json& message) {
    const std::string path = TargetPath(message);
    if (path.rfind("/Bare/", 0) != 0) return;
    const std::string name = path.substr(6);
    try {
      bareDownloads.Download(name);
    } catch (const Failure& e) {
      std::fprintf(stderr, "bare download: %s\n", e.what());
      return;
    }
    bareDown.Tell(name);
  });

  std::printf("4 KiB files, loopback; engine times less its quiet periods (%.0f ms watcher, %.0f ms analyzer)\n",
              quietMs, analyzerQuietMs);
  std::printf("%-5s %14s %12s %8s %14s %12s %8s\n", "round", "engine up ms", "bare up ms", "ratio", "engine down ms",
              "bare down ms", "ratio");
  std::vector<double> engineUps, bareUps, engineDowns, bareDowns;
  for (int run = 1; run <= kRounds; ++run) {
    const std::string tag = std::to_string(run);
    // Up, the engine.
    {
      const std::string name = "up" + tag + ".bin", bytes = Bytes(name);
      finished->moment.Await(Key(local / name));
      const Clock::time_point from = Clock::now();
      WriteClosed(local / name, bytes);
      const auto at = finished->moment.Wait();
      if (!at) Fail("the engine did not upload " + name);
      if (ServerContent(server, "/my/Sync/" + name) != bytes) Fail("the server does not hold " + name);
      engineUps.push_back(Ms(*at - from) - quietMs);
    }
    // Up, the bare client.
    {
      const std::string name = "up" + tag + ".bin", bytes = Bytes(name);
      bareUp.Await(name);
      const Clock::time_point from = Clock::now();
      WriteClosed(bare / name, bytes);
      const auto at = bareUp.Wait();
      if (!at) Fail("the bare client did not upload " + name);
      if (ServerContent(server, "/my/Bare/" + name) != bytes) Fail("the server does not hold the bare " + name);
      bareUps.push_back(Ms(*at - from));
    }
    // Down, the engine.
    {
      const std::string name = "down" + tag + ".bin", bytes = Bytes(name);
      finished->moment.Await(Key(local / name));
      const Clock::time_point from = Clock::now();
      server.Control("POST", "/control/change", json{{"op", "write"}, {"path", "/my/Sync/" + name}, {"content", bytes}});
      const auto at = finished->moment.Wait();
      if (!at) Fail("the engine did not download " + name);
      if (ReadAll(local / name) != bytes) Fail("the local file does not hold " + name);
      engineDowns.push_back(Ms(*at - from) - analyzerQuietMs);
    }
    // Down, the bare client.
    {
      const std::string name = "down" + tag + ".bin", bytes = Bytes(name);
      bareDown.Await(name);
      const Clock::time_point from = Clock::now();
      server.Control("POST", "/control/change", json{{"op", "write"}, {"path", "/my/Bare/" + name}, {"content", bytes}});
      const auto at = bareDown.Wait();
      if (!at) Fail("the bare client did not download " + name);
      if (ReadAll(bare / name) != bytes) Fail("the bare file does not hold " + name);
      bareDowns.push_back(Ms(*at - from));
    }
    std::printf("%-5d %14.2f %12.2f %8.2f %14.2f %12.2f %8.2f\n", run, engineUps.back(), bareUps.back(),
                engineUps.back() / bareUps.back(), engineDowns.back(), bareDowns.back(),
                engineDowns.back() / bareDowns.back());
  }
  const double up = Median(engineUps) / Median(bareUps), down = Median(engineDowns) / Median(bareDowns);
  std::printf("median %8.2f %12.2f %8.2f %14.2f %12.2f %8.2f   target 4.0: up %s, down %s\n", Median(engineUps),
              Median(bareUps), up, Median(engineDowns), Median(bareDowns), down, up <= 4.0 ? "met" : "missed",
              down <= 4.0 ? "met" : "missed");
  return up <= 4.0 && down <= 4.0 ? 0 : 1;
}

int main() {
  mosquitto_lib_init();
  int status = 2;
  try {
    status = RunBench();
  } catch (const Failure& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  mosquitto_lib_cleanup();
  return status;
}
