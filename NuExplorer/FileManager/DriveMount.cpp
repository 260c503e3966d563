/*
 * Brings the virtual drive up and takes it down through the CBFS library. Mounting runs in a fixed
 * order: library and driver, storage, media, then a mounting point on a free letter; after that
 * the shell is told and the letter's icon and label go into the registry. Unmounting takes the
 * mounting point, the media and, on request, the storage away again. m_bMounted marks a mount that
 * went all the way, m_bMountingPointAdded only the mounting point, and m_strDriveLetter and
 * m_strMountingPoint carry the chosen letter between the steps. ResetCache stands apart and marks
 * the nodes at and below a path for refresh.
 */
#include <string>

#include "NuExplorer/FileManager/CBFSManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/ShellHelpers.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Shell/ChangeNotify.h"
#include "Platform/Win32/Volume.h"
#include "pipe/OrbCommonServiceClient.h"

namespace {

constexpr INT kLetterTaken = 183;
constexpr INT kAccessDenied = 5;
// Follows the letter in a network mounting point, as in "W:;Tavvo Cloud;Tavvo Kelmo Drive".
// AttachDrive and DetachDrive tell a network mount from a local one by the semicolon alone, so a
// local mounting point must not contain one.
constexpr char16_t kNetworkNames[] = u";Tavvo Cloud;Tavvo Kelmo Drive";
constexpr char16_t kDriveIconsKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\DriveIcons\\";
constexpr char16_t kLabelFromRegKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2\\##Tavvo Cloud#Tavvo Kelmo Drive";

CString DriveIconKey(const CString& letter, const char16_t* leaf) {
  CString key(kDriveIconsKey);
  key += letter;
  key += u"\\";
  key += leaf;
  return key;
}

int DriveIconId(DWORD kind) {
  switch (kind) {
    case kDriveKindQuillet: return 102;
    case kDriveKindOneDrive: return 103;
    case kDriveKindGoogleDrive: return 104;
    case kDriveKindDropbox: return 105;
    case kDriveKindKelmo: return 4012;
    default: return 0;
  }
}

// "C:\.D:\." : the roots in use as one text.
CString LettersInUse() {
  // Windows gives each root as four characters, such as "C:\" and a null. A length above 260 means
  // that the buffer was too small, and the text then stays empty. The nulls at 3, 7, 11 and so on
  // become dots, since the conversion through c_str would otherwise end after the first root.
  WCHAR buffer[261] = {};
  const DWORD length = GetLogicalDriveStringsW(260, buffer);
  std::u16string roots(buffer, length <= 260 ? length : 0);
  for (std::size_t i = 3; i < roots.size(); i += 4) roots[i] = u'.';
  return CString(roots.c_str());
}

void WriteMachineString(const CString& key, const CString& value) {
  OrbCommonServiceClient client{CString()};
  client.SetRegistryString(HKEY_LOCAL_MACHINE, key, CString(), value);
}

}  // namespace

int CDrive::CBFS_Initialize() {
  CCBFSManager& manager = CCBFSManager::GetInstance();
  INT result = Initialize(kCbfsProductName);
  // Both codes are answered by installing the driver and initialising once more; a second failure
  // is not retried but ends in the check below.
  if (result == CBFS_ERROR_DRIVER_REQUIRED || result == 340) {
    manager.InstallDriver();
    result = Initialize(kCbfsProductName);
  }
  if (manager.m_Cbfs.GetDriverStatus(kCbfsProductName, 1) == CBFS_DRIVER_NOT_INSTALLED) manager.InstallDriver();
  // Success needs both a zero result and a running driver, so a driver that is installed but not
  // running counts as a failure.
  if (result == 0 && manager.GetDriverStatus() == CBFS_DRIVER_RUNNING) return 1;
  OrbLogger(u"Logout").Warn("CBFS_Initialize false");
  GetDriveHost().PostMessageDlgRequest(u"alert_virtual_rerun");
  return 0;
}

void CDrive::MountFileSystem(CString preferred, DRIVE_TYPE type, int pnp) {
  OrbCommon::CScopeTimer timer(u"Information", u"CDrive::MountFileSystem");
  if (!CBFS_Initialize()) {
    // Without a usable kit only this drive stays unmounted; the program and
    // its sync go on, and the user was told to start it again.
    OrbLogger(u"Logout").Warn("The drive stays unmounted because initialize CBFS failed");
    return;
  }
  // A storage still active from an earlier mount is taken apart first, in the reverse order of
  // building: mounting point, media, storage.
  if (GetActive()) {
    DetachDrive();
    UnmountMedia(TRUE);
    DeleteStorage(TRUE);
  }
  SetStorageType(pnp ? 3 : 0);
  SetStorageCharacteristics(type == DRIVE_TYPE_FIXED ? 0 : 0x10);
  SetFileSystemName(u"NTFS");

  const CString inUse = LettersInUse();
  const CString free = GetDriveHost().ListFreeDriveLetters(CString());
  // The search starts at the preferred letter and moves only forward. With "WXYZ" free and "Y:"
  // preferred, n is 2, so Y and then Z are tried; a letter that is not in the list gives -1 and
  // the search starts at W.
  int n = preferred.IsEmpty() ? 0 : free.Find(preferred[0]);
  if (n < 0) n = 0;

  INT result = CreateStorage();
  if (result != 0) {
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"CreateStorage Error: %d - %s", result, GetLastErrorText().c_str());
    HandleCreateStorageError(result);
    return;
  }
  result = MountMedia(0);
  if (result != 0) {
    if (result == kAccessDenied) GetDriveHost().PostMessageDlgRequest(u"alert_mount_access_deny");
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"MountMedia Error: %d - %s", result, GetLastErrorText().c_str());
    CString text;
    text.Format(u"MountMedia Exception - %d, %s", result, GetLastErrorText().c_str());
    GetDriveHost().ShowMessageBox(text);
    return;
  }
  for (;; ++n) {
    if (n >= free.GetLength()) {
      GetDriveHost().ShowMessageBox(u"There are not enough drive letters for mounting disk!");
      return;
    }
    m_strDriveLetter = CString(free[n]);
    m_strDriveLetter += u':';
    if (inUse.Find(m_strDriveLetter) >= 0) continue;
    m_strMountingPoint = m_strDriveLetter;
    if (type == DRIVE_TYPE_NETWORK) m_strMountingPoint += kNetworkNames;
    result = AttachDrive();
    // A letter taken after the two lists were read shows up only here. The loop then goes on to
    // the next one, while another error ends the mount.
    if (result == kLetterTaken) continue;
    if (result != 0) {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(u"Error", u"AttachDrive Error: %d - %s", result, GetLastErrorText().c_str());
      GetDriveHost().ShowMessageBox(u"Invalid error occurs during mounting disk!");
      return;
    }
    break;
  }
  // Set only once a letter is attached: UnmountFileSystem does nothing while this is 0.
  m_bMounted = 1;
  SHChangeNotify(SHCNE_DRIVEADD, SHCNF_PATHW, m_strDriveLetter.GetString(), nullptr);

  const CString letter = m_strDriveLetter.Left(1);
  CString icon = OrbCommon::g_strResourcePath;
  // A negative number after the comma names an icon by its resource id, not its position: the
  // Kelmo kind gives the resource path followed by ",-4012".
  icon.AppendFormat(u",-%d", DriveIconId(m_dwDriveKind));
  const CString iconKey = DriveIconKey(letter, u"DefaultIcon");
  const CString labelKey = DriveIconKey(letter, u"DefaultLabel");
  // Each value is written only where the stored text differs, so mounting again on the same letter
  // with the same label makes no service call here.
  if (OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, iconKey, CString(), CString()) != icon)
    WriteMachineString(iconKey, icon);
  if (OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, labelKey, CString(), CString()) != m_strVolumeLabel)
    WriteMachineString(labelKey, m_strVolumeLabel);

  OrbCommon::RefreshExplorerWindows();
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Information", u"Drive: %s", m_strDriveLetter.GetString());
}

INT CDrive::AttachDrive() {
  // The flag makes a second call report success without adding the mounting point twice.
  if (m_bMountingPointAdded) return 0;
  const bool network = m_strMountingPoint.Find(u';') >= 0;
  const INT result =
      AddMountingPoint(m_strMountingPoint.GetString(), network ? CBFS_MOUNT_NETWORK : CBFS_MOUNT_LOCAL, 0);
  if (network) {
    OrbCommonServiceClient client{CString()};
    client.SetRegistryString(HKEY_CURRENT_USER, kLabelFromRegKey, u"_LabelFromReg", m_strVolumeLabel);
  }
  if (result == 0) m_bMountingPointAdded = 1;
  return result;
}

INT CDrive::DetachDrive() {
  if (!m_bMountingPointAdded) return 0;
  const bool network = m_strMountingPoint.Find(u';') >= 0;
  // The text and the network flag must match those given in AttachDrive, so m_strMountingPoint may
  // not change while the mounting point exists.
  const INT result =
      RemoveMountingPoint(-1, m_strMountingPoint.GetString(), network ? CBFS_MOUNT_NETWORK : CBFS_MOUNT_LOCAL, 0);
  if (result == 0) m_bMountingPointAdded = 0;
  return result;
}

void CDrive::UnmountFileSystem(int deleteStorage) {
  OrbCommon::CScopeTimer timer(u"Information", u"CDrive::UnmountFileSystem");
  if (!m_bMounted) return;
  m_bUnmounting = 1;
  StopUploadProgress();
  if (GetActive()) {
    DetachDrive();
    UnmountMedia(TRUE);
    if (deleteStorage) DeleteStorage(TRUE);
  }
  m_bUnmounting = 0;
  m_bMounted = 0;
  // Every letter that a drive of this program labelled loses its entries.
  for (char16_t c = u'A'; c <= u'Z'; ++c) {
    const CString letter(c);
    const CString labelKey = DriveIconKey(letter, u"DefaultLabel");
    if (OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, labelKey, CString(), CString()) != u"Kelmo Drive") continue;
    OrbCommonServiceClient client{CString()};
    client.SetRegistryString(HKEY_LOCAL_MACHINE, DriveIconKey(letter, u"DefaultIcon"), CString(), CString());
    client.DeleteRegistryKey(labelKey);
  }
  OrbCommon::RefreshExplorerWindows();
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"Information", u"Drive: %s", m_strDriveLetter.GetString());
}

void CDrive::HandleCreateStorageError(INT error) {
  // Whatever the cause, the user is told; no system policy is changed here.
  CString text;
  text.Format(u"CreateStorage Exception - %d", error);
  GetDriveHost().ShowMessageBox(text);
}

void CDrive::ResetCache(CString path) {
  // The nodes are collected under the map's lock and marked outside it (a
  // folder's list lock is taken before the map's lock elsewhere); their
  // raised listing count keeps them alive meanwhile.
  std::vector<CNode*> nodes;
  {
    OrbCommon::CLockGuard guard(m_NodeMap.Lock());
    auto& map = m_NodeMap.Map();
    CString key = path;
    key.MakeLower();
    // The path's own key is looked up separately because other names can sort between it and its
    // children: "\a b" comes before "\a\x", as a space is smaller than a backslash.
    if (auto own = map.find(key); own != map.end() && own->second) nodes.push_back(own->second);
    if (key.IsEmpty() || key[key.GetLength() - 1] != u'\\') key += u"\\";
    for (auto it = map.lower_bound(key); it != map.end() && OrbCommon::IsSubPath(it->first, path); ++it)
      if (it->second) nodes.push_back(it->second);
    for (CNode* node : nodes) node->m_EnumRefs.fetch_add(1);
  }
  for (CNode* node : nodes) {
    node->AddRefreshInfo(RT_CLEAR, nullptr);
    node->m_EnumRefs.fetch_sub(1);
  }
}
