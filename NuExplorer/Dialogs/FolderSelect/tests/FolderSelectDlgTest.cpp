// The drive folder selection over the test server's drive tree: the start
// path's chain listed level by level, the modes' choices and refusals, new
// folders on an unmounted drive, and no rename or delete there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "controls/OrbTheme.h"
#include "controls/tests/Scripted.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/FolderSelect/FolderSelectDlg.h"
#include "NuExplorer/Dialogs/tests/MainWindowTestAccount.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "Platform/Controls/TreeView.h"
#include "Platform/Text/CodePage.h"

namespace {

using tstest::json;

// A company-drive account whose unmounted drive's manager talks to the test server.
class DriveAccount : public MainWindowTestAccount {
 public:
  explicit DriveAccount(CKelmoDriveClient* client) : MainWindowTestAccount(u"folders-1", u"folder-user") {
    m_accountManager = std::make_unique<TestManager>(nullptr, client, "000000000601");
    m_pDrive = new CDrive(new TestManager(*m_accountManager, "000000000602", ServiceTypeMount));
  }

 private:
  std::unique_ptr<TestManager> m_accountManager;
};

using Dialog = ctest::Scripted<CFolderSelectDlg>;

class FolderSelectDlgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    s_server->Seed(json::parse(R"({"myDrive":[
      {"name":"A","children":[
        {"name":"B","children":[{"name":"C","children":[{"name":"D","children":[]}]},{"name":"B2","children":[]}]},
        {"name":"A2","children":[]}]},
      {"name":"Plan","children":[]}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    m_client.SetRegion(u"jp1");
    m_account = std::make_unique<DriveAccount>(&m_client);
    CAccountManager::GetInstance()->SetActiveAccount(m_account.get());
    m_scale = GetThemeInfo().m_fDpiScale;
    GetThemeInfo().m_fDpiScale = 1.0f;
  }
  void TearDown() override {
    CAccountManager::GetInstance()->SetActiveAccount(nullptr);
    m_account.reset();
    GetThemeInfo().m_fDpiScale = m_scale;
  }
  // Runs the dialog with `script` inside; its end code (-3 when the script left it open).
  INT_PTR Run(Dialog& dialog, std::function<void(Dialog&)> script) {
    dialog.script = [script](Dialog& d) {
      script(d);
      ctest::Pump();
      // Through CloseDialog, which also ends the single-dialog entry of its mode.
      if (d.GetSafeHwnd() && (d.m_nFlags & WF_CONTINUEMODAL)) d.CloseDialog(-3);
    };
    return dialog.DoModal();
  }
  static std::size_t Requests() { return s_server->Control("GET", "/control/requests").size(); }
  static void ClearRequests() { s_server->Control("DELETE", "/control/requests"); }
  static std::vector<CString> Children(CFolderSelectDlg& d, HTREEITEM item) {
    std::vector<CString> names;
    for (HTREEITEM child = d.m_Tree.GetChildItem(item); child; child = d.m_Tree.GetNextSiblingItem(child))
      names.push_back(d.m_Tree.GetItemText(child));
    return names;
  }

  static tstest::TestServer* s_server;
  CKelmoDriveClient m_client;
  std::unique_ptr<DriveAccount> m_account;
  float m_scale = 1.0f;
};
tstest::TestServer* FolderSelectDlgTest::s_server = nullptr;

TEST_F(FolderSelectDlgTest, TheStartPathsChainIsListedAndItsSiblingsAreNot) {
  Dialog dialog(u"", u"W:\\My Drive\\A\\B\\C", nullptr, 0);
  Run(dialog, [&](Dialog& d) {
    HTREEITEM selected = d.m_Tree.GetSelectedItem();
    EXPECT_EQ(d.GetItemPath(selected), CString(u"W:\\My Drive\\A\\B\\C"));
    for (const char16_t* listed : {u"W:", u"W:\\My Drive", u"W:\\My Drive\\A", u"W:\\My Drive\\A\\B",
                                   u"W:\\My Drive\\A\\B\\C"})
      EXPECT_EQ(d.ItemFlag(d.FindItemByPath(listed, d.m_Tree.GetRootItem())), 1) << Platform::Utf16ToUtf8(listed);
    for (const char16_t* unlisted : {u"W:\\My Drive\\A\\A2", u"W:\\My Drive\\A\\B\\B2", u"W:\\My Drive\\Plan",
                                     u"W:\\My Drive\\A\\B\\C\\D"})
      EXPECT_EQ(d.ItemFlag(d.FindItemByPath(unlisted, d.m_Tree.GetRootItem())), 0) << Platform::Utf16ToUtf8(unlisted);
    EXPECT_EQ(d.m_Tree.GetItemText(d.m_Tree.GetRootItem()), CString(CFolderSelectDlg::kRootLabel));
    // A listed folder is not asked for again; F5 lists again.
    ClearRequests();
    d.OneDepthSearch(d.FindItemByPath(u"W:\\My Drive\\A", d.m_Tree.GetRootItem()));
    EXPECT_EQ(Requests(), 0u);
    MSG f5{d.m_Tree.m_hWnd, WM_KEYDOWN, VK_F5, 0, 0, {}};
    d.PreTranslateMessage(&f5);
    EXPECT_GT(Requests(), 0u);
  });
}

TEST_F(FolderSelectDlgTest, AMissingStartPathLeavesTheRootSelected) {
  Dialog dialog(u"", u"W:\\My Drive\\A\\Nope", nullptr, 0);
  Run(dialog, [&](Dialog& d) {
    EXPECT_EQ(d.m_Tree.GetSelectedItem(), d.m_Tree.GetRootItem());
    EXPECT_EQ(d.ItemFlag(d.FindItemByPath(u"W:\\My Drive\\A", d.m_Tree.GetRootItem())), 1);
  });
}

TEST_F(FolderSelectDlgTest, TheModesChooseAndRefuseAsTheySay) {
  {
    // Mode 5: the root is a choice; a hidden path is never shown.
    Dialog dialog(u"", u"W:\\My Drive", nullptr, 5);
    dialog.m_HiddenPaths.push_back(u"W:\\My Drive\\Plan");
    EXPECT_EQ(Run(dialog, [&](Dialog& d) {
                EXPECT_EQ(Children(d, d.FindItemByPath(u"W:\\My Drive", d.m_Tree.GetRootItem())),
                          std::vector<CString>{u"A"});
                d.m_Tree.SelectItem(d.m_Tree.GetRootItem());
                d.OnOK();
              }),
              IDOK);
    EXPECT_EQ(dialog.m_SelectedPath, CString(u"W:"));
  }
  struct Case {
    const char16_t* path;
    INT_PTR result;
  } cases[] = {{u"W:", -3}, {u"W:\\My Drive", -3}, {u"W:\\My Drive\\A", IDOK}};
  for (const Case& c : cases) {
    Dialog dialog(u"", u"W:\\My Drive\\A", nullptr, 2);
    const INT_PTR result = Run(dialog, [&](Dialog& d) {
      CString size;
      d.m_stSize.GetWindowText(size);
      EXPECT_NE(size.Find(u"0Btye(s)"), -1);
      d.m_Tree.SelectItem(d.FindItemByPath(c.path, d.m_Tree.GetRootItem()));
      d.OnOK();

    });
    EXPECT_EQ(result, c.result) << Platform::Utf16ToUtf8(c.path);
    if (c.result == IDOK) {
      EXPECT_EQ(dialog.m_SelectedPath, CString(c.path));
    }
  }
}

TEST_F(FolderSelectDlgTest, NewFoldersOnAnUnmountedDriveTakeFreeNamesAndNothingIsRenamedOrDeleted) {
  Dialog dialog(u"", u"W:\\My Drive\\A", nullptr, 0);
  Run(dialog, [&](Dialog& d) {
    HTREEITEM a = d.FindItemByPath(u"W:\\My Drive\\A", d.m_Tree.GetRootItem());
    for (int i = 0; i < 2; ++i) {
      d.m_Tree.SelectItem(a);
      d.OnNewFolder();
      if (d.m_Tree.GetEditControl()) d.m_Tree.EndEditLabelNow(TRUE);
    }
    EXPECT_EQ(d.m_NewFolderName, CString(u"새 폴더 (2)"));
    std::vector<CString> names = Children(d, a);
    EXPECT_NE(std::find(names.begin(), names.end(), CString(u"새 폴더")), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), CString(u"새 폴더 (2)")), names.end());
    // Not mounted: a rename fails and a deletion does nothing.
    HTREEITEM plan = d.FindItemByPath(u"W:\\My Drive\\Plan", d.m_Tree.GetRootItem());
    EXPECT_FALSE(d.RenameFolder(plan, u"plan"));
    d.m_Tree.SelectItem(plan);
    MSG del{d.m_Tree.m_hWnd, WM_KEYDOWN, VK_DELETE, 0, 0, {}};
    EXPECT_TRUE(d.PreTranslateMessage(&del));
    EXPECT_EQ(d.FindItemByPath(u"W:\\My Drive\\Plan", d.m_Tree.GetRootItem()), plan);
    // The root is never renamed.
    EXPECT_FALSE(d.RenameFolder(d.m_Tree.GetRootItem(), u"X"));
  });
  // The server holds both new folders.
  CDriveHold drive(m_account.get());
  auto* server = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager);
  ASSERT_NE(server, nullptr);
  std::vector<FolderListEntry> folders;
  ASSERT_TRUE(server->GetFolderList(u"\\My Drive\\A", folders));
  std::vector<CString> names;
  for (const FolderListEntry& f : folders) names.push_back(f.name);
  EXPECT_NE(std::find(names.begin(), names.end(), CString(u"새 폴더 (2)")), names.end());
}

}  // namespace
