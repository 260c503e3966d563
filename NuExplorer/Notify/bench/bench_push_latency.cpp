// bench_push_latency: a company drive mounted over FUSE, signed in to a TLS
// broker that the test server publishes to. Each round writes a file into
// "My Drive/Docs" on the server without a push, then publishes an update
// notice for the folder; the time from the publish until readdir of the
// folder through the mount shows the file is measured (the file of the round
// before is deleted first, so that the folder keeps its size). The peer in the same
// round is a plain libmosquitto subscriber of the same topic that fetches the
// folder's listing with libcurl on each message, timed until the listing
// holds the file. 200 rounds a run, three runs; each run's median and 95th
// percentile are compared with the peer's (targets 1.5x and 2x). The exit
// code is 1 when a run misses a target, 2 when the set-up fails.
#include <curl/curl.h>
#include <dirent.h>
#include <mosquitto.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/MainWindow.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/tests/TestDriveHost.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"
#include "OrbCommon/Profile.h"
#include "Platform/Cbfs/Storage.h"
#include "Platform/Mqtt/tests/support/TestServers.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window.h"
#include "Platform/Window/MessageQueue.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 200;
constexpr int kRuns = 3;
// The peer subscribes to this topic and each round publishes to it. The same text is the account's
// unique key and the id the drive's notify manager is made with, so they have to change together.
constexpr char kTopic[] = "100001";
constexpr char kPublisher[] = "testserver";
constexpr char kPublisherPassword[] = "pub-pass";
constexpr char kPeer[] = "peer";
constexpr char kPeerPassword[] = "peer-pass";
// Bounds the wait for the drive and then the wait for the peer, so a lost notice ends the bench
// with status 2 instead of hanging it; a round can take up to twice this.
constexpr auto kRoundLimit = std::chrono::seconds(10);

// An account that does no network work of its own: login and token refresh return at once, so the
// bench relies on the cookie in Record.
class Account : public CAccount {
 public:
  explicit Account(CAccountData data) : CAccount(std::move(data)) {}
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return false; }
  CServerManager* CreateServerManager() override { return nullptr; }
};

// The region, key and session text here also make up the first login given to the broker in main;
// keep the two in step.
CAccountData Record() {
  CAccountData d;
  d.m_strUniqueKey = u"100001";
  d.m_strLoginId = u"100001";
  d.m_strTenantId = u"T1";
  d.m_strCookie = u"KD_SES=test-session; KELMO_RE_LOC=jp1";
  return d;
}

// Reads to the end even after a match, so each call costs a full listing. A folder that cannot be
// opened counts as not holding the name, and the caller just tries again.
bool FolderHolds(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (dirent* entry = readdir(dir))
    if (name == entry->d_name) found = true;
  closedir(dir);
  return found;
}

// libcurl may deliver one body in several pieces, hence the append. Returning anything but the
// number of bytes received would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The plain peer: on each message of the topic, the folder's listing by
// libcurl until it holds the awaited name.
class Peer {
 public:
  Peer(int brokerPort, const std::string& brokerCa, std::string listingUrl, std::string apiCa)
      : m_url(std::move(listingUrl)), m_apiCa(std::move(apiCa)) {
    m_curl = curl_easy_init();
    m_mosq = mosquitto_new("bench-peer", true, this);
    // A failed set-up isn't reported here: m_subscribed stays false, so WaitSubscribed times out
    // and main ends with status 2. A failed connect below ends the same way.
    if (!m_curl || !m_mosq) return;
    curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_apiCa.c_str());
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_body);
    // libcurl keeps only a pointer to the header list, so the list has to live as long as requests
    // are made; the destructor frees it.
    m_headers = curl_slist_append(m_headers, (std::string("Cookie: ") + tstest::TestServer::kCookie).c_str());
    m_headers =
        curl_slist_append(m_headers, (std::string("x-addon-client-key: ") + tstest::TestServer::kClientKey).c_str());
    curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
    mosquitto_username_pw_set(m_mosq, kPeer, kPeerPassword);
    mosquitto_tls_set(m_mosq, brokerCa.c_str(), nullptr, nullptr, nullptr, nullptr);
    // The callbacks are set before the network thread starts at the end of the constructor, so the
    // connect answer cannot arrive without a handler.
    mosquitto_connect_callback_set(m_mosq, &Peer::OnConnect);
    mosquitto_subscribe_callback_set(m_mosq, &Peer::OnSubscribe);
    mosquitto_message_callback_set(m_mosq, &Peer::OnMessage);
    if (mosquitto_connect(m_mosq, "127.0.0.1", brokerPort, 30) == MOSQ_ERR_SUCCESS) mosquitto_loop_start(m_mosq);
  }
  // Disconnecting first lets the network thread finish, which the unforced stop waits for. The
  // headers and the curl handle are released only after that, because OnMessage uses them on that
  // thread.
  ~Peer() {
    if (m_mosq) {
      mosquitto_disconnect(m_mosq);
      mosquitto_loop_stop(m_mosq, false);
      mosquitto_destroy(m_mosq);
    }
    curl_slist_free_all(m_headers);
    if (m_curl) curl_easy_cleanup(m_curl);
  }
  bool WaitSubscribed() {
    std::unique_lock guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_subscribed; });
  }
  // Has to be called before the round's publish: OnMessage ignores messages while no name is set
  // or a time is already recorded, and clearing m_took keeps the last round's time from being
  // taken for this one.
  void Await(const std::string& name, Clock::time_point from) {
    std::lock_guard guard(m_lock);
    m_name = name;
    m_from = from;
    m_took.reset();
  }
  // The time from the publish until the listing held the name.
  std::optional<Clock::duration> Took() {
    std::unique_lock guard(m_lock);
    // The wait gives up the lock, so OnMessage can record its time meanwhile. If the limit passes
    // first, the result is empty.
    m_changed.wait_for(guard, kRoundLimit, [&] { return m_took.has_value(); });
    return m_took;
  }

 private:
  static void OnConnect(mosquitto* mosq, void*, int rc) {
    // Subscribing here rather than once after the connect also covers reconnects, since a clean
    // session loses its subscriptions.
    if (rc == 0) mosquitto_subscribe(mosq, nullptr, kTopic, 1);
  }
  static void OnSubscribe(mosquitto*, void* self, int, int, const int*) {
    auto* peer = static_cast<Peer*>(self);
    std::lock_guard guard(peer->m_lock);
    peer->m_subscribed = true;
    peer->m_changed.notify_all();
  }
  // Runs on mosquitto's network thread. Each message brings one listing; if the transfer fails or
  // the name is not in it, nothing is recorded and the next message tries again.
  static void OnMessage(mosquitto*, void* self, const mosquitto_message*) {
    auto* peer = static_cast<Peer*>(self);
    std::string name;
    {
      // The lock is held only to copy the name, so Await and Took aren't blocked during the
      // transfer.
      std::lock_guard guard(peer->m_lock);
      if (peer->m_took || peer->m_name.empty()) return;
      name = peer->m_name;
    }
    peer->m_body.clear();
    curl_easy_setopt(peer->m_curl, CURLOPT_URL, peer->m_url.c_str());
    if (curl_easy_perform(peer->m_curl) != CURLE_OK) return;
    // With the quotes the name has to be a whole JSON string, not the end of a longer name or a
    // path.
    if (peer->m_body.find("\"" + name + "\"") == std::string::npos) return;
    // Read before taking the lock, so that waiting for it doesn't count against the peer.
    const Clock::time_point now = Clock::now();
    std::lock_guard guard(peer->m_lock);
    peer->m_took = now - peer->m_from;
    peer->m_changed.notify_all();
  }

  // m_body, like the curl handle, is used by the network thread alone once it runs, so it needs no
  // lock.
  std::string m_url, m_apiCa, m_body;
  CURL* m_curl = nullptr;
  curl_slist* m_headers = nullptr;
  mosquitto* m_mosq = nullptr;
  // Guards m_subscribed, m_name, m_from and m_took, which main and the network thread share.
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_subscribed = false;
  std::string m_name;
  Clock::time_point m_from;
  std::optional<Clock::duration> m_took;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest rank on a sorted copy, so the caller's order stays. With 200 values, 0.5 gives 0.5 * 199
// + 0.5 = 100, the 101st smallest, and 0.95 gives 189.55, cut to index 189. The values must not be
// empty, or size() - 1 wraps round.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[at];
}

LRESULT Quiet(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Empties the main window's queue so that the notices posted to it don't
// fill it over the rounds.
void DrainMessages(HWND main) {
  MSG msg{};
  // The messages are removed without being dispatched, so no window procedure runs for them.
  while (PeekMessageW(&msg, main, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace

int main() {
  std::string reason;
  if (!Platform::Cbfs::IsFuseUsable(&reason)) {
    std::fprintf(stderr, "no FUSE here: %s\n", reason.c_str());
    return 2;
  }
  mosquitto_lib_init();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Three logins: the drive's push session, the test server as publisher, and the peer.
  mqtt_test::TestTlsBroker broker({{"kelmo.jp1.100001", "test-session"},
                                   {kPublisher, kPublisherPassword},
                                   {kPeer, kPeerPassword}});
  if (!broker.started()) {
    std::fprintf(stderr, "the broker did not start\n");
    return 2;
  }
  const std::string brokerCa = mqtt_test::TestTlsFiles::Get().CaFile();
  // The broker has to be running by now, since its port goes into the server's settings; the
  // server publishes through it with the publisher's login.
  tstest::TestServer server("127.0.0.1:" + std::to_string(broker.port()), {kPublisher, kPublisherPassword, brokerCa});
  if (!PrepareDriveTestEnvironment(server)) {
    std::fprintf(stderr, "the drive's environment could not be made\n");
    return 2;
  }
  // SSL_CERT_FILE names a single file, so the certificates of the API server and the broker are
  // joined in one. XDG_DATA_HOME must be set by this point, as std::string cannot be made from a
  // null pointer.
  const std::string bundle = std::string(std::getenv("XDG_DATA_HOME")) + "/ca-bundle.pem";
  {
    // The inner block closes the stream, so the bundle is fully written before its path is
    // exported.
    std::ofstream out(bundle);
    for (const std::string& file : {server.CaFile(), brokerCa}) out << std::ifstream(file).rdbuf();
  }
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  OrbCommon::WriteIniString(NuUtility::GetApplicationIniPath(), u"HOSTS", u"PUSH_BROKER",
                            CString(("push.kelmo.localhost:" + std::to_string(broker.port())).c_str()));
  const std::map<std::string, std::string> ids = server.Seed(json::parse(R"({"myDrive":[{"name":"Docs","children":[]}]})"));
  // at throws if the seed didn't create the folder. The id is used both in the peer's listing URL
  // and as the target of the published notice.
  const std::string docsId = ids.at("/my/Docs");

  testsupport::TempDir folder("kd-bench-push");
  Platform::SetRegistryMachineRoot(folder.Path() + "/machine");
  Platform::SetDriveMountFolder(u'W', Platform::Utf8ToUtf16(folder.Path() + "/KelmoDrive-W"));
  TestDriveHost host;
  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  client.SetRegion(u"jp1");
  TestManager accountManager(nullptr, &client, "000000000601");
  auto* drive = new CDrive(new TestManager(accountManager, "000000000602", ServiceTypeMount));
  drive->m_dwDriveKind = kDriveKindKelmo;
  drive->m_strVolumeLabel = u"Kelmo Drive";
  drive->InitializeRootNode();
  Account account{Record()};
  account.m_pDrive = drive;
  // The manager is given a pointer to a local of main, so it is cleared again before main returns.
  CAccountManager::GetInstance()->SetActiveAccount(&account);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Quiet;
  wc.lpszClassName = u"KdBenchPushMain";
  RegisterClassExW(&wc);
  // A message-only window: it can receive the notices posted to the main window but never appears
  // on screen.
  HWND main = CreateWindowExW(0, u"KdBenchPushMain", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  NuUtility::SetMainWindow(main);

  // From here on a failure sets the status instead of returning, so that the teardown at the end
  // still runs; the later steps are skipped while it isn't 0.
  int status = 0;
  drive->MountFileSystem(u"W:", DRIVE_TYPE_REMOVABLE, 0);
  if (!drive->m_bMounted) {
    std::fprintf(stderr, "the drive did not mount\n");
    status = 2;
  }
  const std::string docs = Platform::GetDriveMountFolder(u'W') + "/My Drive/Docs";
  auto notify = std::make_unique<NotifyManagerUsingMQTT>(CString(u"100001"));
  if (status == 0 && notify->Connect(account.m_AccountData) != 0) {
    std::fprintf(stderr, "the drive's push session did not start\n");
    status = 2;
  }
  Peer peer(broker.port(), brokerCa,
            server.ApiBase() + "/rl/7/v1/files?count=100&parentFileId=" + tstest::PercentEncode(docsId),
            server.CaFile());
  if (status == 0 && !peer.WaitSubscribed()) {
    std::fprintf(stderr, "the peer did not subscribe\n");
    status = 2;
  }
  // The folder is listed once, so that the rounds measure its refresh.
  if (status == 0) FolderHolds(docs, "");

  // ParseMqttDriveMessage reads target and targetPath only from arrays and resourceLocation only
  // from a string: "7" becomes the number 7, the same location as in the peer's URL. The topic
  // doesn't contain kUpdateNoticeTopicPrefix, so ParseMqttMessage would treat this as a drive
  // message.
  const json message = {{"action", "ADDON_NOTI_update_sync"}, {"target", {docsId}},
                        {"targetPath", {"/Docs/"}},           {"clientKey", "other|OTHERDEVICE"},
                        {"ownerId", "100001"},                {"resourceLocation", "7"}};
  std::printf("%-4s %12s %12s %12s %12s %8s %8s\n", "run", "drive p50", "drive p95", "peer p50", "peer p95",
              "p50 x", "p95 x");
  // Declared outside the runs, so the first round of run 2 deletes r1-199.txt, the file run 1 left
  // behind.
  std::string last;
  for (int run = 1; run <= kRuns && status == 0; ++run) {
    std::vector<double> driveMs, peerMs;
    for (int round = 0; round < kRounds && status == 0; ++round) {
      // Run and round make each name new, so a stale listing can't pass for a fresh one.
      const std::string name = "r" + std::to_string(run) + "-" + std::to_string(round) + ".txt";
      // The last round's file goes, so that the folder keeps its size.
      if (!last.empty())
        server.Control("POST", "/control/change", json{{"op", "delete"}, {"path", "/my/Docs/" + last}, {"push", false}});
      server.Control("POST", "/control/change",
                     json{{"op", "write"}, {"path", "/my/Docs/" + name}, {"content", "x"}, {"push", false}});
      last = name;
      // Taken before the publish request is sent, so both sides share one start and both times
      // include that request.
      const Clock::time_point from = Clock::now();
      peer.Await(name, from);
      server.Control("POST", "/control/publish", json{{"topic", kTopic}, {"message", message}});
      // readdir goes through the kernel and the drive each time; a short
      // pause between tries keeps the loop from starving the drive.
      bool seen = false;
      while (!(seen = FolderHolds(docs, name)) && Clock::now() - from < kRoundLimit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      // Taken before Took, which may block, so that waiting for the peer isn't added to the
      // drive's time.
      const Clock::time_point shown = Clock::now();
      const std::optional<Clock::duration> peerTook = peer.Took();
      // When both missed the file, the message names the drive.
      if (!seen || !peerTook) {
        std::fprintf(stderr, "run %d round %d: %s did not see %s\n", run, round, seen ? "the peer" : "the drive",
                     name.c_str());
        status = 2;
        break;
      }
      driveMs.push_back(Ms(shown - from));
      peerMs.push_back(Ms(*peerTook));
      // Done after both times are taken, so it costs neither side anything.
      DrainMessages(main);
    }
    // Leaves before the percentiles, which need at least one value; a failure in the first round
    // leaves the vectors empty.
    if (status != 0) break;
    const double d50 = Percentile(driveMs, 0.5), d95 = Percentile(driveMs, 0.95);
    const double p50 = Percentile(peerMs, 0.5), p95 = Percentile(peerMs, 0.95);
    std::printf("%-4d %10.2fms %10.2fms %10.2fms %10.2fms %8.2f %8.2f\n", run, d50, d95, p50, p95, d50 / p50,
                d95 / p95);
    // With a peer median of 4 ms, the drive may take up to 6 ms. A miss also ends the outer loop,
    // which goes on only while the status is 0.
    if (d50 > 1.5 * p50 || d95 > 2.0 * p95) status = 1;
  }
  if (status == 1) std::printf("a run missed its target (median 1.5x, 95th percentile 2x of the peer's)\n");

  // The push session ends first, while the drive, the active account and the main window are still
  // there; those are taken down after it.
  notify->Disconnect();
  notify.reset();
  drive->UnmountFileSystem(1);
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
  NuUtility::SetMainWindow(nullptr);
  DestroyWindow(main);
  Platform::SetDriveMountFolder(u'W', u"");
  Platform::SetRegistryMachineRoot("");
  curl_global_cleanup();
  return status;
}
