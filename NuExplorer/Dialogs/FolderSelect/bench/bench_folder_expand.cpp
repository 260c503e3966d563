// bench_folder_expand: a folder of 1,000 sub-folders opened in the drive
// folder selection (headless): the expansion of its tree item, from the
// server's listing to the 1,000 tree items, beside libcurl fetching the same
// listing from the test server (the requests the dialog made, replayed on
// one kept connection) in the same run. Three rounds, the sides taking
// turns; the medians are compared (target: within 2 times). Exits 1 when the
// target is missed, 2 when the run cannot be made.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/FolderSelect/FolderSelectDlg.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/DriveService/tests/DriveTestEnvironment.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "Platform/Controls/TreeView.h"
#include "testserver/harness/CurlPages.h"
#include "testsupport/BenchStats.h"

namespace {

using tstest::json;

constexpr int kFolders = 1000;
constexpr int kRounds = 3;
constexpr double kTarget = 2.0;

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void Fail(const std::string& what) { throw Failure(what); }

using testsupport::Median;

using testsupport::Ms;
using tstest::CurlPages;

// The signed-in company-drive account, its unmounted drive on W: asking the test server.
class DriveAccount : public MainWindowTestAccount {
 public:
  explicit DriveAccount(CKelmoDriveClient* client) : MainWindowTestAccount(u"bench-expand", u"bench-user") {
    m_pDrive = new CDrive(new TestManager(this, client, "000000000901"));
    m_pDrive->m_pAccount = this;
    m_pDrive->m_dwDriveKind = kDriveKindKelmo;
  }
};

int Children(CFolderSelectDlg& dialog, HTREEITEM item) {
  int n = 0;
  for (HTREEITEM child = dialog.m_Tree.GetChildItem(item); child; child = dialog.m_Tree.GetNextSiblingItem(child)) ++n;
  return n;
}

int RunBench() {
  tstest::TestServer server;
  if (!PrepareDriveTestEnvironment(server)) Fail("cannot prepare the client's environment");
  json children = json::array();
  for (int i = 0; i < kFolders; ++i)
    children.push_back(json{{"name", "folder " + std::to_string(i)}, {"children", json::array()}});
  server.Seed(json{{"myDrive", {{{"name", "Big"}, {"children", children}}, {{"name", "Other"}, {"children", json::array()}}}}});

  CKelmoDriveClient client;
  client.SetCookie(tstest::TestServer::kCookie);
  client.SetRegion(u"jp1");
  DriveAccount account(&client);
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  struct SignOut {
    ~SignOut() { CAccountManager::GetInstance()->SetActiveAccount(nullptr); }
  } signOut;

  // Opened on the drive's first level: "Big" is listed there, not opened.
  CFolderSelectDlg dialog(u"", u"W:\\My Drive", nullptr, -1);
  if (!dialog.Create(CFolderSelectDlg::kTemplateId, nullptr)) Fail("the dialog did not open");
  struct Close {
    CFolderSelectDlg& dialog;
    ~Close() {
      if (dialog.GetSafeHwnd()) dialog.DestroyWindow();
    }
  } close{dialog};
  const auto big = [&] { return dialog.FindItemByPath(u"W:\\My Drive\\Big", dialog.m_Tree.GetRootItem()); };
  const auto expand = [&] {
    HTREEITEM item = big();
    if (!item || dialog.ItemFlag(item) != 0) Fail("\"Big\" is not there unopened");
    dialog.m_Tree.Expand(item, TVE_EXPAND);
    if (dialog.ItemFlag(item) != 1 || Children(dialog, item) != kFolders)
      Fail("the opened folder holds " + std::to_string(Children(dialog, item)) + " items");
  };

  // The dialog's own requests for the opening, which curl replays.
  server.Control("DELETE", "/control/requests");
  expand();
  std::vector<std::string> urls;
  for (const json& entry : server.Control("GET", "/control/requests")) {
    if (entry["method"] != "GET") Fail("the opening sent a " + std::string(entry["method"]));
    const std::string query = entry["query"];
    urls.push_back(server.ApiBase() + std::string(entry["path"]) + (query.empty() ? "" : "?" + query));
  }
  if (urls.empty()) Fail("the opening asked the server nothing");
  CurlPages curl(server, urls);
  curl.Fetch();  // the connection made before the rounds

  std::vector<double> ours, theirs;
  for (int round = 0; round < kRounds; ++round) {
    dialog.Refresh();  // "Big" closed and unlisted again, outside the timing
    const auto dialogSide = [&] { ours.push_back(Ms(expand)); };
    const auto curlSide = [&] { theirs.push_back(Ms([&] { curl.Fetch(); })); };
    if (round % 2 == 0) {
      dialogSide();
      curlSide();
    } else {
      curlSide();
      dialogSide();
    }
  }
  if (std::getenv("KD_BENCH_DETAIL")) {
    std::vector<double> listing;
    for (int i = 0; i < kRounds; ++i)
      listing.push_back(Ms([&] {
        if (dialog.GetFolderList(u"W:\\My Drive\\Big").size() != std::size_t(kFolders)) Fail("the listing");
      }));
    std::printf("the listing alone: %.2f ms\n", Median(listing));
  }
  const double ratio = Median(ours) / Median(theirs);
  std::printf("opening a folder of %d folders (%zu requests), median of %d rounds: dialog %.2f ms, curl %.2f ms, "
              "ratio %.2f (target %.1f %s)\n",
              kFolders, urls.size(), kRounds, Median(ours), Median(theirs), ratio, kTarget,
              ratio <= kTarget ? "met" : "missed");
  return ratio <= kTarget ? 0 : 1;
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = 2;
  try {
    status = RunBench();
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  curl_global_cleanup();
  return status;
}
