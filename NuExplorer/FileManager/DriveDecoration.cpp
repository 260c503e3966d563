/*
 * Gives folders of the drive their own icon or shell class through desktop.ini. The root folders
 * get a text built in memory and kept per node in m_VirtualFileDataMap, while other icon changes
 * are handed to the thread pool, where the shell writes the settings through the drive letter.
 * m_FolderSettingMap remembers the last value for each folder, so a repeated call ends early, and
 * it is updated before the write starts because file creation consults it. m_nIconWork counts the
 * queued writes, and WaitForFolderIconWork blocks until it drops to zero.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "Platform/Shell/FolderCustomSettings.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace {

constexpr DWORD kAttributeSystem = 0x4;
constexpr DWORD kAttributeDirectory = 0x10;
constexpr char16_t kRecycleBinClass[] = u"{F9D6DB07-7A23-49F1-862E-67E629F246AF}";

// Builds the "file,-id" form, such as "<resource path>,-107"; the minus sign tells the shell that
// the number is a resource id and not a position in the file.
CString IconResourceValue(std::int32_t iconId) {
  CString value = OrbCommon::g_strResourcePath;
  value.AppendFormat(u",-%d", iconId);
  return value;
}

}  // namespace

// Gives the known root folders fixed ids near the top of the signed range, and -1 for other paths.
// The ids lie at least 16 apart, which leaves room for the id + 1 that SetDesktopIniValue gives to
// the desktop.ini inside. A root whose name is null is passed over.
INT64 GetRootFolderFileId(CString path) {
  const LocalizedRootNameSet& names = LocalizedRootNames;
  const struct {
    const char16_t* path;
    INT64 id;
  } roots[] = {
      {u"\\", 0x7FFFFFFFFFFFFFFFLL},           {names.MyDrivePath, 0x7FFFFFFFFFFFF100LL},
      {names.SharePath, 0x7FFFFFFFFFFFF200LL},  {names.SharedPath, 0x7FFFFFFFFFFFF210LL},
      {names.SharingPath, 0x7FFFFFFFFFFFF220LL}, {names.FavoritePath, 0x7FFFFFFFFFFFF300LL},
      {names.RecycleBinPath, 0x7FFFFFFFFFFFF400LL}, {names.InformationPath, 0x7FFFFFFFFFFFF500LL},
  };
  for (const auto& root : roots)
    if (root.path && OrbCommon::IsSamePath(path, root.path)) return root.id;
  return -1;
}

// Sets one key in the in-memory desktop.ini of a folder, creating the nodes of the folder and of
// the file when the map lacks them. The new text replaces the old as a whole, so other keys
// already in it are carried over.
void CDrive::SetDesktopIniValue(CString folder, CString key, CString value) {
  CNode* folderNode = m_NodeMap.Lookup(folder);
  if (!folderNode) {
    folderNode = new CNode(folder, this);
    folderNode->m_Attributes |= kAttributeDirectory;
    folderNode->m_ItemSize = 0;
    folderNode->m_Type = NT_FOLDER;
    m_NodeMap.SetAt(folder, folderNode);
  }
  {
    OrbCommon::CLockGuard info(&folderNode->m_InfoLock);
    // The shell looks at a folder's desktop.ini only if the folder is marked system or read-only.
    folderNode->m_Attributes |= kAttributeSystem;
    if (folderNode->m_Attributes & kAttributeDirectory) {
      folderNode->m_ItemSize = 0;
      folderNode->m_Type = NT_FOLDER;
    } else {
      folderNode->m_Type = NT_FILE;
    }
  }
  const CString iniPath = OrbCommon::CombinePath(folder, u"desktop.ini", u"\\");
  CNode* iniNode = m_NodeMap.Lookup(iniPath);
  if (!iniNode) {
    iniNode = new CNode(iniPath, this);
    m_NodeMap.SetAt(iniPath, iniNode);
  }
  iniNode->m_Type = NT_FILE;
  // The cast comes before the addition, so the largest id, 0x7FFFFFFFFFFFFFFF, goes to
  // 0x8000000000000000 without signed overflow. The -1 of an unlisted folder wraps to 0.
  iniNode->m_FileId = static_cast<ULONGLONG>(GetRootFolderFileId(folder)) + 1;

  const std::string keyText = Platform::Utf16ToAnsi(key.View());
  const std::string line = keyText + "=" + Platform::Utf16ToAnsi(value.View()) + "\r\n";
  // One writer of the file's text at a time, from reading it to storing it.
  OrbCommon::CLockGuard guard(m_VirtualFileDataMap.Lock());
  std::shared_ptr<VirtualFileBuffer> buffer;
  std::string text;
  if (m_VirtualFileDataMap.Lookup(iniNode, buffer) && buffer) {
    // The buffer is padded with zeros up to its capacity, so the text ends at the first zero, or
    // at the buffer's length when it is full.
    text.assign(reinterpret_cast<const char*>(buffer->Data()), strnlen(reinterpret_cast<const char*>(buffer->Data()),
                                                                       buffer->Length()));
    const std::size_t at = text.find(keyText);
    if (at != std::string::npos) {
      // Cuts the old line including its line break. With "IconResource=x,-119" starting at 19, the
      // break is at 38 and 38 + 2 - 19 = 21 characters go. The new line can simply be appended,
      // because the text has a single section.
      const std::size_t end = text.find("\r\n", at + 1);
      text.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    }
    text += line;
  } else {
    text = "[.ShellClassInfo]\r\n" + line;
  }
  // A text of exactly the capacity still fits.
  if (text.size() > kDesktopIniCapacity) {
    // The file has room for no more: the text it serves stays as it was.
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"\tdesktop.ini of %s would exceed %d bytes, %s in %s %d", folder.GetString(),
                          static_cast<int>(kDesktopIniCapacity), ORB_LOG_WHERE);
    return;
  }
  // Zeroed memory supplies the padding that the strnlen above relies on at the next change.
  auto* bytes = static_cast<BYTE*>(std::calloc(kDesktopIniCapacity, 1));
  if (!bytes) return;
  std::memcpy(bytes, text.data(), text.size());
  {
    OrbCommon::CLockGuard info(&iniNode->m_InfoLock);
    // The reported size is that of the text and not of the buffer, so the padding isn't counted as
    // content.
    iniNode->m_ItemSize = text.size();
  }
  // A new buffer is stored instead of changing the old one, so a reader that still holds the old
  // shared pointer keeps a consistent text.
  m_VirtualFileDataMap.SetAt(iniNode, std::make_shared<VirtualFileBuffer>(bytes, kDesktopIniCapacity));
}

void CDrive::SetFolderClass(CString folder, CString classId) {
  OrbCommon::CScopeTimer timer(u"DesktopINI", u"CDrive::SetFolderClass");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"DesktopINI", u"\tPath: %s, ClassID: %s", folder.GetString(), classId.GetString());
  // Stops here when the class is unchanged, which spares rebuilding the text.
  if (GetFolderClassSetting(folder) == classId) return;
  SetFolderClassSetting(folder, classId);
  SetDesktopIniValue(folder, u"CLSID2", classId);
}

// With inMemory set, the icon goes into the virtual desktop.ini before the call returns; otherwise
// the shell writes it later on a pool thread, and the caller learns nothing of the outcome.
void CDrive::SetFolderIcon(CString folder, std::int32_t iconId, int inMemory) {
  OrbCommon::CScopeTimer timer(u"DesktopINI", u"CDrive::SetFolderIcon");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"DesktopINI", u"\tPath: %s, IconID: %d", folder.GetString(), iconId);
  if (GetFolderIconSetting(folder) == iconId) return;
  // Must come before the write is queued: FireCreateFile lets the folder's desktop.ini skip the
  // upload check only if HasFolderSetting already finds an entry.
  SetFolderIconSetting(folder, iconId);
  if (inMemory) {
    SetDesktopIniValue(folder, u"IconResource", IconResourceValue(iconId));
    return;
  }
  {
    std::lock_guard lock(m_IconWorkLock);
    // Counted before Submit, so a waiter can't see zero while an item is still on its way to the
    // pool.
    ++m_nIconWork;
  }
  // The lambda holds a bare this pointer, so the drive must not be destroyed before
  // WaitForFolderIconWork has returned. Folder and icon id are copied.
  GetProgramThreadPool().Submit([this, folder, iconId] {
    _SetFolderIconOnThread(folder, iconId);
    std::lock_guard lock(m_IconWorkLock);
    if (--m_nIconWork == 0) m_IconWorkDone.notify_all();
  });
}

void CDrive::RemoveFolderIcon(CString folder) {
  OrbCommon::CScopeTimer timer(u"DesktopINI", u"CDrive::RemoveFolderIcon");
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(u"DesktopINI", u"\tPath: %s", folder.GetString());
  if (GetFolderIconSetting(folder) == 0) return;
  // Sets the icon to 0 but keeps the entry, since the shell's write still needs HasFolderSetting
  // to find it. _SetFolderIconOnThread drops it afterwards.
  SetFolderIconSetting(folder, 0);
  {
    std::lock_guard lock(m_IconWorkLock);
    ++m_nIconWork;
  }
  GetProgramThreadPool().Submit([this, folder] {
    _SetFolderIconOnThread(folder, 0);
    std::lock_guard lock(m_IconWorkLock);
    if (--m_nIconWork == 0) m_IconWorkDone.notify_all();
  });
}

void CDrive::WaitForFolderIconWork() {
  // The work items are short file writes on the program's pool.
  std::unique_lock lock(m_IconWorkLock);
  // The condition is tested first, so with no work pending this returns at once, and a spurious
  // wakeup just waits again.
  m_IconWorkDone.wait(lock, [this] { return m_nIconWork == 0; });
}

void CDrive::_SetFolderIconOnThread(CString folder, std::int32_t iconId) {
  OrbCommon::CScopeTimer timer(u"DesktopINI", u"CDrive::_SetFolderIconOnThread");
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"DesktopINI", u"\tPath: %s, IconID: %d", folder.GetString(), iconId);
  SHFOLDERCUSTOMSETTINGS settings{};
  settings.dwSize = sizeof(settings);
  settings.dwMask = FCSM_ICONFILE;
  CString iconFile = OrbCommon::g_strResourcePath;
  // For a removal, id 0, the icon file stays null while the mask still names that field, so the
  // shell is told to set no icon.
  if (iconId != 0) {
    // Points into iconFile, which is declared outside this block because the string has to live
    // until the shell call is done.
    settings.pszIconFile = iconFile.GetBuffer();
    settings.iIconIndex = -iconId;
  }
  const CString explorerPath = m_strDriveLetter + folder;
  if (SHGetSetFolderCustomSettings(&settings, explorerPath.GetString(), FCS_FORCEWRITE) < 0) {
    const DWORD error = GetLastError();
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"Error", u"\tSHGetSetFolderCustomSettings Path: %s, IconID: %d, Error: %d, %s in %s %d",
                          folder.GetString(), iconId, static_cast<int>(error), u"CDrive::_SetFolderIconOnThread",
                          __FILE__, __LINE__);
  }
  // Only now, with the write over, may the entry go.
  if (iconId == 0) DropFolderSetting(folder);
}

// Lookup and store happen under one lock, because class and icon share an entry: without it, an
// icon set in between would be overwritten by the older copy.
void CDrive::SetFolderClassSetting(CString path, CString classId) {
  OrbCommon::CLockGuard guard(m_FolderSettingMap.Lock());
  FolderSetting setting = m_FolderSettingMap.Lookup(path);
  setting.classId = classId;
  m_FolderSettingMap.SetAt(path, setting);
}

void CDrive::SetFolderIconSetting(CString path, std::int32_t iconId) {
  OrbCommon::CLockGuard guard(m_FolderSettingMap.Lock());
  FolderSetting setting = m_FolderSettingMap.Lookup(path);
  setting.iconId = iconId;
  m_FolderSettingMap.SetAt(path, setting);
}

CString CDrive::GetFolderClassSetting(CString path) { return m_FolderSettingMap.Lookup(path).classId; }
std::int32_t CDrive::GetFolderIconSetting(CString path) { return m_FolderSettingMap.Lookup(path).iconId; }

// Checks again under the lock whether the entry is still empty. If an icon of 107 was set while
// the removal ran on the pool, or the folder has a class, the entry stays.
void CDrive::DropFolderSetting(CString path) {
  OrbCommon::CLockGuard guard(m_FolderSettingMap.Lock());
  FolderSetting setting;
  if (m_FolderSettingMap.Lookup(path, setting) && (!setting.classId.IsEmpty() || setting.iconId != 0)) return;
  m_FolderSettingMap.RemoveKey(path);
}

// Tests only that an entry exists, so a folder whose icon is being removed still counts. A
// desktop.ini path is answered for its folder: "/docs/desktop.ini" looks up "\docs".
bool CDrive::HasFolderSetting(CString path) {
  path.Replace(u'/', u'\\');
  if (OrbCommon::GetFileName(path).CompareNoCase(u"desktop.ini") == 0) path = OrbCommon::GetParentPath(path, u"\\");
  FolderSetting setting;
  return m_FolderSettingMap.Lookup(path, setting);
}

// The commas inside the call's own parentheses don't split the macro's arguments, so a whole call
// can be passed as one.
#define DECORATE(name, call)                                \
  void CDrive::name() {                                     \
    OrbCommon::CScopeTimer timer(u"DesktopINI", u"CDrive::" #name); \
    call;                                                   \
  }

// Personal and MyDrive decorate the same path with icons 119 and 4013, so whichever runs last
// replaces the other's line. The recycle bin gets a shell class instead of an icon.
DECORATE(SetPersonalDesktopINI, SetFolderIcon(LocalizedRootNames.MyDrivePath, 119, 1))
DECORATE(SetShareDesktopINI, SetFolderIcon(LocalizedRootNames.SharePath, 107, 1))
DECORATE(SetFavoriteDesktopINI, SetFolderIcon(LocalizedRootNames.FavoritePath, 113, 1))
DECORATE(SetRecycleDesktopINI, SetFolderClass(LocalizedRootNames.RecycleBinPath, kRecycleBinClass))
DECORATE(SetSharedDesktopINI, SetFolderIcon(LocalizedRootNames.SharedPath, 108, 1))
DECORATE(SetSharingDesktopINI, SetFolderIcon(LocalizedRootNames.SharingPath, 109, 1))
DECORATE(SetMyDriveDesktopINI, SetFolderIcon(LocalizedRootNames.MyDrivePath, 4013, 1))
DECORATE(SetCollaborativeDriveDesktopINI, SetFolderIcon(LocalizedRootNames.CollaborativeDrivePath, 4014, 1))
DECORATE(SetMessageRoomDesktopINI, SetFolderIcon(LocalizedRootNames.MessagePath, 4015, 1))

#undef DECORATE
