/*
 * Reads, writes and removes the per-user Run value that starts the launcher at logon. Windows
 * keeps the user's own on/off choice in a separate approval value, so reading combines both values
 * into 0 or 1, and switching on is refused while the approval says off.
 */
#include "NuExplorer/Settings/AutoRun.h"

#include <memory>

#include "NuCommon/ProductNames.h"
#include "NuExplorer/Settings/BaseSettingManager.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Window/MessageBox.h"
#include "pipe/OrbCommonServiceClient.h"

namespace OrbSettingsMgr {
namespace {

constexpr char16_t kMissing[] = u"_ERROR_DEFAULT_VALUE_";

// The first byte of the approval value; -1 when there is none.
int ApprovalByte() {
  std::uint32_t size = 0;
  std::unique_ptr<BYTE, void (*)(BYTE*)> data(OrbCommon::RegQueryBinary(kStartupApprovedKey, kAutoRunValueName, size),
                                              [](BYTE* p) { ::operator delete(p); });
  // An empty value and a size of 0xFFFFFFFF both count as no value, so the first byte is read only
  // when there is one.
  if (!data || size == 0 || size == 0xFFFFFFFFu) return -1;
  return data.get()[0];
}

// Masking out 0x02 leaves 0 for 0x00 and 0x02, which count as on; 0x03 leaves 1 and counts as off.
// A missing value (-1) is not off.
bool TurnedOffByUser(int approval) { return approval >= 0 && (approval & ~0x02) != 0; }

}  // namespace

const char16_t kAutoRunValueName[] = u"Tavvo Kelmo Drive";
const char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char16_t kStartupApprovedKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const char16_t kAutoRunDisabledNotice[] =
    u"Windows 시작 프로그램 설정이 해제되어있습니다. 자동 실행 기능을 이용하시려면 해당 설정을 켜주세요.";

CString AutoRunCommand() {
  CString command;
  command.Format(u"\"%s\\%s\\%s\" -autorun", OrbCommon::GetProgramFilesPath(u"Tavvo Cloud").GetString(),
                 NuUtility::kProductName,
                 OrbCommon::GetArchModuleFileName(u"KelmoDriveLauncher", u"exe").GetString());
  return command;
}

int ReadAutoRunState() {
  // Getting the default back means there is no entry; any other text counts as present, whatever
  // path it holds.
  const CString command = OrbCommon::RegQueryString(HKEY_CURRENT_USER, kRunKey, kAutoRunValueName, kMissing);
  if (command == kMissing) return 0;
  return TurnedOffByUser(ApprovalByte()) ? 0 : 1;
}

}  // namespace OrbSettingsMgr

void SetAutoRunValue(OrbSettingsMgr::BaseSettingManager* manager, int on) {
  using namespace OrbSettingsMgr;
  if (on && TurnedOffByUser(ApprovalByte())) {
    const CString notice = OrbCommon::GetResourceStringOr(kAutoRunDisabledNoticeId, kAutoRunDisabledNotice);
    MessageBoxW(nullptr, notice.GetString(), kAutoRunValueName, MB_OK | MB_ICONWARNING);
    return;
  }
  if (manager) {
    OrbCommon::CLockGuard guard(&manager->StoreLock());
    manager->m_nAutoRun = on;
  }
  const CString command = AutoRunCommand();
  OrbCommonServiceClient client(manager ? manager->m_strStoreName : CString());
  if (on) {
    client.SetRegistryString(HKEY_CURRENT_USER, kRunKey, kAutoRunValueName, command);
  } else {
    // The approval goes too: once it is gone, a later switch-on reads -1 and is not refused.
    OrbCommonServiceClient::DeleteUserRegistryValue(kRunKey, kAutoRunValueName);
    OrbCommonServiceClient::DeleteUserRegistryValue(kStartupApprovedKey, kAutoRunValueName);
  }
}
