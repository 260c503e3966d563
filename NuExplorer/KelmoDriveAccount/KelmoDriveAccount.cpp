/*
 * Carries a drive account from its record through the start of a sign-in to the making of its
 * server manager, and forgets the sign-in again. Login only prepares the shared login controller
 * and shows its window; the outcome arrives later through the component's callbacks. The client is
 * held in an atomic shared pointer, so other threads can take their own reference while this
 * account lets go of its own. Initialize must come before Login.
 */
#include "NuExplorer/KelmoDriveAccount/KelmoDriveAccount.h"

#include <fmt/format.h>

#include <stdexcept>

#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Accounts/AccountClasses.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Accounts/MainWindowServices.h"
#include "NuExplorer/KelmoDriveAccount/KelmoDriveLoginController.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/FileManager.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/Notify/NotifyManagerUsingMQTT.h"
#include "NuExplorer/ServerManager/ServerManagerIdRegistry.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/TimeText.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"

// The login id is read from m_AccountData, not from the parameter, because data has already been
// moved into the base class by then.
CKelmoDriveAccount::CKelmoDriveAccount(CAccountData data)
    : CAccount(std::move(data)), m_strStoredLoginId(m_AccountData.m_strLoginId) {
  CAccountManager::GetInstance();
  m_AccountData.m_strDriveLetter = CAccountManager::GetFreeDriveLetter(CString(), u"W:");
  m_AccountData.m_strDriveName = u"Tavvo Kelmo Drive";
  m_pLoginController = &KelmoDriveLoginController::GetInstance();
}

CKelmoDriveAccount::~CKelmoDriveAccount() {
  // A later callback of the login component must not reach this account.
  m_pLoginController->ForgetAccount(this);
  ReleaseClient();
}

void CKelmoDriveAccount::Initialize(ACCOUNT_CALLBACK callback, void* context) {
  CAccount::Initialize(callback, context);
  m_pNotify = std::make_shared<NotifyManagerUsingMQTT>(m_AccountData.m_strUniqueKey);
}

// Returns as soon as the window has been asked for. Pending therefore means that the real result
// is still to come as a message; the text parameter is not used.
ACCOUNT_LOGIN_RESULT CKelmoDriveAccount::Login(CString) {
  if (!m_bInitialized) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"UI", u"%s: Can't Login before Initialized!", u"CKelmoDriveAccount::Login");
    return LOGIN_RESULT_INTERNAL_ERROR;
  }
  if (!NetworkLibrary::IsNetworkAvailableCached()) return LOGIN_RESULT_NETWORK_UNAVAILABLE;
  // The account is set first because InitLastLoginInfo reads the controller's account to fill in
  // the last login. Without it the component would get blank fields or those of another account.
  m_pLoginController->SetAccount(this);
  m_pLoginController->InitEventCallback();
  m_pLoginController->InitLastLoginInfo();
  const HWND listen = m_pLoginController->ListenWindow();
  // SendMessageW waits for the handler, so the login instance has been dealt with before the
  // window is told to show.
  SendMessageW(listen, UM_LOGIN_CONTROLLER, kLoginBeginInstance, 0);
  SendMessageW(listen, UM_LOGIN_CONTROLLER, kLoginShowWindow, 1);
  return LOGIN_RESULT_PENDING;
}

CString CKelmoDriveAccount::CacheFolderBase() const {
  CString folder;
  folder.Format(u"%s\\Custom\\%X", NuUtility::GetAppDataDir().GetString(),
                static_cast<unsigned>(GetCloudDriveKind(m_AccountData.m_nType)));
  // Only the letter is taken, as a colon cannot stand in a folder name. A kind of 26 with "W:"
  // ends in "\Custom\1AW".
  if (!m_AccountData.m_strDriveLetter.IsEmpty()) folder += m_AccountData.m_strDriveLetter[0];
  return folder;
}

CServerManager* CKelmoDriveAccount::CreateServerManager() {
  // Twelve hex digits, padded with zeros: the number 255 becomes "0000000000FF".
  const std::string id = fmt::format("{:012X}", ServerManagerIdRegistry::GetInstance().IssueId().second);
  KelmoDriveServerManager* manager = nullptr;
  try {
    manager = new KelmoDriveServerManager(this, m_pClient.load(), id);
  } catch (const std::runtime_error& error) {
    OrbLogger(u"Login").Error("Create server manager failed with error: {}", error.what());
    return nullptr;
  }
  // The folder has no time stamp yet, so the rescue and the deletion below cover what all earlier
  // managers of this kind and letter left. The rescue has to come first.
  const CString folder = CacheFolderBase();
  // Files a killed run had not uploaded yet are kept before their folders go.
  if (const int kept = RescueUnuploadedCacheFiles(folder)) {
    CString text;
    text.Format(u"%s\n%d", GetDriveHost().GetLocalString(u"NOTI_BACKUP_FILES").GetString(), kept);
    GetDriveHost().ShowToast(9, text, false);
  }
  // Earlier sign-ins of an account that is not the active one leave folders
  // nobody uses any more.
  if (CAccountManager::GetInstance()->GetActiveAccount() != this) OrbCommon::DeleteDirectoryTree(folder);
  // Transfers keep progress records, read by the drive's upload progress.
  manager->m_strTransferKeyPrefix = CString(Platform::Utf8ToUtf16(id).c_str());
  // The stamped subfolder is named only after the clean-up, which would otherwise remove its
  // parent.
  manager->m_strWorkFolder = folder + OrbCommon::FormatTime(u"\\%Year%Month%Day_%Hour%Minute%Second");
  return manager;
}

CString CKelmoDriveAccount::GetDisplayName() {
  if (!m_AccountData.m_strEmail.IsEmpty()) return m_AccountData.m_strEmail;
  CString text;
  // Both parts are needed: country code 82 with number 1234 gives "(82) 1234", while a number
  // alone gives an empty name.
  if (!m_AccountData.m_strPhoneNumber.IsEmpty() && !m_AccountData.m_strCountryCode.IsEmpty())
    text.Format(u"(%s) %s", m_AccountData.m_strCountryCode.GetString(), m_AccountData.m_strPhoneNumber.GetString());
  return text;
}

int CKelmoDriveAccount::ClearCookie() {
  m_strCookie.Empty();
  // The local shared pointer keeps the client alive during Clear, even if another thread releases
  // it meanwhile.
  if (std::shared_ptr<CKelmoDriveClient> client = m_pClient.load()) client->Clear();
  m_AccountData.m_strCookie.Empty();
  return CAccountManager::GetInstance()->UpdateAccountData(m_AccountData);
}

int CKelmoDriveAccount::ClearSignInData() {
  // Emptied before ClearCookie, since that call writes the record and so stores all three changes
  // at once.
  m_AccountData.m_strRefreshToken.Empty();
  m_AccountData.m_strIdToken.Empty();
  return ClearCookie();
}

void CKelmoDriveAccount::ReleaseClient() {
  // Without a client there is nothing to wait for, so the destructor may call this after an
  // earlier release.
  if (!m_pClient.load()) return;
  // No queued job of the main window still uses the client.
  if (MainWindowServices* services = MainWindow::Services()) services->WaitMainJobQueueIdle();
  m_pClient.store(nullptr);
}

void RegisterKelmoDriveAccountClass() {
  AccountClasses::Register(CT_KELMODRIVE, [](CAccountData data) -> CAccount* {
    return new CKelmoDriveAccount(std::move(data));
  });
}
