// bench_folder_tree: "getChildFolderNames" of a folder holding 1,000
// folders through the sync-settings handler, beside libcurl fetching the
// same listing pages from the test server (the requests the handler made,
// replayed on one kept connection). Seven rounds, the sides taking turns;
// the medians are compared (target: within 1.5 times). Exits 1 when the
// target is missed, 2 when the run cannot be made.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/UIInterfaces/SyncSettingHandler.h"
#include "Platform/Text/CodePage.h"
#include "testserver/harness/CurlPages.h"
#include "testsupport/BenchStats.h"

namespace {

using tstest::json;

constexpr int kFolders = 1000;
// An odd count gives the sorted times a middle one.
constexpr int kRounds = 7;

// Ends a run that cannot be made: main prints the text and exits with 2.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void Fail(const std::string& what) { throw Failure(what); }

// An account that needs no sign-in: its overrides return fixed values, and it creates no server
// manager because RunBench attaches a drive with a manager of its own.
class Account : public CAccount {
 public:
  using CAccount::CAccount;
  ACCOUNT_LOGIN_RESULT Login(CString) override { return static_cast<ACCOUNT_LOGIN_RESULT>(11); }
  ACCOUNT_LOGIN_RESULT RefreshToken() override { return static_cast<ACCOUNT_LOGIN_RESULT>(0); }
  int Logout(int, int, LogoutParameter*) override { return 1; }
  bool HasClient() override { return true; }
  CServerManager* CreateServerManager() override { return nullptr; }
};

using testsupport::Median;

using testsupport::Ms;
using tstest::CurlPages;

int RunBench() {
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  json children = json::array();
  // The folders are named f0 to f999 and are themselves empty, so the listing's size depends on
  // kFolders alone.
  for (int i = 0; i < kFolders; ++i) children.push_back(json{{"name", "f" + std::to_string(i)}, {"children", json::array()}});
  server.Seed(json{{"myDrive", {{{"name", "Big"}, {"children", children}}}}});

  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  CAccountData data;
  data.m_strUniqueKey = u"bench-key";
  data.m_strLoginId = u"bench-user";
  data.m_nType = CT_KELMODRIVE;
  data.m_strDriveLetter = u"W:";
  Account account(data);
  auto* drive = new CDrive(new TestManager(&account, &client, "000000000801"));
  // The drive and the account are linked in both directions before the account becomes active,
  // since the handler works on the active account.
  drive->m_pAccount = &account;
  drive->m_dwDriveKind = kDriveKindKelmo;
  account.m_pDrive = drive;
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  // The account is a local object, so the manager must forget it first. The guard is declared
  // after it and therefore runs before its destructor, also when Fail throws.
  struct SignOut {
    ~SignOut() { CAccountManager::GetInstance()->SetActiveAccount(nullptr); }
  } signOut;
  // Both services stay empty: listing a server folder needs neither the sync engine nor the start
  // of a pair.
  CSyncSettingHandler handler{SyncSettingServices{}};

  // The handler's own requests for the listing, which curl replays.
  auto names = [&] { return Platform::Utf16ToUtf8(handler.GetChildFolderNames(u"\\My Drive\\Big").View()); };
  if (names().empty()) Fail("no listing");  // the path's id is looked up once
  // Emptying the request log here leaves only the next listing's requests in it, so curl does not
  // replay the one-time id lookup.
  server.Control("DELETE", "/control/requests");
  const std::string listed = names();
  std::vector<std::string> urls;
  for (const json& entry : server.Control("GET", "/control/requests")) {
    if (entry["method"] != "GET") continue;
    const std::string query = entry["query"];
    // The "?" is added only for a query that is not empty: path "/x" with query "a=1" becomes the
    // API base followed by "/x?a=1".
    urls.push_back(server.ApiBase() + std::string(entry["path"]) + (query.empty() ? "" : "?" + query));
  }
  // Parsing is told not to throw; unreadable text gives a discarded value whose size is not 1000,
  // so it ends here as well.
  if (json::parse(listed, nullptr, false).size() != std::size_t(kFolders))
    Fail("the handler listed " + std::to_string(json::parse(listed, nullptr, false).size()) + " folders");
  CurlPages curl(server, urls);
  curl.Fetch();  // the connection made before the rounds

  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    ours.push_back(Ms([&] {
      // The text must equal the listing whose requests curl replays, or the two sides would no
      // longer do the same work. The comparison counts in the handler's time.
      if (names() != listed) Fail("the listing changed");
    }));
    theirs.push_back(Ms([&] { curl.Fetch(); }));
  }
  // Medians of 15 ms and 12 ms, for instance, give 1.25, which meets the target and returns 0; 24
  // ms against 12 ms gives 2.00 and returns 1.
  const double ratio = Median(ours) / Median(theirs);
  std::printf("getChildFolderNames of %d folders (%zu requests), median of %d rounds: handler %.2f ms, curl %.2f ms, "
              "ratio %.2f (target 1.5 %s)\n",
              kFolders, urls.size(), kRounds, Median(ours), Median(theirs), ratio, ratio <= 1.5 ? "met" : "missed");
  return ratio <= 1.5 ? 0 : 1;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Stays 2 unless RunBench returns, which is how a thrown Failure reaches the exit code.
  int status = 2;
  try {
    status = RunBench();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  curl_global_cleanup();
  return status;
}
