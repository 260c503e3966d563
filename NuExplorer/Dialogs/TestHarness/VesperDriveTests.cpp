// The feature tester's buttons of the drive, the server and sync.
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "NuCommon/ApplicationIni.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Dialogs/TestHarness/VesperDlg.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/RangeLog.h"
#include "NuExplorer/FileManager/UploadRecordList.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/AsyncTransfer.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "NuExplorer/Sync/FolderSyncMigrator.h"
#include "NuExplorer/Sync/PathComponentTree.h"
#include "NuExplorer/Sync/SyncPairListDisjoint.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/SystemFolders.h"
#include "OrbDatabase/SQLite3Manager.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/HTTPSession.h"
#include "OrbNetwork/NetworkManager.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageBox.h"

namespace {

// Fixed developer values.
constexpr char16_t kTestFolder[] = u"\\VesperTest";
constexpr char16_t kMessageRoomFolder[] = u"\\VesperRoom";
constexpr char16_t kOldSyncLog[] = u"Tavvo\\DOVavoViz\\synclog.db";
constexpr char kDeveloperAccount[] = "vesperdev01";
constexpr char16_t kSyncDatabaseFolder[] = u"D:\\Test";
constexpr char16_t kTestPageDefault[] = u"https://www.kelmo.localhost/";
// The request's own time-outs end it first.
constexpr int kTestPageWaitMs = 120000;

// The active account's drive, held while a button uses it; empty without
// an account.
CDriveHold ActiveDrive() {
  CAccount* account = CAccountManager::GetInstance()->GetActiveAccount();
  return account ? CDriveHold(account) : CDriveHold();
}

CServerManager* ServerManagerOf(const CDriveHold& drive) { return drive ? drive->m_pServerManager : nullptr; }

std::int32_t ResourceLocation(CDrive& drive, KelmoDriveServerManager& manager, const CString& path) {
  const std::shared_ptr<CRootInfo> root = drive.m_RootInfoMap.FindByPath(path);
  return root ? root->m_nResourceLocation : manager.GetDefaultResourceLocation();
}

void ShowInfo(const CVesperDlg::MainWindowCalls& calls, const CString& text) {
  if (calls.showCommonDlgFull) calls.showCommonDlgFull(text, 1, 420);
}

void RunMigration(const std::vector<WinPath>& selection) {
  const CString database = OrbCommon::GetLocalAppDataPath(kOldSyncLog);
  try {
    FolderSyncMigrator().Migrate(kDeveloperAccount, std::u16string(database.View()), kSyncDatabaseFolder, selection);
  } catch (const std::exception& error) {
    // A missing or unreadable older database ends the test, not the program.
    OrbLogger(u"Debug").Error("FolderSyncMigrator 테스트 실패: {}", error.what());
  }
}

}  // namespace

void CVesperDlg::OnBnClickedBtnTest01() {
  CDriveHold drive = ActiveDrive();
  auto* manager = dynamic_cast<CQuilletServerManager*>(ServerManagerOf(drive));
  if (!manager) return;
  const CString personal = LocalizedRootNames.MyDrivePath;
  const CString shared = LocalizedRootNames.SharedPath;
  const std::pair<CString, const char16_t*> paths[] = {
      {personal, u"/F1/F2/F3/F4/F5/F6/F7/F8/F9/F10/F11/F12/한글/.svn"},
      {shared, u"/아빠한테공유01/한글/.svn"},
      {personal, u"/F1/F2/F3/F4/F5/F6/F7/F8/F9/F10/F11/F12/F13/한글/head"},
      {shared, u"/아빠한테공유01/한글/head"},
  };
  for (const auto& [root, relative] : paths) manager->PathToID(OrbCommon::CombinePath(root, relative, u"\\"));
}

void CVesperDlg::OnBnClickedBtnTest03() {
  const CString url = NuUtility::ReadApplicationIni(u"DEV", u"TEST_WEB_PAGE", kTestPageDefault);
  // A manager of its own, stopped and freed once its request has ended.
  OrbNetwork::CHTTPSessionResult result;
  auto manager = std::make_unique<OrbNetwork::CNetworkManager>();
  manager->Start();
  {
    OrbNetwork::CHTTPSession session(0);
    session.SetURL(url);
    session.m_pResult = &result;
    if (manager->Request(&session) == 0) result.Wait(kTestPageWaitMs);
    // Its workers joined, the manager touches the session no more.
    manager->Stop();
    session.m_pResult = nullptr;
  }
  manager.reset();
}

void CVesperDlg::OnBnClickedBtnTest04() {
  static constexpr std::int64_t kGroups[][4][2] = {
      {{10, 30}, {60, 20}, {110, 20}, {0, 0}},
      {{0, 20}, {50, 10}, {70, 30}, {120, 10}},
      {{30, 20}, {80, 10}, {100, 30}, {0, 0}},
      {{10, 10}, {60, 10}, {80, 20}, {0, 0}},
  };
  CRangeLog ranges;
  for (const auto& group : kGroups) {
    for (const auto& [start, length] : group)
      if (length) ranges.Add(start, length);
    ::MessageBoxW(GetSafeHwnd(), ranges.Describe().GetString(), u"Explorer", MB_OK);
  }
  ranges.Clear();
}

void CVesperDlg::OnBnClickedBtnTest05() {
  CUploadRecordList records;
  for (const char16_t* path : {u"\\F1\\F11\\x1", u"\\F1\\F11\\x2", u"\\F1\\F12\\x3", u"\\F1\\F12\\x4", u"\\F2\\F21\\x5",
                               u"\\F2\\F21\\x6", u"\\F2\\F22\\x7", u"\\F2\\F22\\x8"})
    records.Insert(path);
  // Old enough now for the second round's age limit.
  Sleep(1000);
  static constexpr const char16_t* kQueries[][2] = {
      {u"", u""}, {u"\\F1", u""}, {u"\\F1\\F11", u""}, {u"\\F1\\F11", u"x0"}, {u"\\F1\\F11", u"x1"}};
  for (DWORD age : {CUploadRecordList::kNoAgeLimit, DWORD{1000}})
    for (const auto& [folder, name] : kQueries) records.FindRecent(folder, name, age);
}

void CVesperDlg::OnBnClickedBtnTest06() {
  CDriveHold drive = ActiveDrive();
  if (CServerManager* manager = ServerManagerOf(drive))
    manager->PUT(CString(LocalizedRootNames.MyDrivePath) + u"\\Upload\\TEST_4GB_OVER.dat",
                 u"D:\\CLOUD_TEST\\FileBySize\\TEST_4GB_OVER.dat", nullptr);
}

void CVesperDlg::OnBnClickedBtnTest07() {
  CDriveHold drive = ActiveDrive();
  CServerManager* manager = ServerManagerOf(drive);
  if (!manager) return;
  SAsyncTransfer* transfer = manager->AsyncGET(CString(LocalizedRootNames.MyDrivePath) + u"\\A\\abc.txt",
                                               u"D:\\CLOUD_TEST\\abc.txt", 0, 9223372036854775807LL);
  if (!transfer) return;
  // The transfer is this button's to end: it runs to its end, then is let go.
  transfer->result.Wait(kTestPageWaitMs);
  ReleaseAsyncTransfer(transfer);
}

void CVesperDlg::OnBnClickedBtnTest08() {
  CDriveHold drive = ActiveDrive();
  if (CServerManager* manager = ServerManagerOf(drive)) {
    const CString folder = CString(LocalizedRootNames.MyDrivePath) + kTestFolder + u"\\OfficeTest";
    manager->COPY(folder + u"\\Test.xlsx", folder + u"\\Test2.xlsx", nullptr);
  }
}

void CVesperDlg::OnBnClickedBtnTest18() {
  CDriveHold drive = ActiveDrive();
  auto* manager = dynamic_cast<KelmoDriveServerManager*>(ServerManagerOf(drive));
  if (!manager) return;
  const CString collaborative = LocalizedRootNames.CollaborativeDrivePath;
  const CString paths[] = {
      CString(LocalizedRootNames.MyDrivePath) + kTestFolder + u"\\ABCD\\Test.xlsx",
      collaborative + u"\\공유\\A\\456.txt",
      collaborative + u"\\공유 (1)\\A\\123.txt",
      collaborative + kTestFolder + u"\\ABCD\\Test.xlsx",
      CString(LocalizedRootNames.MessagePath) + kMessageRoomFolder + u"\\33\\9999.xlsx",
  };
  for (const CString& path : paths) {
    const CString id = manager->PathToID(path, nullptr, nullptr, 0);
    manager->IDToPath(ResourceLocation(*drive.get(), *manager, path), id);
  }
  const CString share = collaborative + u"\\공유";
  const std::int32_t location = ResourceLocation(*drive.get(), *manager, share);
  CResourceObjectList list;
  manager->GetSharedFolderListInfo(location, manager->PathToID(share, nullptr, nullptr, 0), list);
}

void CVesperDlg::OnBnClickedBtnTest19() {
  CDriveHold drive = ActiveDrive();
  auto* manager = dynamic_cast<CQuilletServerManager*>(ServerManagerOf(drive));
  if (!manager) return;
  const CString personal = LocalizedRootNames.MyDrivePath;
  for (int i = 500; i <= 999; ++i) {
    CString path;
    path.Format(u"%s\\FavoriteTest\\B\\File%04d.txt", personal.GetString(), i);
    manager->SetFavorite(path);
    path.Format(u"%s\\FavoriteTest\\D\\File%04d.txt", personal.GetString(), i);
    manager->SetFavorite(path);
  }
}

void CVesperDlg::OnBnClickedBtnTest20() {
  CDriveHold drive = ActiveDrive();
  CServerManager* manager = ServerManagerOf(drive);
  if (!manager) return;
  const CString path = CString(LocalizedRootNames.MyDrivePath) + u"\\사진A\\Image0002.jpg";
  for (int i = 0; i < 100; ++i) {
    int length = 0;
    std::free(manager->GET(path, &length, 0, 32768));
  }
}

void CVesperDlg::OnBnClickedBtnTest34() {
  OrbLogger(u"Debug").Info("FolderSyncMigrator 테스트 (특정 동기화 설정만 가져오기) Start");
  const CString database = OrbCommon::GetLocalAppDataPath(kOldSyncLog);
  std::vector<FolderSyncMigrator::SyncSettingInformation> settings;
  try {
    // Opening would make a missing database: a missing one holds no setting.
    if (PathExists(database)) {
      OrbDatabase::SQLite3Manager old(std::u16string(database.View()));
      settings = FolderSyncMigrator().MakeSyncSettingInformation(old);
    }
  } catch (const std::exception& error) {
    OrbLogger(u"Debug").Error("FolderSyncMigrator 테스트 실패: {}", error.what());
  }
  if (!settings.empty()) RunMigration({settings.front().localPath});
  OrbLogger(u"Debug").Info("FolderSyncMigrator 테스트 (특정 동기화 설정만 가져오기) End");
}

void CVesperDlg::OnBnClickedBtnTest35() {
  OrbLogger(u"Debug").Info("FolderSyncMigrator 테스트 (동기화 설정 전부 가져오기) Start");
  RunMigration({});
  OrbLogger(u"Debug").Info("FolderSyncMigrator 테스트 (동기화 설정 전부 가져오기) End");
}

void CVesperDlg::OnBnClickedBtnTest36() {
  PathComponentTree tree;
  for (const char* path : {"\\d", "\\e", "\\a\\b", "\\a\\c", "\\c\\d\\e", "\\c\\d\\f"})
    tree.Add(Platform::AnsiToUtf16(path, CP_ACP));
  tree.Move(Platform::AnsiToUtf16("\\c\\d", CP_ACP), Platform::AnsiToUtf16("\\a", CP_ACP));
  tree.Remove(Platform::AnsiToUtf16("\\a\\e", CP_ACP));
  CString text;
  for (const WinPath& path : tree.GetLeafPathList()) text += CString(path.native().c_str()) + u"\n";
  ShowInfo(m_calls, text);
}

void CVesperDlg::OnBnClickedBtnTest37() {
  const std::vector<SyncPairEntry> pairs = {{u"\\a", u"D:\\a", 0}, {u"\\b", u"D:\\b", 0}, {u"\\c", u"D:\\c", 0}};
  ShowInfo(m_calls, IsSyncPairListDisjoint(pairs) ? u"테스트 통과" : u"테스트 실패");
}

void CVesperDlg::OnBnClickedBtnTest38() {
  CDriveHold drive = ActiveDrive();
  if (!drive) return;
  CString text;
  text.Format(u"ProgressFileCount: %d", CExplorerManager::GetInstance().CountOpenFiles(drive->m_strDriveLetter));
  ::MessageBoxW(GetSafeHwnd(), text.GetString(), u"Explorer", MB_OK);
}
